// SPDX-License-Identifier: MIT
// The installer's texts as tests/expected/texts gives them, for the C++
// tests: the file, not the installer's own strings, says what is right.
#pragma once

#include <string>

namespace korvane::testing {

// The text called `name` in tests/expected/texts. A name the file does not
// have ends the program with a message: a test without its text cannot pass.
const std::string& expected_text(const std::string& name);

}  // namespace korvane::testing
