// SPDX-License-Identifier: MIT
// Text output of the installer, each text with its kind, through the
// platform's seam.
#pragma once

#include <cstdarg>

#include "platform.hpp"

namespace korvane {

// A fixed text, unformatted.
void say(message_kind kind, int stream, const char* text);
// printf-style (format_text's conversions).
void say_formatted(message_kind kind, int stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void say_formatted_v(message_kind kind, int stream, const char* format, va_list args);
// Bytes as a sector stores them (see message::stored).
void say_stored(message_kind kind, int stream, const std::uint8_t* bytes, std::size_t length);

}  // namespace korvane
