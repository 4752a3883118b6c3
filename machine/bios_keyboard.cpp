// SPDX-License-Identifier: MIT
// int 16h: the keyboard, through the BIOS's key buffer in the data area
// (head, tail, a ring of 16 words), so that code reading the buffer itself
// sees what the services see. Keys come from the host when the buffer is
// empty: a key the host shows as waiting goes into the buffer, and is
// taken from the host when the program takes it from the buffer.
#include <unicorn/unicorn.h>

#include "bios.hpp"

namespace korvane::pc {
namespace {

struct ring {
  std::uint16_t head, tail, start, end;
  bool sane() const { return start < end && head >= start && head < end && tail >= start && tail < end; }
  bool empty() const { return head == tail; }
  std::uint16_t after(std::uint16_t at) const { return static_cast<std::uint16_t>(at + 2 >= end ? start : at + 2); }
};

ring ring_of(const machine& m) {
  return {bda16(m, BDA_KEYS_HEAD), bda16(m, BDA_KEYS_TAIL), bda16(m, BDA_KEYS_START), bda16(m, BDA_KEYS_END)};
}

// An empty buffer asks the host for the key being pressed.
ring fill_from_host(machine& m) {
  ring r = ring_of(m);
  if (!r.sane() || !r.empty()) return r;
  bios_state& s = m.state();
  s.host_key_in_buffer = false;
  std::optional<std::uint16_t> k = m.host().key_waiting(m);
  if (!k || m.stopped()) return r;
  if (m.push_key(*k)) {
    s.host_key_in_buffer = true;
    s.host_key_slot = r.tail;
  }
  return ring_of(m);
}

// 00h/01h give the keys of the 84-key keyboard: the grey keys' E0h
// prefix is dropped.
std::uint16_t as_old_key(std::uint16_t k) {
  if ((k & 0xFF) == 0xE0 && (k >> 8) != 0) return static_cast<std::uint16_t>(k & 0xFF00);
  return k;
}

// AH=00h/10h: the next key, taken; waits for one.
void read_key(machine& m) {
  bool extended = (m.reg(UC_X86_REG_AX) >> 8) == 0x10;
  ring r = ring_of(m);
  bios_state& s = m.state();
  std::uint16_t key = 0;
  if (r.sane() && !r.empty()) {
    key = bda16(m, 0x400u + r.head);
    if (s.host_key_in_buffer && s.host_key_slot == r.head) {
      s.host_key_in_buffer = false;
      if (!m.host().read_key(m)) return;
    }
    set_bda16(m, BDA_KEYS_HEAD, r.after(r.head));
  } else {
    // The key passes through the buffer, as one typed now would.
    std::optional<std::uint16_t> k = m.host().read_key(m);
    if (!k) return;
    key = *k;
    if (r.sane() && m.push_key(key)) set_bda16(m, BDA_KEYS_HEAD, r.after(r.head));
  }
  m.set_reg(UC_X86_REG_AX, extended ? key : as_old_key(key));
}

// AH=01h/11h: the next key, left in the buffer; ZF set when there is none
// (AX then stays, as SeaBIOS leaves it).
void check_key(machine& m) {
  bool extended = (m.reg(UC_X86_REG_AX) >> 8) == 0x11;
  ring r = fill_from_host(m);
  if (m.stopped()) return;
  bool none = !r.sane() || r.empty();
  if (!none) {
    std::uint16_t key = bda16(m, 0x400u + r.head);
    m.set_reg(UC_X86_REG_AX, extended ? key : as_old_key(key));
  }
  m.set_result_flag(FLAG_ZF, none);
}

// AH=02h: AL = the shift flags.
void shift_flags(machine& m) {
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((m.reg(UC_X86_REG_AX) & 0xFF00) | bda8(m, BDA_SHIFT_FLAGS)));
}

// AH=12h: AL = the shift flags, AH = the extended ones.
void extended_shift_flags(machine& m) {
  std::uint8_t low = bda8(m, BDA_SHIFT_FLAGS), high = bda8(m, BDA_SHIFT_FLAGS_2);
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((high << 8) | low));
}

// AH=05h: CX into the buffer; AL = 0, or 1 when it is full.
void store_key(machine& m) {
  bool ok = m.push_key(m.reg(UC_X86_REG_CX));
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((m.reg(UC_X86_REG_AX) & 0xFF00) | (ok ? 0 : 1)));
  m.set_result_flag(FLAG_CF, !ok);
}

// AH=03h: the typematic rate; nothing to set here.
void typematic(machine&) {}

const service table[] = {
    {0x16, service::ah, 0x00, "read key", read_key},
    {0x16, service::ah, 0x01, "check key", check_key},
    {0x16, service::ah, 0x02, "shift flags", shift_flags},
    {0x16, service::ah, 0x03, "typematic rate", typematic},
    {0x16, service::ah, 0x05, "store key", store_key},
    {0x16, service::ah, 0x10, "read extended key", read_key},
    {0x16, service::ah, 0x11, "check extended key", check_key},
    {0x16, service::ah, 0x12, "extended shift flags", extended_shift_flags},
};

}  // namespace

std::span<const service> keyboard_services() { return table; }

}  // namespace korvane::pc
