// SPDX-License-Identifier: MIT
// The command line on this platform: the platform's own options, taken out
// wherever they stand, and the installer's options, handed on untouched and
// in order. Arguments that only look like options or name a disk are
// refused here, before any disk is read.
#pragma once

#include <string>
#include <vector>

namespace korvane {

struct platform_option {
  const char* name;        // "--disk"
  const char* value_name;  // "FILE" for --backup=FILE; null: takes no value
  const char* help;        // one line for --help
  const char* letter = nullptr;  // "-V": the same option as one argument of its own
  bool value_may_follow = false;  // the value may also be the next argument: --disk PATH
};

// Every option of the platform, the one list that parsing and --help use.
// A value is joined by "=" (--backup=FILE); only --disk also takes its PATH
// as the next argument. An option with a value may be given once, one
// without a value any number of times.
// --help shows each in one line of at most 80 columns: name, value and help
// together leave the help about 55 characters.
inline constexpr platform_option platform_options[] = {
    {"--disk", "PATH", "the disk image file or block device; always needed", nullptr, true},
    {"--format", "FMT", "the image's format: raw, qcow2, vdi, vmdk, vpc, vhdx..."},
    {"--edition", "lba|classic", "which boot program to write; else the one installed"},
    {"--force", nullptr, "allow GPT, empty menu, other table/id, no 55AA, no menu"},
    {"--dry-run", nullptr, "check and report, write nothing, list what would change"},
    {"--backup", "FILE", "save sector 0 as read to FILE, a file not there yet"},
    {"--restore", "FILE", "put FILE's boot code and disk id back, keep the table"},
    {"--restore-all", "FILE", "put all of FILE back, if its table is the disk's"},
    {"--uninstall", nullptr, "replace the menu by a standard boot record; unhide all"},
    {"--rescan", nullptr, "record partitions changed since the menu recorded them"},
    {"--preview", nullptr, "run the boot code on a model PC (below); write nothing"},
    {"--keys", "LIST", "the preview's keys: 1,F1,Enter,Esc,Space,KP1,wait..."},
    {"--date", "YYYY-MM-DD", "the preview's clock date; else today's"},
    {"--geometry", "HEADS/SECS", "the preview's disk geometry; else the table's"},
    {"--no-extensions", nullptr, "preview a BIOS without the int 13h extensions"},
    {"--json", nullptr, "print the run as one JSON document, and no other text"},
    {"--help", nullptr, "print the usage text and this list; reads no disk"},
    {"--version", nullptr, "print the version; reads no disk", "-V"},
};

struct command_line {
  struct given_option {
    const platform_option* option;
    const char* value;  // null for an option without a value
  };
  std::vector<given_option> given;     // platform options, in order
  std::vector<char*> installer_args;   // the program's name, then the installer's options
  std::string refusal;                 // non-empty: the line to refuse the run with
  bool json = false;                   // "--json" stands among the arguments, even behind a refusal

  bool has(const char* name) const;
  // The value of the last `name` given, or null.
  const char* value(const char* name) const;
};

// Sorts argv into the platform's and the installer's arguments. The
// pointers stay argv's own.
command_line parse_command_line(int argc, char* argv[]);

}  // namespace korvane
