// SPDX-License-Identifier: MIT
// int 13h: one hard disk, drive 80h, as SeaBIOS answers for it after a
// hard disk boot. Sectors come from the host by LBA; CHS addresses are read
// by the geometry the machine was given.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bios.hpp"

namespace korvane::pc {
namespace {

// Disk status codes in AH. PAST_THE_END: what SeaBIOS reports when QEMU's
// disk refuses a sector beyond its last.
constexpr std::uint8_t BAD_COMMAND = 0x01, SECTOR_NOT_FOUND = 0x04, PAST_THE_END = 0x0C;
constexpr std::uint8_t DRIVE = 0x80;
// The drive's parameter table for int 13h AH=48h, after the ROM's stubs.
constexpr std::uint16_t DPTE_OFFSET = 0xF100;

std::uint8_t drive_of(const machine& m) { return static_cast<std::uint8_t>(m.reg(UC_X86_REG_DX)); }

// The cylinders the geometry gives the disk, as the BIOS counts them (at
// most 1024).
unsigned cylinders(const machine& m) {
  const geometry& g = m.settings().chs;
  std::uint64_t per_cylinder = std::uint64_t{g.heads} * g.sectors_per_track;
  if (per_cylinder == 0) return 0;
  std::uint64_t c = m.settings().disk_sectors / per_cylinder;
  return static_cast<unsigned>(c > 1024 ? 1024 : c);
}

std::optional<std::uint64_t> chs_to_lba(const machine& m, unsigned cyl, unsigned head, unsigned sec) {
  const geometry& g = m.settings().chs;
  if (sec == 0 || sec > g.sectors_per_track || head >= g.heads) return std::nullopt;
  return (std::uint64_t{cyl} * g.heads + head) * g.sectors_per_track + (sec - 1);
}

// The status in AH, AL as it was: how SeaBIOS answers a reset, an LBA
// read, and a request it refuses before it reaches the disk.
void disk_status(machine& m, std::uint8_t status) {
  disk_result(m, status, static_cast<std::uint8_t>(m.reg(UC_X86_REG_AX)));
}

void copy_in(machine& m, std::uint32_t buffer, const std::vector<std::uint8_t>& data) {
  m.load(buffer, data.data(), data.size());
}

void reset(machine& m) {
  if (drive_of(m) != DRIVE) return disk_status(m, BAD_COMMAND);
  disk_status(m, m.host().reset_disk() ? 0 : SECTOR_NOT_FOUND);
}

// AH=02h/03h: AL sectors at CHS (CH, CL bits 6-7 and 0-5, DH) to or from
// ES:BX.
void transfer(machine& m) {
  if (drive_of(m) != DRIVE) return disk_result(m, BAD_COMMAND, 0);
  std::uint8_t ah = static_cast<std::uint8_t>(m.reg(UC_X86_REG_AX) >> 8);
  std::uint16_t cx = m.reg(UC_X86_REG_CX);
  std::uint8_t count = m.reg(UC_X86_REG_AX) & 0xFF, head = m.reg(UC_X86_REG_DX) >> 8;
  unsigned cyl = (cx >> 8) | ((cx & 0xC0u) << 2), sec = cx & 0x3Fu;
  std::uint32_t buffer = (std::uint32_t{m.reg(UC_X86_REG_ES)} << 4) + m.reg(UC_X86_REG_BX);
  if (count == 0 || count > 128 || buffer + count * 512u > MEMORY_SIZE) return disk_status(m, BAD_COMMAND);
  // An address outside the geometry is a bad request. Sectors past the
  // disk's end (after its last whole cylinder) are not there: those before
  // it are transferred, AL says how many.
  std::optional<std::uint64_t> at = chs_to_lba(m, cyl, head, sec);
  if (!at || cyl >= cylinders(m)) return disk_status(m, BAD_COMMAND);
  const std::uint64_t lba = *at, sectors = m.settings().disk_sectors;
  std::uint8_t status = 0;
  if (sectors - lba < count) {
    count = static_cast<std::uint8_t>(sectors - lba);
    status = PAST_THE_END;
  }
  std::vector<std::uint8_t> data(std::size_t{count} * 512);
  if (ah == 0x03) {
    m.read(buffer, data.data(), data.size());
    bool ok = m.host().write_sectors(lba, count, data.data());
    return disk_result(m, ok ? status : SECTOR_NOT_FOUND, ok ? count : 0);
  }
  if (!m.host().read_sectors(lba, count, data.data())) return disk_result(m, SECTOR_NOT_FOUND, 0);
  copy_in(m, buffer, data);
  disk_result(m, status, count);
}

// AH=08h: the geometry. CH/CL: the last cylinder (SeaBIOS keeps the
// disk's last one back) and the sectors per track; DH: the last head; DL:
// the number of hard disks.
void parameters(machine& m) {
  if (drive_of(m) != DRIVE) return disk_result(m, BAD_COMMAND, 0);
  const geometry& g = m.settings().chs;
  unsigned c = cylinders(m);
  unsigned last = c >= 2 ? c - 2 : 0;
  m.set_reg(UC_X86_REG_CX, static_cast<std::uint16_t>(((last & 0xFF) << 8) | ((last >> 2) & 0xC0) |
                                                     (g.sectors_per_track & 0x3F)));
  m.set_reg(UC_X86_REG_DX, static_cast<std::uint16_t>(((g.heads - 1) << 8) | 1));
  disk_result(m, 0, 0);
}

// AH=41h, BX = 55AAh: BX = AA55h, AH = 30h (EDD 3.0), CX = 0007h (packet
// access, removable media, EDD) when the extensions are there; carry set
// otherwise.
void extensions_check(machine& m) {
  if (!m.settings().extensions || m.reg(UC_X86_REG_BX) != 0x55AA || drive_of(m) != DRIVE)
    return disk_result(m, BAD_COMMAND, 0);
  m.set_reg(UC_X86_REG_AX, 0x3000);
  m.set_reg(UC_X86_REG_BX, 0xAA55);
  m.set_reg(UC_X86_REG_CX, 0x0007);
  m.set_result_flag(FLAG_CF, false);
}

// AH=42h: DS:SI = packet (size, reserved, count, offset, segment, 64-bit
// first sector). The count in the packet says how many were read; AL is
// kept. A first sector past the disk's end is a bad request; a count that
// reaches past it reads the sectors up to the end.
void extended_read(machine& m) {
  // Without the extensions, as a BIOS that lacks them answers.
  if (!m.settings().extensions || drive_of(m) != DRIVE) return disk_result(m, BAD_COMMAND, 0);
  std::uint32_t at = (std::uint32_t{m.reg(UC_X86_REG_DS)} << 4) + m.reg(UC_X86_REG_SI);
  if (at + 16 > MEMORY_SIZE) return disk_result(m, BAD_COMMAND, 0);
  std::uint8_t p[16] = {};
  m.read(at, p, sizeof p);
  std::uint16_t count = le16(p + 2);
  std::uint32_t buffer = (std::uint32_t{le16(p + 6)} << 4) + le16(p + 4);
  std::uint64_t lba = le32(p + 8) | (std::uint64_t{le32(p + 12)} << 32);
  auto done = [&](std::uint8_t status, std::uint16_t read) {
    std::uint8_t n[2] = {static_cast<std::uint8_t>(read), static_cast<std::uint8_t>(read >> 8)};
    m.write(at + 2, n, 2);
    disk_status(m, status);
  };
  // SeaBIOS reads the packet whatever size its first byte gives.
  if (count > 128 || buffer + count * 512u > MEMORY_SIZE) return done(BAD_COMMAND, 0);
  std::uint64_t sectors = m.settings().disk_sectors;
  if (lba >= sectors) return disk_status(m, BAD_COMMAND);
  if (count == 0) return disk_status(m, 0);
  std::uint8_t status = 0;
  if (sectors - lba < count) {
    count = static_cast<std::uint16_t>(sectors - lba);
    status = PAST_THE_END;
  }
  std::vector<std::uint8_t> data(std::size_t{count} * 512);
  if (!m.host().read_sectors(lba, count, data.data())) return done(SECTOR_NOT_FOUND, 0);
  copy_in(m, buffer, data);
  done(status, count);
}

// AH=48h: the drive parameters into the buffer at DS:SI, as much of them
// as its first word (the size it has) allows, as SeaBIOS fills them for
// QEMU's first IDE disk. From 26 bytes, EDD 1.x: the physical geometry of
// the drive (16 heads, 63 sectors), the sector count and size. From 30,
// EDD 2.x: a pointer to the drive's parameter table (its I/O ports, IRQ,
// LBA and translation; revision 21h). From 66, EDD 3.0 (74: the T13 form):
// the "PCI" host bus, the "ATA" interface, the path (the IDE function at
// PCI 00:01.1, the master) and the checksum over them; the table's
// revision is then 30h. The byte before the checksum is left as the
// caller had it, and counted. The size returned stays 30 there: so SeaBIOS
// answers under QEMU (measured), the 3.0 fields filled all the same.
void drive_parameters(machine& m) {
  if (!m.settings().extensions || drive_of(m) != DRIVE) return disk_result(m, BAD_COMMAND, 0);
  std::uint32_t at = (std::uint32_t{m.reg(UC_X86_REG_DS)} << 4) + m.reg(UC_X86_REG_SI);
  if (at + 26 > MEMORY_SIZE) return disk_result(m, BAD_COMMAND, 0);
  std::uint8_t size_field[2];
  m.read(at, size_field, 2);
  const std::uint16_t size = le16(size_field);
  if (size < 26) return disk_result(m, BAD_COMMAND, 0);
  const bool t13 = size == 74;
  const unsigned length = size >= 66 ? (t13 ? 74 : 66) : size >= 30 ? 30 : 26;
  if (at + length > MEMORY_SIZE) return disk_result(m, BAD_COMMAND, 0);
  const std::uint64_t sectors = m.settings().disk_sectors;
  constexpr std::uint64_t heads = 16, per_track = 63;
  std::uint64_t c = sectors / (heads * per_track);
  bool valid = sectors <= heads * per_track * 0x3FFF;
  std::uint8_t p[74] = {};
  m.read(at, p, length);
  auto put = [&p](unsigned off, std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) p[off + i] = i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0;
  };
  put(0, std::min(length, 30u), 2);
  put(2, valid ? 0x02 : 0x00, 2);  // the geometry is valid
  put(4, valid ? c : 0x3FFF, 4);
  put(8, heads, 4);
  put(12, per_track, 4);
  put(16, sectors, 8);
  put(24, 512, 2);
  if (length >= 30) {
    // The table, where SeaBIOS keeps its own in the BIOS's memory: the
    // primary channel's ports and IRQ 14, master, LBA; CHS translated (LBA
    // assisted) when the BIOS's geometry is not the drive's.
    const geometry g = m.settings().chs;
    const bool translated = !(g.heads == heads && g.sectors_per_track == per_track);
    std::uint8_t t[16] = {0xF0, 0x01, 0xF6, 0x03, 0xE0, 0xCB, 14, 1, 0, 0};
    std::uint16_t options = translated ? 0x0218 : 0x0010;
    t[10] = static_cast<std::uint8_t>(options);
    t[11] = static_cast<std::uint8_t>(options >> 8);
    t[14] = length >= 66 ? 0x30 : 0x21;
    std::uint8_t sum = 0;
    for (int i = 0; i < 15; ++i) sum = static_cast<std::uint8_t>(sum + t[i]);
    t[15] = static_cast<std::uint8_t>(-sum);
    m.write((std::uint32_t{BIOS_SEGMENT} << 4) + DPTE_OFFSET, t, sizeof t);
    put(26, DPTE_OFFSET, 2);
    put(28, BIOS_SEGMENT, 2);
  }
  if (length >= 66) {
    put(30, 0xBEDD, 2);
    p[32] = t13 ? 44 : 36;
    p[33] = 0;
    put(34, 0, 2);
    std::memcpy(p + 36, "PCI ", 4);
    std::memcpy(p + 40, "ATA     ", 8);
    put(48, 0x00010100, 8);         // the interface path: bus 0, device 1, function 1
    put(56, 0, t13 ? 16 : 8);       // the device path
    const unsigned check = length - 1;
    std::uint8_t sum = 0;
    for (unsigned i = 30; i < check; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    p[check] = static_cast<std::uint8_t>(-sum);
  }
  m.write(at, p, length);
  disk_result(m, 0, 0);
}

// AH=4Bh: the CD emulation's status. After a hard disk boot there is none:
// SeaBIOS copies its empty record (size 13h, media 0) to DS:SI and reports
// success.
void emulation_status(machine& m) {
  std::uint32_t at = (std::uint32_t{m.reg(UC_X86_REG_DS)} << 4) + m.reg(UC_X86_REG_SI);
  if (at + 0x13 > MEMORY_SIZE) return disk_result(m, BAD_COMMAND, 0);
  std::uint8_t record[0x13] = {0x13};
  m.write(at, record, sizeof record);
  disk_result(m, 0, static_cast<std::uint8_t>(m.reg(UC_X86_REG_AX)));
}

const service table[] = {
    {0x13, service::ah, 0x00, "reset", reset},
    {0x13, service::ah, 0x02, "read sectors", transfer},
    {0x13, service::ah, 0x03, "write sectors", transfer},
    {0x13, service::ah, 0x08, "drive parameters", parameters},
    {0x13, service::ah, 0x41, "extensions check", extensions_check},
    {0x13, service::ah, 0x42, "extended read", extended_read},
    {0x13, service::ah, 0x48, "extended drive parameters", drive_parameters},
    {0x13, service::ah, 0x4B, "CD emulation status", emulation_status},
};

}  // namespace

void disk_result(machine& m, std::uint8_t status, std::uint8_t count) {
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((status << 8) | count));
  set_bda8(m, BDA_DISK_STATUS, status);
  m.set_result_flag(FLAG_CF, status != 0);
}

std::span<const service> disk_services() { return table; }

}  // namespace korvane::pc
