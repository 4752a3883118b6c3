// SPDX-License-Identifier: MIT
// The few types the PC model and the preview both speak in: a sector, the
// text screen's size, the disk's geometry and the clock's date. Kept here,
// below both, so the model does not depend on the preview that drives it.
#pragma once

#include <array>
#include <cstdint>

namespace korvane::pc {

using sector_bytes = std::array<std::uint8_t, 512>;

inline constexpr unsigned SCREEN_ROWS = 25, SCREEN_COLUMNS = 80;

// The geometry the BIOS reports and reads CHS addresses by.
struct geometry {
  unsigned heads = 255, sectors_per_track = 63;
};

// A date of the real-time clock, in BCD as int 1Ah has it (0x20, 0x26,
// 0x12, 0x25 for 2026-12-25).
struct rtc_date {
  std::uint8_t century = 0x20, year = 0x00, month = 0x01, day = 0x01;
  bool operator==(const rtc_date&) const = default;
};

}  // namespace korvane::pc
