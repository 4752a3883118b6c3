// SPDX-License-Identifier: MIT
// The one table of the BIOS's services, put together from the groups.
#include <vector>

#include "bios.hpp"

namespace korvane::pc {

namespace {
// Built once, on the first call, and not changed afterwards, so the pointers find_service returns
// into it stay good between calls.
const std::vector<service>& all_services() {
  static const std::vector<service> table = [] {
    std::vector<service> t;
    for (auto group : {video_services(), disk_services(), keyboard_services(), clock_services(), system_services()})
      t.insert(t.end(), group.begin(), group.end());
    return t;
  }();
  return table;
}
}  // namespace

const service* find_service(std::uint8_t n, std::uint16_t ax) {
  for (const service& s : all_services()) {
    if (s.interrupt != n) continue;
    // The first match wins, so table order settles overlaps; AX=0E41h matches an AH entry for 0Eh
    // whatever AL holds.
    if (s.match == service::any || (s.match == service::ah && s.function == (ax >> 8)) ||
        (s.match == service::ax && s.function == ax))
      return &s;
  }
  return nullptr;
}

// Decides whether request_unsupported names AH along with the interrupt.
bool has_functions(std::uint8_t n) {
  switch (n) {
    case 0x10: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17: case 0x1A: case 0x21: return true;
    default: return false;
  }
}

// Keeps the last two decimal digits: 59 gives 59h, 123 gives 23h.
std::uint8_t to_bcd(unsigned v) { return static_cast<std::uint8_t>(((v / 10 % 10) << 4) | (v % 10)); }

}  // namespace korvane::pc
