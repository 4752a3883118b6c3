// SPDX-License-Identifier: MIT
// The results of a run as one JSON document for scripts (--json): the
// layout of sector 0, what was or would be written, the warnings, and the
// failure. Built from plain inputs (sector bytes, lines, codes), so that
// any kind of run can hand in what it knows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json_sector.hpp"

namespace korvane {

// The "layout" object of `sector`, a sector 0 as the disk holds it (or
// would hold it): its four partitions as the report shows them, the boot
// order, the timeout, the Y2K fix and the edition. A sector without the
// menu is shown as a run would take it over ("edition": "none").
json_document layout_json(const std::uint8_t* sector);

// A text of the installer's own (one warning, its failure) as one line:
// its line ends dropped, each indented line that goes on with the one
// above joined to it by one space.
std::string one_line(const std::string& text);

// What one run found and did.
struct run_report {
  const std::uint8_t* sector = nullptr;  // sector 0 after the run (after a dry run: as it would be); null when unread
  bool dry_run = false;
  bool written = false;
  std::string backup;                    // the path of the copy saved before the write; "" for none
  const std::uint8_t* before = nullptr;  // with `after`: the sectors of a write decided on, else null
  const std::uint8_t* after = nullptr;
  std::vector<std::string> warnings;
  int exit_code = 0;
  std::string error;                     // the line that says why the run failed
};

// The document of `run`: "layout" (when read), "dry_run", "written",
// "backup", "changes", "warnings", and on a failure "error" and
// "exit_code".
json_document run_json(const run_report& run);

// `document` as text, indented, with a line end. Bytes that are not
// UTF-8 (a path can hold any) become U+FFFD instead of failing.
std::string json_text(const json_document& document);

}  // namespace korvane
