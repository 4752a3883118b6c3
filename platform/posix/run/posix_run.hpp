// SPDX-License-Identifier: MIT
// One run on this platform: its plan, the disk it works on, the streams it
// writes to and the record of what it did. main() makes one; each kind of
// run and each write step takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "disk.hpp"
#include "run_plan.hpp"
#include "run_record.hpp"
#include "streams.hpp"

namespace korvane {

struct posix_run {
  explicit posix_run(run_plan p) : plan(std::move(p)) {}
  posix_run(const posix_run&) = delete;
  posix_run& operator=(const posix_run&) = delete;

  run_plan plan;
  run_record record;
  streams out{record};
  std::optional<disk> drive;  // opened by the kinds that read a disk
  // The copy of the menu to be written, made while the write is decided
  // (write/backup.hpp); null when none is under way.
  std::shared_ptr<struct menu_copy_draft> menu_copy;
  // Runs the preview of `sector` and prints it, returning the exit code:
  // the preview front end's, which sits above the runs (main() sets it).
  int (*preview)(posix_run& run, const std::uint8_t* sector) = nullptr;

  // Opens the plan's disk (see disk.hpp): for writing when the run may
  // write, else for reading alone.
  void open_disk() { drive.emplace(plan.disk_path, plan.opens_for_writing(), out, plan.format); }
};

}  // namespace korvane
