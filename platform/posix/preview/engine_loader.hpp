// SPDX-License-Identifier: MIT
// The preview's engine (engine/preview_engine.hpp), loaded on first use:
// from beside the program (the build tree), else from where the install
// puts it (lib/korvane/ beside bin/).
#pragma once

#include <string>

#include "preview_engine.hpp"

namespace korvane {

// The engine, or null with *why set to the line that says which package
// to install. Loaded once; a later call answers the same.
const preview_engine* load_preview_engine(std::string* why);

}  // namespace korvane
