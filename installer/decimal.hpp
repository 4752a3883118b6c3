// Decimal number reading as the standard atof and atoi do it, decimal forms
// only, the same on every platform.
#pragma once

namespace korvane {

// Leading white space, an optional sign, digits with an optional fraction
// and exponent; stops at the first character that does not fit. A text
// without a number gives 0; a number beyond the double range gives an
// infinity.
double decimal_to_double(const char* text);

// Leading white space, an optional sign, digits. Sets *fits to false when the
// value does not fit a 16-bit signed integer (the result is then 0).
int decimal_to_int16(const char* text, bool* fits);

}  // namespace korvane
