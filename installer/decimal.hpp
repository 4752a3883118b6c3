// SPDX-License-Identifier: MIT
// Decimal number reading as the standard atof and atoi do it, decimal forms
// only, the same on every platform. No library calls: the same code runs in
// the freestanding DOS build.
#pragma once

namespace korvane {

// Leading white space, an optional sign, digits with an optional fraction
// and exponent; stops at the first character that does not fit. A text
// without a number gives 0; a number beyond the double range gives an
// infinity of its sign, one below the smallest subnormal gives a zero. The
// result is the double nearest to the decimal value (ties to even), as a
// correct strtod gives it. Hexadecimal, "inf" and "nan" forms are not
// numbers here: "0x10" reads as 0, "inf" as no number. When `end` is given
// it receives where the reading stopped (`text` itself without a number).
double decimal_to_double(const char* text, const char** end = nullptr);

// Leading white space, an optional sign, digits. Sets *fits to false when the
// value does not fit a 16-bit signed integer (the result is then 0). A text
// without digits gives 0 and fits. `end`, when given, as above.
int decimal_to_int16(const char* text, bool* fits, const char** end = nullptr);

}  // namespace korvane
