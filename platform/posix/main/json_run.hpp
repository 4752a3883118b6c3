// SPDX-License-Identifier: MIT
// --json for a run of this platform: its document from what the run
// recorded, in place of the text it would have printed.
#pragma once

#include "json_report.hpp"
#include "posix_run.hpp"

namespace korvane {

// The document of `run`, which ended with `exit_code`: for a run on a
// disk, sector 0's layout after the run (as it would be, after a dry run;
// as read, when nothing was or would be written), the write, the backup,
// the changed fields, the warnings and any failure; for --version and the
// help, their text.
json_document run_document(const posix_run& run, int exit_code);

}  // namespace korvane
