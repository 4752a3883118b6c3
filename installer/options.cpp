#include "options.hpp"

namespace korvane {

// Placeholders until the handlers land: a known key changes nothing.
void set_entry_name(run_state&, std::uint8_t*, unsigned, const char*) {}
void set_hide_mask(run_state&, std::uint8_t*, unsigned, const char*) {}
void set_boot_order(run_state&, std::uint8_t*, const char*) {}
void set_default(run_state&, std::uint8_t*, const char*) {}
void set_timeout(run_state&, std::uint8_t*, const char*) {}
void set_y2k(run_state&, std::uint8_t*, const char*) {}

}  // namespace korvane
