// SPDX-License-Identifier: MIT
// printf-style formatting for the installer, the same on every platform:
// %i %d %u %lu %X %x %s %c %f %%, with the flags '-' and '0', a field width
// and a precision, in their standard meaning. No allocation.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace korvane {

// Formats into `out` (at most `capacity` bytes, always NUL-terminated when
// capacity > 0). Returns the length the full text has, as snprintf does.
int format_text(char* out, std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int format_text_v(char* out, std::size_t capacity, const char* format, va_list args);

}  // namespace korvane
