// SPDX-License-Identifier: MIT
// The state of one installer run, which the option handlers and the driver
// share, and the exit codes the core ends a run with.
#pragma once

#include <cstdint>

#include "platform.hpp"

namespace korvane {

struct run_state {
  std::uint16_t change_count = 0;  // accepted changes; only zero/non-zero matters
  bool help_only = false;          // a help-only run reads and writes nothing
  char pending_default = 0;        // '1'..'4' to become default_slot, or 0
  bool warned_empty = false;       // empty-partition warning printed
  bool warned_extended = false;    // extended-partition warning printed
  int stop_code = 0;               // non-zero: end the run now with this exit code
  bool lba_edition = false;        // the run writes the LBA edition (no Y2K fix)
  const char* arg = nullptr;       // the option being taken, as given (null: a handler called on its own)
  option_outcome last_default{};   // what the last "/d:n" or "/d-" taken was told as (arg null: none)
  char default_given = 0;          // its n ('1'..'4'), or 0 for "/d-"
};

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;         // unknown option, failed read or write
inline constexpr int EXIT_FLOATING_POINT = 3; // floating-point stop

}  // namespace korvane
