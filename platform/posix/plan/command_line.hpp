// SPDX-License-Identifier: MIT
// The command line on this platform: the platform's own options
// (platform_options.hpp), taken out wherever they stand, and the
// installer's options, handed on untouched and in order. Arguments that
// only look like options or name a disk are refused here, before any disk
// is read.
#pragma once

#include <string>
#include <vector>

#include "platform_options.hpp"

namespace korvane {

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
