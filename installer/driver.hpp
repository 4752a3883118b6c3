// The installer's entry point: one run over the command line, and the
// texts it prints whole.
#pragma once

#include "run_state.hpp"

namespace korvane {

extern const char usage_text[];
extern const char banner_text[];

// One installer run over argv[1..argc-1] (argv[0] is the program's name).
// The first argument may be shortened in place. Returns the exit code.
int run_installer(int argc, char* argv[]);

}  // namespace korvane
