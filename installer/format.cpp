#include "format.hpp"

#include <cstdio>

namespace korvane {

int format_text_v(char* out, std::size_t capacity, const char* format, va_list args) {
  return std::vsnprintf(out, capacity, format, args);
}

int format_text(char* out, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_text_v(out, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace korvane
