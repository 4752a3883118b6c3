// SPDX-License-Identifier: MIT
// One handler per option key. Each takes the text after the key (for
// "/1:DOS" that is ":DOS"), changes the working sector and the run state,
// tells the platform what it did with the option (platform_option_done)
// and returns to the driver.
#pragma once

#include <cstdint>

#include "run_state.hpp"

namespace korvane {

// "/#" and what follows: a name, a hide set, or neither (ignored).
void set_entry(run_state& state, std::uint8_t* sector, unsigned partition, const char* rest);
// "/#:str": name partition 1..4 and show it in the menu.
void set_entry_name(run_state& state, std::uint8_t* sector, unsigned partition, const char* rest);
// "/#-nnnn": the partitions to hide when partition 1..4 is booted.
void set_hide_mask(run_state& state, std::uint8_t* sector, unsigned partition, const char* rest);
// "/o:nnnn": which partitions the menu shows, in which order.
void set_boot_order(run_state& state, std::uint8_t* sector, const char* rest);
// "/d:n", "/d-": the default menu position.
void set_default(run_state& state, std::uint8_t* sector, const char* rest);
// "/t:x": the timeout in seconds.
void set_timeout(run_state& state, std::uint8_t* sector, const char* rest);
// "/y", "/y:x", "/y-": the Y2K fix.
void set_y2k(run_state& state, std::uint8_t* sector, const char* rest);

// Tells the platform that the current option (state.arg; `rest` when the
// handler was called on its own) was taken as `form` and read up to `end`:
// whole, or cut there.
void tell_read(const run_state& state, const char* rest, option_form form, const char* end);

}  // namespace korvane
