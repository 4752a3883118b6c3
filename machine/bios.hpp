// SPDX-License-Identifier: MIT
// The BIOS model's inside: where it keeps its state (the BIOS data area and
// a little of its own), and its services, one table of {interrupt, AH or
// AX, name, handler} put together from one group per interrupt
// (bios_video.cpp, bios_disk.cpp, ...).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "machine.hpp"

namespace korvane::pc {

// The BIOS data area (segment 0040h), as linear addresses.
inline constexpr std::uint32_t BDA_EQUIPMENT = 0x410, BDA_MEMORY_KIB = 0x413, BDA_EBDA_SEGMENT = 0x40E,
                               BDA_SHIFT_FLAGS = 0x417, BDA_SHIFT_FLAGS_2 = 0x418, BDA_KEYS_HEAD = 0x41A,
                               BDA_KEYS_TAIL = 0x41C, BDA_VIDEO_MODE = 0x449, BDA_COLUMNS = 0x44A,
                               BDA_PAGE_SIZE = 0x44C, BDA_PAGE_START = 0x44E, BDA_CURSOR = 0x450,
                               BDA_CURSOR_TYPE = 0x460, BDA_CRTC_PORT = 0x463, BDA_MIDNIGHT = 0x470,
                               BDA_DISK_STATUS = 0x474, BDA_DISK_COUNT = 0x475, BDA_KEYS_START = 0x480,
                               BDA_KEYS_END = 0x482, BDA_ROWS = 0x484, BDA_VIDEO_CONTROL = 0x487;
inline constexpr std::uint16_t KEY_BUFFER = 0x1E, KEY_BUFFER_END = 0x3E;  // offsets in segment 0040h
inline constexpr std::uint32_t TEXT_PAGE_SIZE = 0x1000;  // 80 x 25 x 2 rounded up, as mode 3 has it
inline constexpr std::uint16_t BASE_MEMORY_KIB = 639, EBDA_SEGMENT = 0x9FC0;

// What the model keeps besides memory: the hardware behind the ports, and
// which key in the BIOS's buffer the host still counts as not taken.
struct bios_state {
  bool host_key_in_buffer = false;
  std::uint16_t host_key_slot = 0;  // its offset in segment 0040h
  // I/O.
  // The A20 line is on when either gate is: port 92h's (a20, the one
  // SeaBIOS's int 15h AX=240xh drives) or bit 1 of the keyboard
  // controller's output port (CFh as QEMU starts it).
  bool a20 = true;
  std::uint8_t kbc_output_port = 0xCF;
  std::uint8_t kbc_command = 0, kbc_output = 0;
  bool kbc_output_full = false;
  std::uint8_t pic_mask[2] = {0xB8, 0x8F};  // as SeaBIOS leaves them: timer, keyboard, cascade, disk
  std::uint8_t pic_init_step[2] = {0, 0};
  std::uint8_t crtc_index = 0;
  std::array<std::uint8_t, 32> crtc{};
  std::uint8_t cmos_index = 0;
  std::array<std::uint8_t, 128> cmos{};
  std::uint8_t port61 = 0;
  std::uint16_t pit_count = 0;
  std::uint8_t vga_status = 0;
};

struct service {
  std::uint8_t interrupt;
  enum by { any, ah, ax } match;
  std::uint16_t function;  // AH or AX, as `match` says
  const char* name;
  void (*answer)(machine&);
};

// Each group: the services of one interrupt.
std::span<const service> video_services();
std::span<const service> disk_services();
std::span<const service> keyboard_services();
std::span<const service> clock_services();
std::span<const service> system_services();
// The service for interrupt n with AX, or null.
const service* find_service(std::uint8_t n, std::uint16_t ax);
// Interrupts whose services the table knows by AH, so that one it lacks is
// named with its AH ("int 13h AH=08h").
bool has_functions(std::uint8_t n);

// The disk status in AH, the count in AL, carry on error, as SeaBIOS
// returns them.
void disk_result(machine& m, std::uint8_t status, std::uint8_t count);
// The timer interrupt's work: one tick on, and midnight.
void count_timer_tick(machine& m);
// The clock's time of day from the tick count, in BCD: hours, minutes,
// seconds.
void time_of_day(std::uint32_t ticks, std::uint8_t& h, std::uint8_t& m, std::uint8_t& s);
std::uint8_t to_bcd(unsigned v);

// The I/O ports.
std::uint32_t port_in(machine& m, std::uint16_t port, int size);
void port_out(machine& m, std::uint16_t port, int size, std::uint32_t value);
void reset_cmos(machine& m);
// "#GP" for vector 13; null for a vector that is no exception.
const char* exception_name(std::uint8_t n);
// False where Unicorn misses a program's writes over its translated code
// unless a memory write hook is there (unicorn_code_writes.cpp).
bool unicorn_sees_code_writes();

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint8_t bda8(const machine& m, std::uint32_t at) {
  std::uint8_t v = 0;
  m.read(at, &v, 1);
  return v;
}
inline std::uint16_t bda16(const machine& m, std::uint32_t at) {
  std::uint8_t v[2] = {};
  m.read(at, v, 2);
  return le16(v);
}
inline void set_bda8(machine& m, std::uint32_t at, std::uint8_t v) { m.write(at, &v, 1); }
inline void set_bda16(machine& m, std::uint32_t at, std::uint16_t v) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  m.write(at, b, 2);
}

}  // namespace korvane::pc
