// SPDX-License-Identifier: MIT
// The I/O ports boot code touches: the A20 gate (port 92h and the keyboard
// controller), the interrupt controllers' masks, the timer, the VGA's
// cursor registers and status, and the CMOS clock and memory. Any other
// port is hardware the model does not have: it reads FFh, as an empty bus
// does, and the host is told.
#include <cstdio>
#include <ctime>

#include "bios.hpp"

namespace korvane::pc {
namespace {

std::uint8_t cmos_value(machine& m, std::uint8_t index) {
  const bios_state& s = m.state();
  std::uint8_t h = 0, min = 0, sec = 0;
  time_of_day(m.tick(), h, min, sec);
  rtc_date d;
  bool have_date = m.host().read_date(d);
  switch (index) {
    case 0x00: return sec;
    case 0x02: return min;
    case 0x04: return h;
    case 0x06: return 0x01;
    case 0x07: return have_date ? d.day : 0x01;
    case 0x08: return have_date ? d.month : 0x01;
    case 0x09: return have_date ? d.year : 0x00;
    case 0x32: return have_date ? d.century : 0x20;
    case 0x0A: return 0x26;  // no update in progress
    case 0x0B: return 0x02;  // 24 hours, BCD
    case 0x0D: return 0x80;  // the battery is good
    default: return s.cmos[index & 0x7F];
  }
}

bool pic_port(std::uint16_t port, int& which) {
  if (port == 0x20 || port == 0x21) which = 0;
  else if (port == 0xA0 || port == 0xA1) which = 1;
  else return false;
  return true;
}

}  // namespace

void reset_cmos(machine& m) {
  bios_state& s = m.state();
  s.cmos.fill(0);
  std::uint32_t above = m.settings().memory - MEMORY_SIZE;
  std::uint32_t kib = above >> 10;
  kib = kib > 0xFFFF ? 0xFFFF : kib;
  s.cmos[0x15] = 0x80;  // 640 KiB below 1 MiB
  s.cmos[0x16] = 0x02;
  s.cmos[0x17] = s.cmos[0x30] = static_cast<std::uint8_t>(kib);
  s.cmos[0x18] = s.cmos[0x31] = static_cast<std::uint8_t>(kib >> 8);
  std::uint32_t blocks = above > (15u << 20) ? (above - (15u << 20)) >> 16 : 0;
  s.cmos[0x34] = static_cast<std::uint8_t>(blocks);
  s.cmos[0x35] = static_cast<std::uint8_t>(blocks >> 8);
}

std::uint32_t port_in(machine& m, std::uint16_t port, int size) {
  bios_state& s = m.state();
  int pic = 0;
  if (pic_port(port, pic)) return (port & 1) != 0 ? s.pic_mask[pic] : 0;
  switch (port) {
    case 0x60:
      s.kbc_output_full = false;
      return s.kbc_output;
    case 0x64: return 0x1C | (s.kbc_output_full ? 0x01 : 0x00);  // never busy
    case 0x92: return s.a20 ? 0x02 : 0x00;
    case 0x61:
      // The refresh bit and the speaker timer's output toggle, for code
      // that times itself by them.
      s.port61 ^= 0x30;
      return s.port61;
    case 0x40: case 0x41: case 0x42:
      s.pit_count = static_cast<std::uint16_t>(s.pit_count - 0x1234);
      return s.pit_count & 0xFF;
    case 0x43: return 0;
    case 0x70: return s.cmos_index;
    case 0x71: return cmos_value(m, s.cmos_index & 0x7F);
    case 0x3D4: case 0x3B4: return s.crtc_index;
    case 0x3D5: case 0x3B5: return s.crtc[s.crtc_index & 31];
    case 0x3DA: case 0x3BA:
      // Retrace comes and goes.
      s.vga_status ^= 0x09;
      return s.vga_status;
    case 0x80: return 0xFF;
    default: break;
  }
  if (port >= 0x3C0 && port <= 0x3CF) return 0;
  char what[24];
  std::snprintf(what, sizeof what, "port %Xh", port);
  m.host().no_hardware(m, what);
  return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

void port_out(machine& m, std::uint16_t port, int, std::uint32_t value) {
  bios_state& s = m.state();
  auto v = static_cast<std::uint8_t>(value);
  int pic = 0;
  if (pic_port(port, pic)) {
    if ((port & 1) == 0) {
      if ((v & 0x10) != 0) s.pic_init_step[pic] = 1;  // ICW1: three more follow on the other port
      return;                                          // else an EOI or OCW3
    }
    if (s.pic_init_step[pic] > 0) {
      if (++s.pic_init_step[pic] > 3) s.pic_init_step[pic] = 0;
      return;
    }
    s.pic_mask[pic] = v;
    return;
  }
  switch (port) {
    case 0x64:
      s.kbc_command = v;
      if (v == 0xD0) {  // read the output port
        s.kbc_output = s.kbc_output_port;
        s.kbc_output_full = true;
      }
      if (v == 0xDD) s.kbc_output_port &= static_cast<std::uint8_t>(~0x02u);
      if (v == 0xDF) s.kbc_output_port |= 0x02;
      return;
    case 0x60:
      if (s.kbc_command == 0xD1) s.kbc_output_port = v;
      s.kbc_command = 0;
      return;
    case 0x92: s.a20 = (v & 0x02) != 0; return;
    case 0x61: s.port61 = v; return;
    case 0x40: case 0x41: case 0x42: case 0x43: return;
    case 0x70: s.cmos_index = v; return;
    case 0x71:
      if ((s.cmos_index & 0x7F) >= 0x0E) s.cmos[s.cmos_index & 0x7F] = v;
      return;
    case 0x3D4: case 0x3B4: s.crtc_index = v; return;
    case 0x3D5: case 0x3B5: s.crtc[s.crtc_index & 31] = v; return;
    case 0x80: case 0xED: return;  // delays
    default: break;
  }
  if (port >= 0x3C0 && port <= 0x3CF) return;
  char what[24];
  std::snprintf(what, sizeof what, "port %Xh", port);
  m.host().no_hardware(m, what);
}

}  // namespace korvane::pc
