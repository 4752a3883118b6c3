// SPDX-License-Identifier: MIT
// --preview on this platform: sector 0 (or the sector an edit would write)
// run on the model PC of machine/, the disk read through the run's disk and
// never written. The model is the preview's engine, loaded for a preview
// alone (engine_loader.hpp). A build without Unicorn has no preview and
// says so.
#pragma once

#include <cstdint>
#include <string>

#include "posix_run.hpp"
#include "run_plan.hpp"

namespace korvane {

// --keys, --date and --geometry of a preview's plan checked; false with
// *refusal set to the line that refuses the run (before any disk is read),
// also when this build has no preview. Without its engine they cannot be,
// and pass: the run then stops at preview_engine_ready.
bool check_preview_options(const run_plan& plan, std::string* refusal);

// The engine loaded, for a preview run before it reads the disk; false
// once the run's streams said which package to install (exit code 1).
bool preview_engine_ready(streams& out);

// Runs the preview of `sector` on the run's disk and prints it. Returns the
// exit code: 0 when a partition would start, EXIT_NO_START when not.
int preview_sector(posix_run& run, const std::uint8_t* sector);

}  // namespace korvane
