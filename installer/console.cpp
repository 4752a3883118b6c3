// SPDX-License-Identifier: MIT
#include "console.hpp"

#include <cstdarg>

#include "format.hpp"

namespace korvane {
namespace {

// Longer than any line the installer formats; longer output is cut here.
char line_buffer[256];

}  // namespace

// Counts the length by hand, so the text must end in a zero byte, which is not part of the count.
void say(message_kind kind, int stream, const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  platform_say({kind, stream, text, n});
}

// The length comes from the caller, so a zero byte does not end the text; the last initializer
// sets the message's stored mark.
void say_stored(message_kind kind, int stream, const std::uint8_t* bytes, std::size_t length) {
  platform_say({kind, stream, reinterpret_cast<const char*>(bytes), length, true});
}

void say_formatted(message_kind kind, int stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  say_formatted_v(kind, stream, format, args);
  va_end(args);
}

void say_formatted_v(message_kind kind, int stream, const char* format, va_list args) {
  // A negative result prints nothing. A length of 300 is cut to 255, as the buffer's last byte is
  // left for the terminator.
  int length = format_text_v(line_buffer, sizeof line_buffer, format, args);
  if (length < 0) return;
  std::size_t n = static_cast<std::size_t>(length);
  if (n >= sizeof line_buffer) n = sizeof line_buffer - 1;
  platform_say({kind, stream, line_buffer, n});
}

}  // namespace korvane
