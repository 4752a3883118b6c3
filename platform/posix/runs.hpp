// The kinds of run (run_plan.hpp), one function each, and what every run
// on a disk does around its kind: the backup --backup=FILE asks for first,
// the closing lines last.
#pragma once

#include "posix_run.hpp"

namespace korvane {

// Runs `run`'s kind. Returns the exit code.
int perform_run(posix_run& run);

using run_function = int (*)(posix_run& run);
struct kind_function {
  run_kind kind;
  run_function function;
};
// The function of each kind.
extern const kind_function kind_functions[];

}  // namespace korvane
