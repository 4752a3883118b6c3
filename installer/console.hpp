// SPDX-License-Identifier: MIT
// Text output of the installer, through the platform's streams.
#pragma once

#include "platform.hpp"

namespace korvane {

// printf-style output (format_text's conversions) to standard output.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same to standard error.
void err(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A fixed text, unformatted, to one stream.
void put_text(int stream, const char* text);

}  // namespace korvane
