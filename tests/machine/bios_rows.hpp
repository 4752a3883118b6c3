// SPDX-License-Identifier: MIT
// The BIOS's services as rows: the registers and memory a program sets,
// the interrupt, and the registers, flags and memory SeaBIOS answers with.
// bios_test.cpp runs them on the PC model; bios_rows_print prints them for
// tests/e2e/bios_rows_test.py, which runs them on SeaBIOS under QEMU.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "machine.hpp"

// The rows name only the registers and flags they check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvane::bios_rows {

using bytes = std::vector<std::uint8_t>;

// Sector n of the test disk starts with n + 1 (low byte) and n >> 8.
inline bytes disk_sector(std::uint64_t lba) {
  // The filler differs from zeroed memory, so a sector that was read shows. Only the first two
  // bytes tell sectors apart, and the + 1 does not carry into the second: sector 1008 (3F0h)
  // starts F1h 03h, sector 7FFFFFh starts 00h FFh. The marks repeat every 65536 sectors.
  bytes s(512, 0xEE);
  s[0] = static_cast<std::uint8_t>(lba + 1);
  s[1] = static_cast<std::uint8_t>(lba >> 8);
  return s;
}

// What a row expects after the call. Registers: 16 bits unless named e..
struct expected {
  std::optional<std::uint16_t> ax, bx, cx, dx;
  // For answers wider than 16 bits, such as E820h's "SMAP" in EAX (534D4150h), of which ax would
  // show only 4150h.
  std::optional<std::uint32_t> eax, ebx, ecx;
  std::optional<bool> cf, zf;
  // One pair checks one byte, so a word takes two pairs, low byte first: 2082h at 504h is {0x504,
  // 0x82}, {0x505, 0x20}.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> memory;  // bytes at linear addresses
  const char* unsupported = nullptr;
};

// A row runs on a machine as it starts (reset_bios_state), SS:SP 0000:7000,
// FLAGS 0002h unless `in` sets them. A row the model lacks (unsupported)
// does not run on SeaBIOS, nor one that names why in not_on_seabios.
struct row {
  const char* what;
  pc::registers in;
  expected out;
  // Machine code for what regs() cannot set: its parameters are 16 bits wide, so the E820h rows
  // load EDX, ECX and EBX here.
  bytes before = {};                                             // code before the int
  // Each entry lays its bytes from one linear address upwards: {0x450, {5, 2}} puts 5 at 450h and
  // 2 at 451h, the cursor's column and row.
  std::vector<std::pair<std::uint32_t, bytes>> memory_in = {};   // set before the run
  std::deque<std::uint16_t> keys = {};                           // typed, in order
  const char* not_on_seabios = nullptr;
};

// A row of int 13h with the disk it runs on, drive 80h.
struct disk_row {
  pc::geometry chs;
  std::uint64_t sectors;
  bool extensions;
  row r;
};

// An int 13h AH=48h buffer: its size, the rest 0.
inline bytes edd_buffer(std::uint8_t size) {
  // size has to be at least 1 for b[0] to exist. The BIOS takes the size as a word; its high byte
  // is one of the zeros, so 1Eh reads as 001Eh.
  bytes b(size, 0);
  b[0] = size;
  return b;
}

// The large disk's last sector is 7FFFFFh. packet_end and packet_beyond in int13h_rows() spell out
// that number and the next one as bytes, so they have to change together with LARGE_DISK.
inline constexpr std::uint64_t SMALL_DISK = 409600, LARGE_DISK = std::uint64_t{1} << 23;  // 200 MiB, 4 GiB

// ES comes last, after DI, so a row that needs ES passes the zeros before it, as the read to
// 1000:0000 does. A register without a parameter keeps its default from pc::registers.
inline pc::registers regs(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
                          std::uint16_t si = 0, std::uint16_t di = 0, std::uint16_t es = 0) {
  pc::registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.si = si;
  r.di = di;
  r.es = es;
  return r;
}

inline constexpr std::uint32_t CELL = pc::VIDEO_MEMORY;  // row 0, column 0
// A cell is two bytes, the character and then its attribute, so cell(r, c) + 1 is the attribute.
// cell(1, 0) is CELL + 160, the same as cell(0, 80): a column past 79 runs on into the next row.
inline std::uint32_t cell(unsigned row, unsigned column) { return CELL + (row * 80 + column) * 2; }

// Beside the cells, these rows check the BIOS data area: 450h and 451h hold the column and row of
// page 0's cursor, 452h and 453h those of page 1, and 460h and 461h the cursor's shape. A position
// in DX has the row in DH and the column in DL, so 0C22h is stored as 22h 0Ch.
inline std::vector<row> int10h_rows() {
  // Where a call must leave something alone, the row checks that too. AH=09h writes three cells
  // from column 78, so columns 78 and 79 and the next row's column 0 change, the cell after them
  // stays blank and the cursor stays at 78. AH=0Ah is given attribute 1Eh in BL, yet the cell
  // keeps 07h. AH=0Fh changes only BH, so BX goes from 1234h to 0034h.
  return {
      {"0Eh: teletype at the cursor, AX kept", regs(0x0E41), {.ax = 0x0E41, .memory = {{cell(0, 0), 'A'}, {0x450, 1}}}},
      {"0Eh: CR LF", regs(0x0E0A), {.memory = {{0x450, 5}, {0x451, 3}}}, {}, {{0x450, {5, 2}}}},
      {"01h: the cursor's shape into the data area", regs(0x0100, 0, 0x2000), {.memory = {{0x460, 0x00}, {0x461, 0x20}}}},
      {"02h: the position of page 1", regs(0x0200, 0x0100, 0, 0x050A), {.memory = {{0x452, 0x0A}, {0x453, 0x05}, {0x450, 0}}}},
      {"03h: shape and position", regs(0x0300), {.cx = 0x0607, .dx = 0x0C22}, {}, {{0x450, {0x22, 0x0C}}}},
      {"09h: three cells, wrapping, cursor kept", regs(0x0958, 0x001E, 3),
       {.memory = {{cell(0, 78), 'X'}, {cell(0, 78) + 1, 0x1E}, {cell(0, 79) + 1, 0x1E}, {cell(1, 0), 'X'},
                   {cell(1, 0) + 1, 0x1E}, {cell(1, 1), ' '}, {0x450, 78}}},
       {}, {{0x450, {78, 0}}}},
      {"0Ah: the character only", regs(0x0A59, 0x001E, 1), {.memory = {{cell(0, 0), 'Y'}, {cell(0, 0) + 1, 0x07}}}},
      {"0Fh: mode 3, 80 columns, page 0", regs(0x0F00, 0x1234), {.ax = 0x5003, .bx = 0x0034}},
      {"06h: AL = 0 blanks the window", regs(0x0600, 0x1700, 0x0000, 0x184F),
       {.memory = {{cell(0, 0), ' '}, {cell(0, 0) + 1, 0x17}, {cell(24, 79) + 1, 0x17}}}, {}, {{cell(0, 0), {'Z', 0x07}}}},
      {"06h: one line up", regs(0x0601, 0x0700, 0x0000, 0x184F),
       {.memory = {{cell(0, 0), 'B'}, {cell(1, 0), ' '}}}, {}, {{cell(1, 0), {'B', 0x07}}}},
      {"08h: the cell at the cursor", regs(0x0800), {.ax = 0x4F51}, {}, {{cell(0, 0), {'Q', 0x4F}}}},
      {"00h: mode 3 clears and homes", regs(0x0003), {.ax = 0x0030, .memory = {{cell(0, 0), ' '}, {0x450, 0}}}, {},
       {{cell(0, 0), {'Q', 0x4F}}, {0x450, {7, 7}}}},
      {"00h: a graphics mode the model lacks", regs(0x0013), {.unsupported = "int 10h AH=00h AL=13h"}},
      {"a function the model lacks", regs(0x1200), {.unsupported = "int 10h AH=12h"}},
  };
}

inline std::vector<row> int11h_rows() { return {{"the equipment word", regs(0), {.ax = 0x0027}}}; }

inline std::vector<row> int12h_rows() {
  // 639 KiB is 9FC00h, the length of the first range in the E820h rows and the base of the second;
  // the three have to agree.
  return {{"639 KiB below the extended BIOS data area", regs(0), {.ax = 639}}};
}

// CL holds the sector in its low six bits and the cylinder's top two bits above them, CH the
// cylinder's low eight; DH is the head. C/H/S 0/1/1 at 63 sectors a track is sector 63, so the
// first byte read is 64. At 16 heads, cylinder 1 starts at 16 * 63 = 1008. For AH=08h, 409600
// sectors make 406 whole cylinders and the answer 947Fh means cylinder 404, two less than that
// count; on the large disk 522 gives 520 in the same way.
inline std::vector<disk_row> int13h_rows() {
  // A packet is its size, a zero, the sector count as a word, the buffer's offset and segment, and
  // the sector number in eight bytes, low byte first. The buffer is 0000:8000, and sector 5 leaves
  // 6 in its first byte.
  const bytes packet_5 = {16, 0, 1, 0, 0x00, 0x80, 0x00, 0x00, 5, 0, 0, 0, 0, 0, 0, 0};
  // Two sectors are asked for from the last one, 7FFFFFh. One is read, so the BIOS writes 1 back
  // as the count at 502h, answers error 0Ch, and leaves the 33h set at 8200h, where the second
  // sector would go.
  const bytes packet_end = {16, 0, 2, 0, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0};
  const bytes packet_small = {15, 0, 1, 0, 0x00, 0x80, 0x00, 0x00, 5, 0, 0, 0, 0, 0, 0, 0};
  // With no sectors to read the call still succeeds. Its row sets the status byte at 474h to 7
  // first, so the 0 expected there shows that the call wrote it.
  const bytes packet_none = {16, 0, 0, 0, 0x00, 0x80, 0x00, 0x00, 5, 0, 0, 0, 0, 0, 0, 0};
  // The first sector asked for is 800000h, one past the end. Unlike packet_end this is refused
  // before any transfer, with status 1 and the count at 502h still 1.
  const bytes packet_beyond = {16, 0, 1, 0, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0};
  const std::uint64_t small = SMALL_DISK, large = LARGE_DISK;
  // AH=48h counts cylinders with 16 heads and 63 sectors even though the disk is given 255 heads:
  // 8388608 / 1008 is 8322, or 2082h, at 504h. In the 3.0 forms the device path starts at 51Eh and
  // its length is at 520h. 36 bytes end with the checksum at 541h, 44 bytes with it at 549h. The
  // checksum brings the path's bytes to 0 modulo 256, so a length greater by 8 turns CDh into C5h.
  return {
      {{255, 63}, large, true, {"00h: reset", regs(0x0000, 0, 0, 0x0080), {.ax = 0x0000, .cf = false}}},
      {{255, 63}, large, true, {"00h: AL kept", regs(0x0033, 0, 0, 0x0080), {.ax = 0x0033, .cf = false}}},
      {{255, 63}, large, true, {"00h: no drive 81h", regs(0x0000, 0, 0, 0x0081), {.ax = 0x0100, .cf = true}}},
      {{255, 63}, large, true,
       {"02h: one sector, C/H/S 0/1/1 to 0000:8000", regs(0x0201, 0x8000, 0x0001, 0x0180),
        {.ax = 0x0001, .cf = false, .memory = {{0x8000, 64}, {0x8001, 0}, {0x474, 0}}}}},
      {{255, 63}, large, true,
       {"02h: 128 sectors at once", regs(0x0280, 0x0000, 0x0001, 0x0080, 0, 0, 0x1000),
        {.ax = 0x0080, .cf = false, .memory = {{0x1FE00, 128}, {0x1FE01, 0}}}}},
      {{16, 63}, small, true,
       {"02h: C/H/S by the geometry given (16 heads)", regs(0x0201, 0x8000, 0x0101, 0x0080),
        {.ax = 0x0001, .cf = false, .memory = {{0x8000, static_cast<std::uint8_t>(1008 + 1)}, {0x8001, 1008 >> 8}}}}},
      {{255, 63}, large, true,
       {"02h: sector 0 is a bad request, AL kept", regs(0x0201, 0x8000, 0x0000, 0x0080),
        {.ax = 0x0101, .cf = true, .memory = {{0x474, 1}}}}},
      {{255, 63}, large, true,
       {"02h: beyond the last cylinder, a bad request", regs(0x0201, 0x8000, 0xFFFF, 0xFE80),
        {.ax = 0x0101, .cf = true, .memory = {{0x474, 1}}}}},
      {{255, 63}, large, true, {"03h: a write", regs(0x0301, 0x8000, 0x0002, 0x0080), {.ax = 0x0001, .cf = false}}},
      {{16, 63}, small, true,
       {"08h: 200 MiB at 16 heads", regs(0x0800, 0x1234, 0, 0x0080),
        {.ax = 0x0000, .bx = 0x1234, .cx = 0x947F, .dx = 0x0F01, .cf = false}}},
      {{255, 63}, large, true,
       {"08h: 4 GiB at 255 heads", regs(0x0800, 0, 0, 0x0080), {.ax = 0x0000, .cx = 0x08BF, .dx = 0xFE01, .cf = false}}},
      {{255, 63}, large, true,
       {"41h: the extensions", regs(0x4100, 0x55AA, 0, 0x0080), {.ax = 0x3000, .bx = 0xAA55, .cx = 0x0007, .cf = false}}},
      {{255, 63}, large, false,
       {"41h: a BIOS without them", regs(0x4100, 0x55AA, 0, 0x0080), {.ax = 0x0100, .bx = 0x55AA, .cf = true}, {}, {},
        {}, "SeaBIOS always offers the extensions"}},
      {{255, 63}, large, true,
       {"42h: sector 5 by LBA", regs(0x4200, 0, 0, 0x0080, 0x0500), {.ax = 0x0000, .cf = false, .memory = {{0x8000, 6}}},
        {}, {{0x500, packet_5}}}},
      {{255, 63}, large, true,
       {"42h: AL kept, the packet's size byte not checked", regs(0x4233, 0, 0, 0x0080, 0x0500),
        {.ax = 0x0033, .cf = false, .memory = {{0x8000, 6}, {0x502, 1}}}, {}, {{0x500, packet_small}}}},
      {{255, 63}, large, true,
       {"42h: no sectors, done", regs(0x4200, 0, 0, 0x0080, 0x0500),
        {.ax = 0x0000, .cf = false, .memory = {{0x502, 0}, {0x474, 0}}}, {}, {{0x500, packet_none}, {0x474, {7}}}}},
      {{255, 63}, large, true,
       {"42h: across the end, the last sector read", regs(0x4200, 0, 0, 0x0080, 0x0500),
        {.ax = 0x0C00, .cf = true,
         .memory = {{0x502, 1}, {0x503, 0}, {0x8000, 0x00}, {0x8001, 0xFF}, {0x8200, 0x33}, {0x474, 0x0C}}},
        {}, {{0x500, packet_end}, {0x8200, {0x33}}}}},
      {{255, 63}, large, true,
       {"42h: a first sector past the end, a bad request", regs(0x4233, 0, 0, 0x0080, 0x0500),
        {.ax = 0x0133, .cf = true, .memory = {{0x502, 1}, {0x474, 1}}}, {}, {{0x500, packet_beyond}}}},
      {{255, 63}, large, true,
       {"48h: EDD 1.x parameters in a buffer of their size", regs(0x4800, 0, 0, 0x0080, 0x0500),
        {.ax = 0x0000,
         .cf = false,
         .memory = {{0x500, 26}, {0x502, 0x02}, {0x504, 0x82}, {0x505, 0x20}, {0x508, 16}, {0x50C, 63},
                    {0x510, 0x00}, {0x512, 0x80}, {0x518, 0x00}, {0x519, 0x02}}},
        {}, {{0x500, {0x1A, 0x00}}}}},
      {{255, 63}, large, true,
       {"48h: EDD 2.x, a buffer of 1Eh: the table's pointer too", regs(0x4800, 0, 0, 0x0080, 0x0500),
        {.ax = 0x0000, .cf = false, .memory = {{0x500, 30}, {0x501, 0}, {0x502, 0x02}, {0x508, 16}, {0x512, 0x80}}},
        {}, {{0x500, edd_buffer(0x1E)}}}},
      {{255, 63}, large, true,
       {"48h: EDD 3.0, a buffer of 42h: PCI, ATA, the path, checksum; the size said 1Eh", regs(0x4800, 0, 0, 0x0080, 0x0500),
        {.ax = 0x0000,
         .cf = false,
         .memory = {{0x500, 30}, {0x51E, 0xDD}, {0x51F, 0xBE}, {0x520, 36}, {0x521, 0}, {0x524, 'P'}, {0x525, 'C'},
                    {0x526, 'I'}, {0x527, ' '}, {0x528, 'A'}, {0x529, 'T'}, {0x52A, 'A'}, {0x52B, ' '}, {0x52F, ' '},
                    {0x530, 0}, {0x531, 1}, {0x532, 1}, {0x533, 0}, {0x538, 0}, {0x53F, 0}, {0x541, 0xCD}}},
        {}, {{0x500, edd_buffer(0x42)}}}},
      {{255, 63}, large, true,
       {"48h: EDD 3.0, a buffer of 4Ah: the T13 form", regs(0x4800, 0, 0, 0x0080, 0x0500),
        {.ax = 0x0000, .cf = false, .memory = {{0x500, 30}, {0x520, 44}, {0x524, 'P'}, {0x528, 'A'}, {0x540, 0}, {0x547, 0},
                                              {0x549, 0xC5}}},
        {}, {{0x500, edd_buffer(0x4A)}}}},
      {{255, 63}, large, true,
       {"48h: a buffer too small", regs(0x4800, 0, 0, 0x0080, 0x0500), {.ax = 0x0100, .cf = true}, {}, {{0x500, {0x10, 0x00}}}}},
      {{255, 63}, large, true,
       {"4Bh: no CD emulation after a hard disk boot", regs(0x4B01, 0, 0, 0x0080, 0x0500),
        {.cf = false, .memory = {{0x500, 0x13}, {0x501, 0x00}}}, {}, {{0x500, {0xFF, 0xFF}}}}},
      {{255, 63}, large, true, {"0Ah: a function the model lacks", regs(0x0A00, 0, 0, 0x0080), {.unsupported = "int 13h AH=0Ah"}}},
  };
}

inline std::vector<row> int15h_rows() {
  // mov edx, "SMAP"; mov ecx, 20; mov ebx, n
  auto e820 = [](std::uint8_t n, std::uint32_t edx = 0x534D4150) {
    // The 66h prefix gives these 16-bit-mode moves 32-bit operands, so each takes four bytes, low
    // byte first: "SMAP" goes in as 50h 41h 4Dh 53h. n fills only the low byte of EBX, which says
    // which range is wanted. The second parameter lets a row pass a wrong signature.
    return bytes{0x66, 0xBA, static_cast<std::uint8_t>(edx), static_cast<std::uint8_t>(edx >> 8),
                 static_cast<std::uint8_t>(edx >> 16), static_cast<std::uint8_t>(edx >> 24), 0x66, 0xB9, 20, 0, 0, 0,
                 0x66, 0xBB, n, 0, 0, 0};
  };
  // E820h writes 20 bytes at ES:DI, here 500h: the base in eight bytes, the length at 508h in
  // eight, the type at 510h. EBX comes back as the next n, and 0 after the last range. The memory
  // sizes agree with each other: the range above 1 MiB is 1EE0000h long and ends at 1FE0000h;
  // E801h gives 15 MiB and then FEh blocks of 64 KiB from 16 MiB, the same end; 88h gives 7B80h,
  // or 31616 KiB, above 1 MiB, again the same end.
  return {
      {"E820h: below 640 KiB first", regs(0xE820, 0, 0, 0, 0, 0x0500),
       {.eax = 0x534D4150, .ebx = 1, .ecx = 20, .cf = false,
        .memory = {{0x500, 0}, {0x508, 0x00}, {0x509, 0xFC}, {0x50A, 0x09}, {0x50B, 0}, {0x510, 1}}},
       e820(0)},
      {"E820h: the extended BIOS data area, reserved", regs(0xE820, 0, 0, 0, 0, 0x0500),
       {.ebx = 2, .cf = false, .memory = {{0x501, 0xFC}, {0x502, 0x09}, {0x509, 0x04}, {0x510, 2}}}, e820(1)},
      {"E820h: the memory above 1 MiB, up to the BIOS's tables", regs(0xE820, 0, 0, 0, 0, 0x0500),
       {.ebx = 4, .cf = false, .memory = {{0x502, 0x10}, {0x50A, 0xEE}, {0x50B, 0x01}, {0x510, 1}}}, e820(3)},
      {"E820h: the BIOS's tables, the top 128 KiB, reserved", regs(0xE820, 0, 0, 0, 0, 0x0500),
       {.ebx = 5, .cf = false,
        .memory = {{0x502, 0xFE}, {0x503, 0x01}, {0x50A, 0x02}, {0x50B, 0x00}, {0x510, 2}}}, e820(4)},
      {"E820h: the flash below 4 GiB, reserved, last", regs(0xE820, 0, 0, 0, 0, 0x0500),
       {.ebx = 0, .cf = false,
        .memory = {{0x502, 0xFC}, {0x503, 0xFF}, {0x504, 0x00}, {0x50A, 0x04}, {0x510, 2}}}, e820(5)},
      {"E820h: past the last", regs(0xE820, 0, 0, 0, 0, 0x0500), {.ax = 0x8620, .cf = true}, e820(6)},
      {"E820h: without SMAP", regs(0xE820, 0, 0, 0, 0, 0x0500), {.ax = 0x8620, .cf = true}, e820(0, 0x12345678)},
      {"E801h: 15 MiB, then 64 KiB blocks up to the BIOS's tables", regs(0xE801),
       {.ax = 0x3C00, .bx = 0x00FE, .cx = 0x3C00, .dx = 0x00FE, .cf = false}},
      {"88h: KiB above 1 MiB up to the BIOS's tables", regs(0x8800), {.ax = 0x7B80, .cf = false}},
      {"2401h: A20 on", regs(0x2401), {.ax = 0x0001, .cf = false}},
      {"2402h: its state", regs(0x2402), {.ax = 0x0001, .cf = false}},
      {"C0h: a function the model lacks", regs(0xC000), {.unsupported = "int 15h AH=C0h"}},
  };
}

inline std::vector<row> int16h_rows() {
  // The first slot of the key buffer. The words at 41Ah and 41Ch are the head and the tail, as
  // offsets from segment 40h, so this slot is 1Eh there and the next one 20h. The buffer is empty
  // when the two are equal.
  const std::uint32_t BUFFER = 0x41E;
  // Each key is a word with the scan code high and the character low. Taking a key moves the head
  // from 1Eh to 20h, while AH=01h only looks and leaves it at 1Eh. The key the program stores
  // itself needs both its bytes in the slot and the tail moved to 20h, or the buffer would still
  // count as empty.
  return {
      {"00h: the next key", regs(0x0000), {.ax = 0x1C0D, .memory = {{0x41A, 0x20}, {0x41C, 0x20}}}, {}, {}, {0x1C0D}},
      {"00h: a grey key without its E0h", regs(0x0000), {.ax = 0x4800}, {}, {}, {0x48E0}},
      {"10h: a grey key as it is", regs(0x1000), {.ax = 0x48E0}, {}, {}, {0x48E0}},
      {"01h: a key waiting stays in the buffer", regs(0x0100), {.ax = 0x3B00, .zf = false,
       .memory = {{BUFFER, 0x00}, {BUFFER + 1, 0x3B}, {0x41A, 0x1E}, {0x41C, 0x20}}}, {}, {}, {0x3B00}},
      {"01h: none, AX kept", regs(0x0100), {.ax = 0x0100, .zf = true}},
      {"11h: an extended key waiting", regs(0x1100), {.ax = 0x48E0, .zf = false}, {}, {}, {0x48E0}},
      {"00h: a key the program put into the buffer", regs(0x0000), {.ax = 0x1234, .memory = {{0x41A, 0x20}}}, {},
       {{0x41C, {0x20, 0x00}}, {BUFFER, {0x34, 0x12}}}},
      {"02h: the shift flags", regs(0x0200), {.ax = 0x0203}, {}, {{0x417, {0x03}}}},
      {"05h: a key stored", regs(0x0500, 0, 0x1F73), {.ax = 0x0500, .cf = false,
       .memory = {{BUFFER, 0x73}, {BUFFER + 1, 0x1F}, {0x41C, 0x20}}}},
      {"04h: a function the model lacks", regs(0x0400), {.unsupported = "int 16h AH=04h"}},
  };
}

inline std::vector<row> int1Ah_rows() {
  // The clock functions derive the time from the tick count at 46Ch, so half a day's ticks make
  // AH=02h answer 12:00:00.
  const std::uint32_t noon = pc::TICKS_PER_DAY / 2;
  auto ticks = [](std::uint32_t t) {
    // Low byte first, as the count lies in memory: 123456h becomes 56h 34h 12h 00h, which AH=00h
    // returns as CX = 0012h and DX = 3456h.
    return bytes{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t >> 16),
                 static_cast<std::uint8_t>(t >> 24)};
  };
  // AH=00h returns the midnight flag in AL and clears it, so the row sets 470h to 1 and expects 1
  // in AL but 0 in memory. Times and dates are in BCD: CH = 12h is twelve, not eighteen.
  return {
      {"00h: the count and the midnight flag, cleared", regs(0x0000), {.ax = 0x0001, .cx = 0x0012, .dx = 0x3456,
       .cf = false, .memory = {{0x470, 0}}}, {}, {{0x46C, ticks(0x123456)}, {0x470, {1}}}},
      {"01h: the count set", regs(0x0100, 0, 0x0001, 0x0002), {.memory = {{0x46C, 2}, {0x46E, 1}}}},
      {"02h: noon, AL = CH", regs(0x0200), {.ax = 0x0012, .cx = 0x1200, .dx = 0x0000, .cf = false}, {},
       {{0x46C, ticks(noon)}}},
      {"04h: the date, AL = CH", regs(0x0400), {.ax = 0x0020, .cx = 0x2026, .dx = 0x1225, .cf = false}},
      {"05h: a date set, AL = the clock's register 0Bh", regs(0x0500, 0, 0x2027, 0x0101), {.ax = 0x0002, .cf = false}},
      {"03h: a function the model lacks", regs(0x0300), {.unsupported = "int 1Ah AH=03h"}},
  };
}

// The ports boot code reads and writes: a sequence, then AL. They run at
// noon (PORTS_TICK), so that the clock reads 12:00:00.
struct port_row {
  const char* what;
  // Raw machine code that ends in a read from a port, since AL is all that a port row checks.
  bytes code;
  std::uint8_t al;
  const char* not_on_seabios = nullptr;
};

inline constexpr std::uint32_t PORTS_TICK = pc::TICKS_PER_DAY / 2;

// E4h and E6h read and write a port given in the next byte, and B0h loads AL. Ports above FFh go
// through DX instead: BAh loads it, ECh reads and EEh writes.
inline std::vector<port_row> port_rows() {
  // In the controller's output port A20 is bit 1, so command DDh turns CFh into CDh. Port 92h
  // keeps its own gate, which still reads 02h after the controller's is turned off. The cursor row
  // selects register 0Eh, steps DX to 3D5h and writes 12h, then clears AL so that the 12h it
  // expects must come from the port. Register 31h gives 7Ch, from 7C00h KiB: this counts all
  // memory above 1 MiB, the BIOS's tables included, unlike int 15h AH=88h.
  return {
      {"92h: A20 on", {0xE4, 0x92}, 0x02},
      {"92h: A20 off, as written", {0xB0, 0x00, 0xE6, 0x92, 0xE4, 0x92}, 0x00},
      {"64h: the controller is never busy", {0xE4, 0x64}, 0x1C},
      {"64h D0h: the output port, A20 on", {0xB0, 0xD0, 0xE6, 0x64, 0xE4, 0x60}, 0xCF},
      {"64h D1h: the output port as written, A20 off", {0xB0, 0xD1, 0xE6, 0x64, 0xB0, 0x01, 0xE6, 0x60, 0xB0, 0xD0, 0xE6,
                                                         0x64, 0xE4, 0x60}, 0x01},
      {"64h DDh: A20 off, the output port's bit cleared", {0xB0, 0xDD, 0xE6, 0x64, 0xB0, 0xD0, 0xE6, 0x64, 0xE4, 0x60},
       0xCD},
      {"64h D1h: port 92h's gate stays on", {0xB0, 0xD1, 0xE6, 0x64, 0xB0, 0x01, 0xE6, 0x60, 0xE4, 0x92}, 0x02},
      {"21h: the PIC's mask", {0xB0, 0xFB, 0xE6, 0x21, 0xE4, 0x21}, 0xFB},
      {"3D4h/3D5h: the cursor's high byte",
       {0xBA, 0xD4, 0x03, 0xB0, 0x0E, 0xEE, 0x42, 0xB0, 0x12, 0xEE, 0xB0, 0x00, 0xEC}, 0x12},
      {"70h/71h: the hour at noon", {0xB0, 0x04, 0xE6, 0x70, 0xE4, 0x71}, 0x12},
      {"70h/71h: the century", {0xB0, 0x32, 0xE6, 0x70, 0xE4, 0x71}, 0x20},
      {"70h/71h: memory above 1 MiB, high byte", {0xB0, 0x31, 0xE6, 0x70, 0xE4, 0x71}, 0x7C},
      {"1F7h: no such hardware, an empty bus", {0xBA, 0xF7, 0x01, 0xEC}, 0xFF,
       "QEMU has its IDE controller there; the model has none"},
  };
}

// Every table with its interrupt; the rows of int 13h with their disks,
// the others on the disk the model has by default.
struct table {
  std::uint8_t interrupt;
  std::vector<disk_row> rows;
};

inline std::vector<table> all_tables() {
  auto on_default_disk = [](std::uint8_t n, const std::vector<row>& rows) {
    table t{n, {}};
    // The empty braces leave the geometry at its default, which these rows do not depend on; int
    // 13h's rows name theirs, as their answers follow from it.
    for (const row& r : rows) t.rows.push_back({{}, LARGE_DISK, true, r});
    return t;
  };
  // A new interrupt's rows have to be added here to be part of the result. port_rows() stays
  // apart, as its rows have code and an AL value but no interrupt.
  return {on_default_disk(0x10, int10h_rows()), on_default_disk(0x11, int11h_rows()),
          on_default_disk(0x12, int12h_rows()), {0x13, int13h_rows()},
          on_default_disk(0x15, int15h_rows()), on_default_disk(0x16, int16h_rows()),
          on_default_disk(0x1A, int1Ah_rows())};
}

}  // namespace korvane::bios_rows

#pragma GCC diagnostic pop
