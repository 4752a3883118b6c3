// SPDX-License-Identifier: MIT
// Exit codes of the installer on this platform. 0, 1 and 3 are the
// installer's own (run_state.hpp); the others end a run that the platform
// stopped before anything was written.
#pragma once

#include "run_state.hpp"

namespace korvane {

inline constexpr int EXIT_COMMAND_LINE = 2;  // refused before any disk was read
inline constexpr int EXIT_REFUSED = 4;       // a guard refused the write, or the disk for any run
inline constexpr int EXIT_IN_USE = 5;        // another program holds the disk
inline constexpr int EXIT_BACKUP = 6;        // a backup or restore file failed
inline constexpr int EXIT_NO_START = 7;      // --preview: no partition would start

}  // namespace korvane
