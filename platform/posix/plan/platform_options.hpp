// SPDX-License-Identifier: MIT
// The platform's options, one row each: its name, its value, the kinds of
// run that take it and its line in --help. The command line is parsed by
// this table, the plan checked and its refusals worded by it, --help lists
// it, and a test holds the bash completion and the manual page against it.
#pragma once

#include <cstdint>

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
  repair,       // --repair: the menu korvane last wrote put back
};

constexpr unsigned kind_bit(run_kind kind) { return 1u << static_cast<unsigned>(kind); }

// Sets of kinds, by kind_bit().
// The runs that read no disk take whatever else is given.
inline constexpr unsigned READS_NO_DISK = kind_bit(run_kind::version) | kind_bit(run_kind::help) |
                                          kind_bit(run_kind::usage);
// The runs that write a sector of their own, not the installer's (--repair
// has refusals of its own).
inline constexpr unsigned OWN_SECTOR_RUNS =
    kind_bit(run_kind::uninstall) | kind_bit(run_kind::restore) | kind_bit(run_kind::restore_all);
// The runs that take an edit: the edit itself, and the preview of it.
inline constexpr unsigned EDIT_RUNS = kind_bit(run_kind::edit) | kind_bit(run_kind::preview);
inline constexpr unsigned ALL_RUNS =
    READS_NO_DISK | kind_bit(run_kind::report) | EDIT_RUNS | OWN_SECTOR_RUNS | kind_bit(run_kind::repair);
// The runs that take only what asks for them, and what any run takes.
constexpr unsigned only(run_kind kind) { return READS_NO_DISK | kind_bit(kind); }

struct platform_option {
  const char* name;        // "--disk"
  const char* value_name;  // "FILE" for --backup=FILE; null: takes no value
  const char* help;        // one line for --help
  const char* letter = nullptr;   // "-V": the same option as one argument of its own
  unsigned kinds = ALL_RUNS;      // the runs that take it; given to another, it is refused
  bool value_may_follow = false;  // the value may also be the next argument: --disk PATH
  bool edits = false;             // it edits sector 0, as the installer's options do
};

// Every option of the platform. A value is joined by "=" (--backup=FILE);
// only --disk also takes its PATH as the next argument. An option with a
// value may be given once, one without a value any number of times.
// --help shows each in one line of at most 80 columns: name, value and help
// together leave the help about 55 characters. Every run takes an option
// unless its row says otherwise. A refused option is named by the first
// row given, in this order.
inline constexpr platform_option platform_options[] = {
    {.name = "--disk", .value_name = "PATH", .help = "the disk image file or block device; always needed",
     .value_may_follow = true},
    {.name = "--format", .value_name = "FMT", .help = "the image's format: raw, qcow2, vdi, vmdk, vpc, vhdx..."},
    {.name = "--edition", .value_name = "lba|classic", .help = "which boot program to write; else the one installed",
     .kinds = READS_NO_DISK | EDIT_RUNS, .edits = true},
    {.name = "--force", .value_name = nullptr, .help = "allow GPT, empty menu, other table/id, no 55AA, no menu"},
    {.name = "--dry-run", .value_name = nullptr, .help = "check and report, write nothing, list what would change"},
    {.name = "--backup", .value_name = "FILE", .help = "save sector 0 as read to FILE, a file not there yet",
     .kinds = ALL_RUNS & ~kind_bit(run_kind::preview)},
    {.name = "--restore", .value_name = "FILE", .help = "put FILE's boot code and disk id back, keep the table",
     .kinds = only(run_kind::restore)},
    {.name = "--restore-all", .value_name = "FILE", .help = "put all of FILE back, if its table is the disk's",
     .kinds = only(run_kind::restore_all)},
    {.name = "--uninstall", .value_name = nullptr, .help = "replace the menu by a standard boot record; unhide all",
     .kinds = only(run_kind::uninstall)},
    {.name = "--repair", .value_name = nullptr, .help = "put back the menu korvane last wrote, keep the table",
     .kinds = only(run_kind::repair)},
    {.name = "--rescan", .value_name = nullptr, .help = "record partitions changed since the menu recorded them",
     .kinds = READS_NO_DISK | EDIT_RUNS, .edits = true},
    {.name = "--preview", .value_name = nullptr, .help = "run the boot code on a model PC (below); write nothing",
     .kinds = only(run_kind::preview)},
    {.name = "--keys", .value_name = "LIST", .help = "the preview's keys: 1,F1,Enter,Esc,Up,Tab,KP1,wait...",
     .kinds = only(run_kind::preview)},
    {.name = "--date", .value_name = "YYYY-MM-DD", .help = "the preview's clock date; else today's",
     .kinds = only(run_kind::preview)},
    {.name = "--geometry", .value_name = "HEADS/SECS", .help = "the preview's disk geometry; else a BIOS's by size",
     .kinds = only(run_kind::preview)},
    {.name = "--no-extensions", .value_name = nullptr, .help = "preview a BIOS without the int 13h extensions",
     .kinds = only(run_kind::preview)},
    {.name = "--follow", .value_name = nullptr, .help = "the preview goes on into the boot sector and its loader",
     .kinds = only(run_kind::preview)},
    {.name = "--json", .value_name = nullptr, .help = "print the run as one JSON document, and no other text"},
    {.name = "--help", .value_name = nullptr, .help = "print the usage text and this list; reads no disk"},
    {.name = "--version", .value_name = nullptr, .help = "print the version; reads no disk", .letter = "-V"},
};

// The installer's own options, beside the platform's: the runs that take
// them (they edit), and their name in a refusal.
inline constexpr unsigned INSTALLER_OPTION_RUNS = READS_NO_DISK | EDIT_RUNS;
inline constexpr char installer_options_name[] = "an installer option";

}  // namespace korvane
