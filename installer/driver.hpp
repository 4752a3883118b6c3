// SPDX-License-Identifier: MIT
// The installer's entry point: one run over the command line, and the
// texts it prints whole.
#pragma once

#include "run_state.hpp"

namespace korvane {

extern const char usage_text[];
extern const char banner_text[];

// Which edition of the boot program a run writes.
enum class edition_choice : std::uint8_t { keep_installed, classic, lba };

// Work that a platform adds to a run beside the DOS-style options.
struct run_extras {
  // Called once with `context` and the working sector after it is read and
  // merged, before the first option and before the default is taken from
  // it; returns the number of changes it made. A run with this set edits
  // even without options: what it changed is written.
  std::uint16_t (*after_read)(void* context, std::uint8_t* sector) = nullptr;
  // The edition to write; another than the one installed is a change, and
  // like after_read makes a run without options an editing run.
  edition_choice edition = edition_choice::keep_installed;
  // What after_read works for: the platform's own run.
  void* context = nullptr;
};

// True when the command line asks for the usage text alone ("/?", "-h",
// "h" ...): such a run reads no disk.
bool is_help_only_run(int argc, const char* const argv[]);

// One installer run over argv[1..argc-1] (argv[0] is the program's name),
// which it leaves as they are. Returns the exit code.
int run_installer(int argc, char* argv[], const run_extras& extras = run_extras{});

}  // namespace korvane
