// SPDX-License-Identifier: MIT
// int 1Ah: the tick count and the real-time clock; and the timer
// interrupt's own work on the count. The date is the host's; the time of
// day follows the tick count.
#include <unicorn/unicorn.h>

#include "bios.hpp"

namespace korvane::pc {
namespace {

// AH=00h: CX:DX = the ticks since midnight, AL = the midnight flag, which
// the read clears.
void read_ticks(machine& m) {
  std::uint32_t t = m.tick();
  m.set_reg(UC_X86_REG_CX, static_cast<std::uint16_t>(t >> 16));
  m.set_reg(UC_X86_REG_DX, static_cast<std::uint16_t>(t));
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((m.reg(UC_X86_REG_AX) & 0xFF00) | bda8(m, BDA_MIDNIGHT)));
  set_bda8(m, BDA_MIDNIGHT, 0);
  m.set_result_flag(FLAG_CF, false);
}

// AH=01h: the tick count from CX:DX.
void set_ticks(machine& m) {
  m.set_tick((std::uint32_t{m.reg(UC_X86_REG_CX)} << 16) | m.reg(UC_X86_REG_DX));
  set_bda8(m, BDA_MIDNIGHT, 0);
  m.set_result_flag(FLAG_CF, false);
}

// AH=02h: CH:CL:DH = hours, minutes, seconds in BCD, DL = 0 (no daylight
// saving); AH = 0 and AL = CH, as SeaBIOS leaves them.
void read_time(machine& m) {
  std::uint8_t h = 0, min = 0, s = 0;
  time_of_day(m.tick(), h, min, s);
  m.set_reg(UC_X86_REG_CX, static_cast<std::uint16_t>((h << 8) | min));
  m.set_reg(UC_X86_REG_DX, static_cast<std::uint16_t>(s << 8));
  m.set_reg(UC_X86_REG_AX, h);
  m.set_result_flag(FLAG_CF, false);
}

// AH=04h: CH:CL = century and year, DH:DL = month and day, in BCD; AH = 0
// and AL = CH, as SeaBIOS leaves them.
void read_date(machine& m) {
  rtc_date d;
  if (!m.host().read_date(d)) {
    m.set_reg(UC_X86_REG_AX, 0x0000);
    return m.set_result_flag(FLAG_CF, true);
  }
  m.set_reg(UC_X86_REG_CX, static_cast<std::uint16_t>((d.century << 8) | d.year));
  m.set_reg(UC_X86_REG_DX, static_cast<std::uint16_t>((d.month << 8) | d.day));
  m.set_reg(UC_X86_REG_AX, d.century);
  m.set_result_flag(FLAG_CF, false);
}

// AH=05h: the date from CX and DX. AH = 0 and AL = the clock's register
// 0Bh, its update bit cleared: 02h (24 hours, BCD), as SeaBIOS leaves it.
void set_date(machine& m) {
  std::uint16_t cx = m.reg(UC_X86_REG_CX), dx = m.reg(UC_X86_REG_DX);
  m.host().set_date({static_cast<std::uint8_t>(cx >> 8), static_cast<std::uint8_t>(cx),
                     static_cast<std::uint8_t>(dx >> 8), static_cast<std::uint8_t>(dx)});
  m.set_reg(UC_X86_REG_AX, 0x0002);
  m.set_result_flag(FLAG_CF, false);
}

const service table[] = {
    {0x1A, service::ah, 0x00, "read tick count", read_ticks},
    {0x1A, service::ah, 0x01, "set tick count", set_ticks},
    {0x1A, service::ah, 0x02, "read time", read_time},
    {0x1A, service::ah, 0x04, "read date", read_date},
    {0x1A, service::ah, 0x05, "set date", set_date},
};

}  // namespace

void count_timer_tick(machine& m) {
  // The BIOS sets the count back to 0 at midnight, and says so.
  std::uint32_t t = m.tick() + 1;
  if (t >= TICKS_PER_DAY) {
    t = 0;
    set_bda8(m, BDA_MIDNIGHT, 1);
  }
  m.set_tick(t);
}

void time_of_day(std::uint32_t ticks, std::uint8_t& h, std::uint8_t& m, std::uint8_t& s) {
  auto seconds = static_cast<unsigned>(std::uint64_t{ticks} * 86400 / TICKS_PER_DAY) % 86400;
  h = to_bcd(seconds / 3600);
  m = to_bcd(seconds / 60 % 60);
  s = to_bcd(seconds % 60);
}

std::span<const service> clock_services() { return table; }

}  // namespace korvane::pc
