// SPDX-License-Identifier: MIT
// The decision to write sector 0, as a list of named steps taken in order:
// the options' warnings, the guards, the lock, the re-read under the lock,
// the backup, the output's state, and the account of what changes (which is all a dry run
// does). Each step sees the run, the sector as read and the sector to be
// written, and either lets the decision go on or ends it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "posix_run.hpp"

namespace korvane {

struct step_result {
  enum verdict_kind { next, write_now, stop };
  verdict_kind verdict = next;  // write_now: decided, the later steps do not apply
  int exit_code = 0;            // with stop: the run's exit code, its line said
};

using write_step = step_result (*)(posix_run& run, const std::uint8_t* as_read, const std::uint8_t* to_write);

struct named_write_step {
  const char* name;
  write_step step;
};

inline constexpr std::size_t WRITE_STEP_COUNT = 7;
extern const named_write_step write_steps[WRITE_STEP_COUNT];

// Takes the steps. Returns 0 to go on with the write, or the exit code.
int decide_write(posix_run& run, const std::uint8_t* as_read, const std::uint8_t* to_write);

// The decision and then the write of `to_write` (none in a dry run).
// Returns 0, the decision's exit code, or EXIT_FAILED after a failed write.
int decide_and_write(posix_run& run, const std::uint8_t* as_read, const std::uint8_t* to_write);

// The entries that the classic edition in `sector` would read by another
// geometry than the one a BIOS gives this run's disk, said once each.
void warn_about_geometry(posix_run& run, const std::uint8_t* sector);

// The write alone, once decided: a dry run's is left out and counts as
// done. False after the disk said why.
bool write_decided(posix_run& run, const std::uint8_t* to_write);

}  // namespace korvane
