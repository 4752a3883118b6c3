// SPDX-License-Identifier: MIT
#include "console.hpp"

#include <cstdarg>

#include "format.hpp"

namespace korvane {
namespace {

// Longer than any line the installer formats; longer output is cut here.
char line_buffer[256];

// A negative length from the formatter drops the output without a message. Callers share
// line_buffer, so each text is sent before the next is formatted.
void vprint(int stream, const char* format, va_list args) {
  int length = format_text_v(line_buffer, sizeof line_buffer, format, args);
  if (length < 0) return;
  std::size_t n = static_cast<std::size_t>(length);
  // The formatter may report more than fits: a length of 300 becomes 255, leaving out the
  // terminator.
  if (n >= sizeof line_buffer) n = sizeof line_buffer - 1;
  platform_write(stream, line_buffer, n);
}

}  // namespace

void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(STDOUT_STREAM, format, args);
  va_end(args);
}

void err(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(STDERR_STREAM, format, args);
  va_end(args);
}

// Bypasses line_buffer, so a long text such as the usage goes out whole.
void put_text(int stream, const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  platform_write(stream, text, n);
}

}  // namespace korvane
