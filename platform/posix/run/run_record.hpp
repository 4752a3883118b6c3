// SPDX-License-Identifier: MIT
// What a run did, as its lines say it (whether sector 0 was written, the
// backup, the changed fields, the warnings, the error, what the core and
// the preview told): a caller that wants the facts rather than the text
// reads them here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_report.hpp"
#include "platform.hpp"
#include "streams.hpp"

namespace korvane {

// The warnings and the error line come from the run's streams.
struct run_record : stream_record {
  bool written = false;               // sector 0 was written (and fsync'ed)
  std::string backup_path;            // the automatic backup saved before the write, if one was
  std::string requested_backup;       // the --backup=FILE saved, if it was
  bool decided = false;               // a write was decided on, dry or not
  std::string changed_fields;         // the fields that change (or would, dry), as describe_changes names them
  std::vector<std::uint8_t> final_sector;  // the sector decided on (written, or that a dry run would write)
  std::optional<json_document> preview;  // --preview's object of the --json document, once it ran
  std::string preview_outcome;        // its line of what the boot would do, when no partition would start
  int exit_code = 0;
  // What the installer's core told of its texts and options (platform.hpp).
  std::vector<std::string> installer_warnings;  // its warnings, in order, as told
  std::string installer_failure;      // the text that said why it failed, as told
  std::vector<option_outcome> option_outcomes;  // what each of its options did
};

}  // namespace korvane
