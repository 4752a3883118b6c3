// SPDX-License-Identifier: MIT
// One run of korvane as the command line asks for it: its kind and its
// flags, checked against what each option's row says it goes with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "driver.hpp"
#include "platform_options.hpp"

namespace korvane {

struct run_kind_rule {
  const char* option;    // the platform option that asks for this kind; null: chosen otherwise
  run_kind kind;
  bool needs_disk;       // refused without --disk
  bool may_write;        // writes sector 0 (unless a dry run)
  bool backup_always;    // keeps a copy of any sector it replaces, not only of foreign ones
};

// The kinds; what each takes is said by the options' rows. A kind's
// `option` given with another kind's is refused with kind_conflict_line.
inline constexpr run_kind_rule run_kinds[] = {
    {"--version", run_kind::version, false, false, false},
    {"--help", run_kind::help, false, false, false},
    {nullptr, run_kind::usage, false, false, false},
    {nullptr, run_kind::report, true, false, false},
    {nullptr, run_kind::edit, true, true, false},
    {"--uninstall", run_kind::uninstall, true, true, true},
    {"--restore", run_kind::restore, true, true, true},
    {"--restore-all", run_kind::restore_all, true, true, true},
    {"--repair", run_kind::repair, true, true, true},
    // The preview only reads: with installer options, their run is a dry run.
    {"--preview", run_kind::preview, true, false, false},
};
inline constexpr char kind_conflict_line[] =
    "korvane: --uninstall, --restore, --restore-all, --repair and --preview each make a run of their own";

// Refusals of options a kind does not take that have a line of their own,
// checked in this order: the kinds the row is for, and the options (by
// name, installer_options_name for the installer's) any of which it
// refuses. Any other is refused with a line that names it.
struct option_refusal {
  unsigned kinds;
  const char* options[2];
  const char* line;
};
inline constexpr option_refusal option_refusals[] = {
    {OWN_SECTOR_RUNS, {installer_options_name, "--rescan"},
     "korvane: --uninstall, --restore and --restore-all take no installer options and no --rescan"},
    {OWN_SECTOR_RUNS, {"--edition", nullptr}, "korvane: --uninstall, --restore and --restore-all take no --edition"},
    {kind_bit(run_kind::repair), {installer_options_name, "--rescan"},
     "korvane: --repair takes no installer options and no --rescan (it records changed partitions itself)"},
    {kind_bit(run_kind::repair), {"--edition", nullptr},
     "korvane: --repair takes no --edition: it puts back the one written"},
};

struct run_plan {
  run_kind kind = run_kind::report;
  const char* disk_path = nullptr;    // --disk: the image file or block device
  const char* format = nullptr;       // --format: QEMU's name of the image's format; null: by content
  bool dry_run = false;               // --dry-run
  bool force = false;                 // --force: see the guards
  bool rescan = false;                // --rescan
  bool edits = false;                 // installer options, --rescan or --edition given
  const char* backup_file = nullptr;  // --backup=FILE
  const char* restore_file = nullptr; // the FILE of --restore or --restore-all
  edition_choice edition = edition_choice::keep_installed;  // --edition
  std::vector<char*> installer_args;  // the program's name, then the installer's options
  // --preview's own: the values as given (checked by make_plan), null when not.
  const char* keys = nullptr;         // --keys=LIST
  const char* date = nullptr;         // --date=YYYY-MM-DD
  const char* geometry = nullptr;     // --geometry=HEADS/SECTORS
  bool no_extensions = false;         // --no-extensions
  bool follow = false;                // --follow: on past the jump into a boot sector

  const run_kind_rule& rule() const;
  // Opened for writing, and locked: a run that may write, unless dry.
  bool opens_for_writing() const { return rule().may_write && !dry_run; }
};

// The check of a preview's own options, which the preview front end makes
// (it sits above the plan): false with *refusal set to why not.
using preview_options_check = bool (*)(const run_plan& plan, std::string* refusal);

// The plan for `line`, or false with *refusal set to the line that refuses
// the run (exit code 2, no disk read).
bool make_plan(const command_line& line, run_plan* plan, std::string* refusal, preview_options_check check_preview);

}  // namespace korvane
