// SPDX-License-Identifier: MIT
#include "scenario.hpp"

#include <cstdio>

namespace korvane::boot_test {

// Builds the disks and machines that the boot tests run, and judges a finished run. The menu_disk
// setters edit the sector in place and return the disk, so calls chain and a later one overrides
// an earlier one. machine_for() copies that sector into a machine and puts marked boot sectors at
// the places cyl_sector_of() and head_of() give, and booted_partition() reads the marker back. The
// last three functions search the recorded run for a memory access or jump outside the rules and
// return text only when they find one.
menu_disk& menu_disk::order(const std::vector<std::uint16_t>& words) {
  for (std::size_t i = 0; i < BOOT_ORDER_WORDS; ++i) set_le16(&s[order_word_offset(i)], 0);
  std::size_t i = 0;
  for (std::uint16_t w : words) set_le16(&s[order_word_offset(i++)], w);
  return *this;
}

menu_disk& menu_disk::entry(unsigned p, const std::string& name, std::uint8_t saved_type,
                            std::uint8_t hide_mask) {
  std::uint8_t* e = &s[entry_offset(p - 1)];
  // Zeroing the whole field supplies the NUL behind the text, so the name must leave room for CR,
  // LF and that NUL.
  for (std::size_t i = 0; i < ENTRY_NAME_SIZE; ++i) e[i] = 0;
  std::size_t n = 0;
  for (char c : name) e[n++] = static_cast<std::uint8_t>(c);
  e[n++] = 0x0D;
  e[n++] = 0x0A;
  e[ENTRY_HIDE_MASK] = hide_mask;
  e[ENTRY_SAVED_TYPE] = saved_type;
  return *this;
}

menu_disk& menu_disk::part(unsigned p, partition_setup ps) {
  std::uint8_t* e = &s[partition_offset(p - 1)];
  e[PART_BOOT_FLAG] = ps.boot_flag;
  e[PART_START_HEAD] = ps.head;
  // Stored little-endian, the low byte with the sector comes first and the cylinder's low eight
  // bits follow.
  set_le16(e + PART_START_CYL_SECTOR, ps.cyl_sector);
  e[PART_SYSTEM_TYPE] = ps.type;
  // Cylinder bits 8-9 sit in bits 6-7 of the sector byte, and the shift by 2 moves them into
  // place: 0xFFFF gives 0xFF | 0x300 = 1023, with sector 63.
  unsigned cyl = (ps.cyl_sector >> 8) | ((ps.cyl_sector & 0xC0) << 2);
  // An explicit start_lba wins even when it contradicts the CHS fields, which lets a test describe
  // a partition that CHS cannot reach.
  set_le32(e + PART_START_LBA, ps.start_lba.value_or(lba_of(cyl, ps.head, ps.cyl_sector & 0x3F)));
  return *this;
}

// Sectors count from 1, cylinders and heads from 0. Cylinder 100, head 3, sector 1 is (100 * 255 +
// 3) * 63 + 0 = 1606689.
std::uint32_t lba_of(unsigned cyl, unsigned head, unsigned sec) { return (cyl * 255 + head) * 63 + sec - 1; }

std::uint16_t cyl_sector_of(unsigned p) {
  // Cylinder 100 * p (bits 8-9 in the top of the sector byte), sector p.
  unsigned cyl = 100 * p;
  // For p = 4 the cylinder is 400 = 0x190: 0x90 goes in the high byte and 0x40 | 4 = 0x44 in the
  // low one, giving 0x9044.
  return static_cast<std::uint16_t>(((cyl & 0xFF) << 8) | ((cyl >> 2) & 0xC0) | p);
}
// Heads 3 to 6, so partitions differ in head, cylinder and sector, and a mix-up of one field does
// not land on another partition's sector.
std::uint8_t head_of(unsigned p) { return static_cast<std::uint8_t>(p + 2); }

menu_disk four_partitions() {
  menu_disk d;
  const std::uint8_t types[] = {0x06, 0x07, 0x0B, 0x83};
  const char* names[] = {"DOS", "NT", "Win98", "Linux"};
  for (unsigned p = 1; p <= 4; ++p) {
    // No partition starts active, so booting one changes at least its flag and causes a write.
    d.part(p, {0x00, types[p - 1], head_of(p), cyl_sector_of(p)});
    d.entry(p, names[p - 1], types[p - 1]);
  }
  d.order({order_word(1, true), order_word(2, true), order_word(3, true), order_word(4, true)});
  return d;
}

sector boot_sector(unsigned p, bool signature) {
  sector s(512, 0);
  s[0] = static_cast<std::uint8_t>(0xB0 + p);  // marker the tests read back
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

machine machine_for(const menu_disk& d) {
  machine m;
  m.extensions = true;
  m.disk[machine::chs_key(0, 0, 1)] = d.s;
  for (unsigned p = 1; p <= 4; ++p) {
    std::uint16_t cs = cyl_sector_of(p);
    unsigned cyl = (cs >> 8) | ((cs & 0xC0) << 2);
    // The place follows from p, not from d's table. A test that moves a partition must add the
    // boot sector at the new place itself.
    m.disk[machine::chs_key(cyl, head_of(p), cs & 0x3F)] = boot_sector(p);
  }
  return m;
}

void press(machine& m, std::initializer_list<std::uint16_t> codes, std::uint32_t at_tick) {
  for (std::uint16_t c : codes) m.keys.push_back({c, at_tick});
}

std::string menu_line(int n, const std::string& name) {
  return "  " + std::to_string(n) + ". " + name + "\r\n";
}
std::string header_line(char slot) { return std::string{slot, ' ', '\x1F', '\r', '\n'}; }

unsigned booted_partition(const machine& m) {
  // Without a chain-load, 0x7C00 does not hold a partition's boot sector, so the byte there would
  // mean nothing.
  if (m.result != outcome::chain) return 0;
  std::uint8_t marker = m.byte_at(0x7C00);
  return marker >= 0xB1 && marker <= 0xB4 ? marker - 0xB0u : 0;
}

namespace {
std::string describe(const access& a, const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s of %05X by the instruction at %04X", what, a.address, a.pc);
  return buf;
}
bool in(std::uint32_t a, std::uint32_t lo, std::uint32_t hi) { return a >= lo && a < hi; }
constexpr std::uint32_t STACK_FLOOR = 0x7B80;  // "a few words" of stack, generously
}  // namespace

std::string writes_outside_allowed(const machine& m) {
  for (const access& a : m.accesses) {
    if (!a.write) continue;
    // Code at 0x7C00 or above runs before the jump into the copy, so only then may the copy be
    // filled. Afterwards the menu number is the one byte of it that may change.
    bool relocation = a.pc >= 0x7C00 && in(a.address, 0x600, 0x800);  // the loader's copy
    bool loaded_config = in(a.address, 0x7C00 + CONFIG_AREA, 0x7E00);
    bool menu_number = a.address == RELOCATED_BASE + MENU_NUMBER;
    bool stack = in(a.address, STACK_FLOOR, 0x7C00);
    if (!relocation && !loaded_config && !menu_number && !stack) return describe(a, "write");
  }
  return {};
}

std::string reads_outside_allowed(const machine& m) {
  for (const access& a : m.accesses) {
    if (a.write) continue;
    bool copies = in(a.address, 0x600, 0x800) || in(a.address, 0x7C00, 0x7E00);
    // The BIOS data area's active display page and the low two bytes of its tick count.
    bool bios_data = a.address == 0x462 || a.address == 0x46C || a.address == 0x46D;
    bool stack = in(a.address, STACK_FLOOR, 0x7C00);
    if (!copies && !bios_data && !stack) return describe(a, "read");
  }
  return {};
}

std::string jumped_outside(const machine& m) {
  // A stray_pc of 0 stands for no stray jump.
  if (!m.stray_pc) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "code ran at %05X", m.stray_pc);
  return buf;
}

}  // namespace korvane::boot_test
