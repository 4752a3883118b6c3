// SPDX-License-Identifier: MIT
// One handler per option key. Each takes the text after the key (for
// "/1:DOS" that is ":DOS"), changes the working sector and the run state,
// and returns to the driver.
#pragma once

#include <cstdint>

#include "run_state.hpp"

namespace korvane {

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

}  // namespace korvane
