// SPDX-License-Identifier: MIT
// The platform seam (installer/platform.hpp) on this platform: the core's
// disk, write decision and streams are those of the current run, which
// main() sets before anything is read or written.
#pragma once

#include "posix_run.hpp"

namespace korvane {

void set_current_run(posix_run* run);

}  // namespace korvane
