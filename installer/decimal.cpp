// SPDX-License-Identifier: MIT
#include "decimal.hpp"

#include <cstdint>
#include <limits>

namespace korvane {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The conversion is exact: the decimal value is held as a ratio of two big
// integers and divided down to 53 bits, so the result does not depend on how
// the machine evaluates floating point (the x87 of the DOS build rounds
// twice where the host rounds once).

// Significant digits kept. Digits beyond them only tell whether the value
// lies above the kept ones: no rounding midpoint between two doubles needs
// more than 768 significant digits, so it can never fall between the kept
// value and the next one on this grid.
constexpr int MAX_DIGITS = 800;

// Decimal magnitudes outside these bounds are an infinity or a zero outright
// (a value below 1e-325 is less than half the smallest subnormal).
constexpr std::int32_t MAX_MAGNITUDE = 310;
constexpr std::int32_t MIN_MAGNITUDE = -324;

// Up to 10^1124 (800 digits below 1e-324) shifted by 54 bits: under 3800 bits.
constexpr int LIMBS = 128;

// An unsigned big integer: little-endian 32-bit limbs, the top one non-zero.
struct big {
  std::uint32_t limb[LIMBS];
  int size;
};

void big_trim(big& a) {
  while (a.size > 0 && a.limb[a.size - 1] == 0) --a.size;
}

void big_set(big& a, std::uint32_t value) {
  a.limb[0] = value;
  a.size = value != 0 ? 1 : 0;
}

void big_copy(big& to, const big& from) {
  to.size = from.size;
  for (int i = 0; i < from.size; ++i) to.limb[i] = from.limb[i];
}

// a = a * factor + addend
void big_mul_add(big& a, std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (int i = 0; i < a.size; ++i) {
    std::uint64_t t = static_cast<std::uint64_t>(a.limb[i]) * factor + carry;
    a.limb[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0 && a.size < LIMBS) a.limb[a.size++] = static_cast<std::uint32_t>(carry);
}

const std::uint32_t small_powers_of_ten[10] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};

void big_mul_pow10(big& a, std::int32_t exponent) {
  while (exponent > 0) {
    std::int32_t step = exponent < 9 ? exponent : 9;
    big_mul_add(a, small_powers_of_ten[step], 0);
    exponent -= step;
  }
}

void big_shift_left(big& a, std::int32_t bits) {
  if (a.size == 0 || bits <= 0) return;
  int words = static_cast<int>(bits / 32);
  int rem = static_cast<int>(bits % 32);
  int size = a.size + words + 1;
  if (size > LIMBS) size = LIMBS;
  for (int i = size - 1; i >= 0; --i) {
    int src = i - words;
    std::uint32_t hi = (src >= 0 && src < a.size) ? a.limb[src] : 0;
    std::uint32_t lo = (src >= 1 && src - 1 < a.size) ? a.limb[src - 1] : 0;
    a.limb[i] = rem == 0 ? hi : (hi << rem) | (lo >> (32 - rem));
  }
  a.size = size;
  big_trim(a);
}

void big_shift_right_1(big& a) {
  for (int i = 0; i < a.size; ++i) {
    std::uint32_t next = i + 1 < a.size ? a.limb[i + 1] : 0;
    a.limb[i] = (a.limb[i] >> 1) | (next << 31);
  }
  big_trim(a);
}

int big_compare(const big& a, const big& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (int i = a.size - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

// a = a - b, for a >= b
void big_subtract(big& a, const big& b) {
  std::uint64_t borrow = 0;
  for (int i = 0; i < a.size; ++i) {
    std::uint64_t subtrahend = (i < b.size ? b.limb[i] : 0) + borrow;
    std::uint64_t minuend = a.limb[i];
    a.limb[i] = static_cast<std::uint32_t>(minuend - subtrahend);
    borrow = minuend < subtrahend ? 1 : 0;
  }
  big_trim(a);
}

std::int32_t big_bit_length(const big& a) {
  if (a.size == 0) return 0;
  std::int32_t bits = static_cast<std::int32_t>(a.size - 1) * 32;
  for (std::uint32_t top = a.limb[a.size - 1]; top != 0; top >>= 1) ++bits;
  return bits;
}

// The double nearest to digits[0..count) * 10^exponent, ties to even; the
// digits (count >= 1, no leading or trailing zero) stand for a value a
// little above them when `above` is set.
double nearest_double(const std::uint8_t* digits, int count, std::int32_t exponent, bool above) {
  big numerator, denominator, step;

  big_set(numerator, 0);
  for (int i = 0; i < count;) {
    std::uint32_t chunk = 0;
    int n = 0;
    for (; n < 9 && i < count; ++n, ++i) chunk = chunk * 10 + digits[i];
    big_mul_add(numerator, small_powers_of_ten[n], chunk);
  }
  big_set(denominator, 1);
  if (exponent >= 0) {
    big_mul_pow10(numerator, exponent);
  } else {
    big_mul_pow10(denominator, -exponent);
  }

  // Scale by 2^-scale so that the quotient has 53 or 54 bits; never below
  // the subnormal grid.
  std::int32_t scale = big_bit_length(numerator) - big_bit_length(denominator) - 53;
  if (scale < -1074) scale = -1074;
  if (scale < 0) {
    big_shift_left(numerator, -scale);
  } else {
    big_shift_left(denominator, scale);
  }

  std::uint64_t quotient = 0;
  big_copy(step, denominator);
  big_shift_left(step, 53);
  for (int bit = 53; bit >= 0; --bit) {
    if (big_compare(numerator, step) >= 0) {
      big_subtract(numerator, step);
      quotient |= std::uint64_t{1} << bit;
    }
    if (bit > 0) big_shift_right_1(step);
  }
  // numerator now holds the remainder.

  bool round_up;
  if ((quotient >> 53) != 0) {
    bool half = (quotient & 1) != 0;
    bool rest = numerator.size != 0 || above;
    quotient >>= 1;
    ++scale;
    round_up = half && (rest || (quotient & 1) != 0);
  } else {
    big_shift_left(numerator, 1);
    int c = big_compare(numerator, denominator);
    round_up = c > 0 || (c == 0 && (above || (quotient & 1) != 0));
  }
  if (round_up) {
    ++quotient;
    if (quotient == std::uint64_t{1} << 53) {
      quotient >>= 1;
      ++scale;
    }
  }
  if (quotient >= (std::uint64_t{1} << 52) && scale > 1023 - 52) {
    return std::numeric_limits<double>::infinity();
  }

  // quotient * 2^scale is a double, so every step of this is exact.
  double result = static_cast<double>(static_cast<std::int64_t>(quotient));
  for (; scale > 0; --scale) result *= 2.0;
  for (; scale < 0; ++scale) result *= 0.5;
  return result;
}

// Leading white space and an optional sign, as both readers take them.
const char* skip_space_and_sign(const char* p, bool* negative) {
  while (is_space(*p)) ++p;
  if (*p == '+' || *p == '-') {
    *negative = *p == '-';
    ++p;
  }
  return p;
}

}  // namespace

double decimal_to_double(const char* text, const char** end) {
  const char* unused_end = nullptr;
  if (end == nullptr) end = &unused_end;
  *end = text;
  bool negative = false;
  const char* p = skip_space_and_sign(text, &negative);

  std::uint8_t digits[MAX_DIGITS];
  int count = 0;           // significant digits kept
  bool above = false;      // a non-zero digit was dropped
  bool any_digit = false;
  std::int32_t shift = 0;  // value = digits * 10^(shift + exponent)

  for (; is_digit(*p); ++p) {
    any_digit = true;
    if (count == 0 && *p == '0') continue;
    if (count < MAX_DIGITS) {
      digits[count++] = static_cast<std::uint8_t>(*p - '0');
    } else {
      above = above || *p != '0';
      ++shift;
    }
  }
  if (*p == '.' && (any_digit || is_digit(p[1]))) {
    for (++p; is_digit(*p); ++p) {
      any_digit = true;
      if (count == 0 && *p == '0') {
        --shift;
      } else if (count < MAX_DIGITS) {
        digits[count++] = static_cast<std::uint8_t>(*p - '0');
        --shift;
      } else {
        above = above || *p != '0';
      }
    }
  }
  if (!any_digit) return 0.0;
  *end = p;

  std::int32_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (*q == '+' || *q == '-') {
      exponent_negative = *q == '-';
      ++q;
    }
    if (is_digit(*q)) *end = q;  // an exponent without digits is not read
    // Saturates far beyond any magnitude that still gives a finite non-zero.
    for (; is_digit(*q); ++q) {
      if (exponent < 100000000) exponent = exponent * 10 + (*q - '0');
      *end = q + 1;
    }
    if (exponent_negative) exponent = -exponent;
  }

  while (count > 0 && digits[count - 1] == 0) {
    --count;
    ++shift;
  }
  double zero = negative ? -0.0 : 0.0;
  if (count == 0) return zero;

  std::int64_t power = static_cast<std::int64_t>(shift) + exponent;
  std::int64_t magnitude = power + count;  // value lies in [10^(magnitude-1), 10^magnitude)
  if (magnitude > MAX_MAGNITUDE) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (magnitude < MIN_MAGNITUDE) return zero;

  double value = nearest_double(digits, count, static_cast<std::int32_t>(power), above);
  return negative ? -value : value;
}

int decimal_to_int16(const char* text, bool* fits, const char** end) {
  bool negative = false;
  const char* p = skip_space_and_sign(text, &negative);
  // Held just past the 16-bit range, so it cannot overflow however long.
  std::int32_t value = 0;
  const char* first_digit = p;
  for (; is_digit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > 32769) value = 32769;
  }
  if (end != nullptr) *end = p != first_digit ? p : text;
  *fits = negative ? value <= 32768 : value <= 32767;
  if (!*fits) return 0;
  return static_cast<int>(negative ? -value : value);
}

}  // namespace korvane
