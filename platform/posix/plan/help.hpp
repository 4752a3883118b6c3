// SPDX-License-Identifier: MIT
// The part of --help that belongs to this platform, printed after the
// installer's usage text: how the disk is named, the platform's own options
// (from the one table in command_line.hpp) and the exit codes.
#pragma once

#include <string>

namespace korvane {

std::string platform_help();

}  // namespace korvane
