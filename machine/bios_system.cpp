// SPDX-License-Identifier: MIT
// int 11h, int 12h and int 15h: the equipment, the memory (its size below
// 640 KiB, above 1 MiB, and the map of it), the A20 gate, waits.
#include <unicorn/unicorn.h>

#include "bios.hpp"

namespace korvane::pc {
namespace {

constexpr std::uint32_t SMAP = 0x534D4150;  // "SMAP"
constexpr std::uint8_t UNSUPPORTED = 0x86;

void fail(machine& m, std::uint8_t code) {
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((code << 8) | (m.reg(UC_X86_REG_AX) & 0xFF)));
  m.set_result_flag(FLAG_CF, true);
}
void succeed(machine& m) {
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>(m.reg(UC_X86_REG_AX) & 0xFF));
  m.set_result_flag(FLAG_CF, false);
}

// int 11h: AX = the equipment word.
void equipment(machine& m) { m.set_reg(UC_X86_REG_AX, bda16(m, BDA_EQUIPMENT)); }

// int 12h: AX = the KiB below the extended BIOS data area.
void base_memory(machine& m) { m.set_reg(UC_X86_REG_AX, bda16(m, BDA_MEMORY_KIB)); }

struct region {
  std::uint64_t base, length;
  std::uint32_t type;  // 1: memory, 2: reserved
};

// SeaBIOS keeps the top 128 KiB of memory for its own tables (measured
// under QEMU with 32 and 64 MiB): the map shows them reserved, and the
// sizes above 1 MiB leave them out.
constexpr std::uint32_t BIOS_TABLES = 0x20000;
std::uint32_t usable_top(const machine& m) {
  std::uint32_t memory = m.settings().memory;
  return memory > MEMORY_SIZE + BIOS_TABLES ? memory - BIOS_TABLES : MEMORY_SIZE;
}

// The map of memory as SeaBIOS gives it under QEMU: what is below 640 KiB
// and the extended BIOS data area, the ROM, the memory above 1 MiB, the
// BIOS's tables at its top, and the BIOS's flash below 4 GiB.
constexpr std::size_t MAP_ENTRIES = 6;
void memory_map(const machine& m, region out[MAP_ENTRIES]) {
  std::uint64_t ebda = std::uint64_t{BASE_MEMORY_KIB} * 1024;
  out[0] = {0, ebda, 1};
  out[1] = {ebda, ROM_AREA - ebda, 2};
  out[2] = {0xF0000, 0x10000, 2};
  out[3] = {MEMORY_SIZE, usable_top(m) - MEMORY_SIZE, 1};
  out[4] = {usable_top(m), BIOS_TABLES, 2};
  out[5] = {0xFFFC0000, 0x40000, 2};
}

// AX=E820h: EBX = which entry (0 first), ES:DI = a buffer of ECX >= 20
// bytes, EDX = "SMAP". The entry, EAX = "SMAP", ECX = 20, EBX = the next
// (0 after the last).
void e820(machine& m) {
  if (m.reg32(UC_X86_REG_EDX) != SMAP || m.reg32(UC_X86_REG_ECX) < 20) return fail(m, UNSUPPORTED);
  region map[MAP_ENTRIES];
  memory_map(m, map);
  const std::size_t n = MAP_ENTRIES;
  std::uint32_t index = m.reg32(UC_X86_REG_EBX);
  if (index >= n) return fail(m, UNSUPPORTED);
  std::uint8_t e[20];
  for (int i = 0; i < 8; ++i) {
    e[i] = static_cast<std::uint8_t>(map[index].base >> (8 * i));
    e[8 + i] = static_cast<std::uint8_t>(map[index].length >> (8 * i));
  }
  for (int i = 0; i < 4; ++i) e[16 + i] = static_cast<std::uint8_t>(map[index].type >> (8 * i));
  std::uint32_t at = (std::uint32_t{m.reg(UC_X86_REG_ES)} << 4) + m.reg(UC_X86_REG_DI);
  if (at + sizeof e > MEMORY_SIZE) return fail(m, UNSUPPORTED);
  m.write(at, e, sizeof e);
  m.set_reg32(UC_X86_REG_EAX, SMAP);
  m.set_reg32(UC_X86_REG_ECX, 20);
  m.set_reg32(UC_X86_REG_EBX, index + 1 < n ? index + 1 : 0);
  m.set_result_flag(FLAG_CF, false);
}

// AX=E801h: AX = CX = KiB between 1 and 16 MiB, BX = DX = 64 KiB blocks
// above 16 MiB, of the memory the map calls usable.
void e801(machine& m) {
  std::uint32_t above = usable_top(m) - MEMORY_SIZE;
  std::uint32_t low = above > (15u << 20) ? 15u << 10 : above >> 10;
  std::uint32_t high = above > (15u << 20) ? (above - (15u << 20)) >> 16 : 0;
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>(low));
  m.set_reg(UC_X86_REG_CX, static_cast<std::uint16_t>(low));
  m.set_reg(UC_X86_REG_BX, static_cast<std::uint16_t>(high));
  m.set_reg(UC_X86_REG_DX, static_cast<std::uint16_t>(high));
  m.set_result_flag(FLAG_CF, false);
}

// AH=88h: AX = KiB above 1 MiB that the map calls usable (at most 63 MiB
// of them).
void extended_memory(machine& m) {
  std::uint32_t kib = (usable_top(m) - MEMORY_SIZE) >> 10;
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>(kib > 0xFC00 ? 0xFC00 : kib));
  m.set_result_flag(FLAG_CF, false);
}

// AX=2400h-2403h: the A20 gate off, on, its state (AL), what supports it
// (BX: the keyboard controller and port 92h).
void a20_gate(machine& m) {
  std::uint8_t al = static_cast<std::uint8_t>(m.reg(UC_X86_REG_AX));
  bios_state& s = m.state();
  switch (al) {
    case 0x00: s.a20 = false; return succeed(m);
    case 0x01: s.a20 = true; return succeed(m);
    case 0x02:
      m.set_reg(UC_X86_REG_AX, s.a20 ? 1 : 0);
      return m.set_result_flag(FLAG_CF, false);
    case 0x03:
      m.set_reg(UC_X86_REG_BX, 0x0003);
      return succeed(m);
    default: return fail(m, UNSUPPORTED);
  }
}

// AH=86h: wait CX:DX microseconds; the time passes on the timer.
void wait(machine& m) {
  std::uint64_t us = (std::uint64_t{m.reg(UC_X86_REG_CX)} << 16) | m.reg(UC_X86_REG_DX);
  auto ticks = static_cast<std::uint32_t>(static_cast<double>(us) * TICKS_PER_SECOND / 1e6);
  if (ticks > 0) m.advance_tick(ticks);
  succeed(m);
}

const service table[] = {
    {0x11, service::any, 0, "equipment", equipment},
    {0x12, service::any, 0, "memory size", base_memory},
    {0x15, service::ax, 0xE820, "memory map", e820},
    {0x15, service::ax, 0xE801, "memory size above 1 MiB", e801},
    {0x15, service::ah, 0x88, "extended memory size", extended_memory},
    {0x15, service::ah, 0x24, "A20 gate", a20_gate},
    {0x15, service::ah, 0x86, "wait", wait},
};

}  // namespace

std::span<const service> system_services() { return table; }

}  // namespace korvane::pc
