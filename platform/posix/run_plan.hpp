// SPDX-License-Identifier: MIT
// One run of korvane as the command line asks for it: its kind and its
// flags, checked against one table of what each kind takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "driver.hpp"

namespace korvane {

enum class run_kind : std::uint8_t {
  version,      // --version: the product line
  help,         // --help: the usage text and the platform's options
  usage,        // "/?" or "-h" alone: the usage text; no disk needed
  report,       // no options: the layout, nothing written
  edit,         // the installer's options, --rescan, --edition
  uninstall,    // --uninstall
  restore,      // --restore=FILE
  restore_all,  // --restore-all=FILE
  preview,      // --preview: the boot code of sector 0 (or of the edit) run on a model PC
};

// What a kind of run may be given beside --disk, one bit each.
inline constexpr unsigned TAKES_INSTALLER_OPTIONS = 1u << 0;
inline constexpr unsigned TAKES_RESCAN = 1u << 1;
inline constexpr unsigned TAKES_EDITION = 1u << 2;
inline constexpr unsigned TAKES_DRY_RUN = 1u << 3;
inline constexpr unsigned TAKES_FORCE = 1u << 4;
inline constexpr unsigned TAKES_BACKUP = 1u << 5;
inline constexpr unsigned TAKES_KEYS = 1u << 6;
inline constexpr unsigned TAKES_DATE = 1u << 7;
inline constexpr unsigned TAKES_GEOMETRY = 1u << 8;
inline constexpr unsigned TAKES_NO_EXTENSIONS = 1u << 9;
inline constexpr unsigned TAKES_ANY = ~0u;
// What makes a run edit sector 0 (or, for a preview, preview the edit).
inline constexpr unsigned TAKES_EDITS = TAKES_INSTALLER_OPTIONS | TAKES_RESCAN | TAKES_EDITION;

struct run_kind_rule {
  const char* option;    // the platform option that asks for this kind; null: chosen otherwise
  unsigned takes;        // TAKES_* bits
  run_kind kind;
  bool needs_disk;       // refused without --disk
  bool may_write;        // writes sector 0 (unless a dry run)
  bool backup_always;    // keeps a copy of any sector it replaces, not only of foreign ones
};

// The kinds. A kind's `option` given more than once with another kind's is
// refused with kind_conflict_line.
inline constexpr unsigned TAKES_FOR_A_DISK = TAKES_DRY_RUN | TAKES_FORCE | TAKES_BACKUP;
inline constexpr run_kind_rule run_kinds[] = {
    {"--version", TAKES_ANY, run_kind::version, false, false, false},
    {"--help", TAKES_ANY, run_kind::help, false, false, false},
    {nullptr, TAKES_ANY, run_kind::usage, false, false, false},
    {nullptr, TAKES_FOR_A_DISK, run_kind::report, true, false, false},
    {nullptr, TAKES_FOR_A_DISK | TAKES_EDITS, run_kind::edit, true, true, false},
    {"--uninstall", TAKES_FOR_A_DISK, run_kind::uninstall, true, true, true},
    {"--restore", TAKES_FOR_A_DISK, run_kind::restore, true, true, true},
    {"--restore-all", TAKES_FOR_A_DISK, run_kind::restore_all, true, true, true},
    // The preview only reads: with installer options, their run is a dry run.
    {"--preview",
     TAKES_DRY_RUN | TAKES_FORCE | TAKES_EDITS | TAKES_KEYS | TAKES_DATE | TAKES_GEOMETRY | TAKES_NO_EXTENSIONS,
     run_kind::preview, true, false, false},
};
inline constexpr char kind_conflict_line[] =
    "korvane: --uninstall, --restore, --restore-all and --preview each make a run of their own";

constexpr unsigned kind_bit(run_kind kind) { return 1u << static_cast<unsigned>(kind); }

// The line that refuses an option a kind does not take, checked in this
// order; an option that no row names for its kind is refused with a line of
// its own.
struct option_refusal {
  unsigned kinds;    // kind_bit()s of the runs the row is for
  unsigned options;  // TAKES_* bits
  const char* line;
};
inline constexpr unsigned OWN_SECTOR_RUNS =
    kind_bit(run_kind::uninstall) | kind_bit(run_kind::restore) | kind_bit(run_kind::restore_all);
inline constexpr option_refusal option_refusals[] = {
    {OWN_SECTOR_RUNS, TAKES_INSTALLER_OPTIONS | TAKES_RESCAN,
     "korvane: --uninstall, --restore and --restore-all take no installer options and no --rescan"},
    {OWN_SECTOR_RUNS, TAKES_EDITION, "korvane: --uninstall, --restore and --restore-all take no --edition"},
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

  const run_kind_rule& rule() const;
  // Opened for writing, and locked: a run that may write, unless dry.
  bool opens_for_writing() const { return rule().may_write && !dry_run; }
};

// The plan for `line`, or false with *refusal set to the line that refuses
// the run (exit code 2, no disk read).
bool make_plan(const command_line& line, run_plan* plan, std::string* refusal);

}  // namespace korvane
