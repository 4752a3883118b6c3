// SPDX-License-Identifier: MIT
// The kinds of run (run_plan.hpp), one function each, and what every run
// on a disk does around its kind: the backup --backup=FILE asks for first,
// the closing lines last.
#pragma once

#include "posix_run.hpp"

namespace korvane {

// Runs `run`'s kind, by the function of its kind (kind_functions in
// runs.cpp). Returns the exit code.
int perform_run(posix_run& run);

}  // namespace korvane
