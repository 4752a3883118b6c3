#include "decimal.hpp"

#include <cstdlib>

namespace korvane {

double decimal_to_double(const char* text) { return std::atof(text); }

int decimal_to_int16(const char* text, bool* fits) {
  long v = std::strtol(text, nullptr, 10);
  *fits = v >= -32768 && v <= 32767;
  return *fits ? static_cast<int>(v) : 0;
}

}  // namespace korvane
