// SPDX-License-Identifier: MIT
// printf-style formatting without the C library, so that every build of the
// installer prints the same bytes. Floating point is converted exactly (the
// binary value's full decimal expansion, rounded half to even), as glibc does.
#include "format.hpp"

#include <cstdint>

namespace korvane {
namespace {

// Collects output; counts what does not fit.
struct sink {
  char* out;
  std::size_t capacity;
  std::size_t length;

  void put(char c) {
    if (length + 1 < capacity) out[length] = c;
    ++length;
  }
  void put(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(text[i]);
  }
  void repeat(char c, int n) {
    for (; n > 0; --n) put(c);
  }
};

struct field_format {
  bool left = false;   // '-': pad on the right
  bool zero = false;   // '0': pad numbers with zeros after the sign
  int width = 0;
  int precision = -1;  // -1: none given
};

// Pads `body` (after an optional sign character) to the field width.
// `zeros` allows zero fill between the sign and the body.
void emit_field(sink& s, const field_format& f, char sign, const char* body, std::size_t n, bool zeros) {
  int used = static_cast<int>(n) + (sign != 0 ? 1 : 0);
  int pad = f.width > used ? f.width - used : 0;
  if (!f.left && !(zeros && f.zero)) s.repeat(' ', pad);
  if (sign != 0) s.put(sign);
  if (!f.left && zeros && f.zero) s.repeat('0', pad);
  s.put(body, n);
  if (f.left) s.repeat(' ', pad);
}

// Integers: digits of the magnitude, the precision as the minimum number of
// digits (precision 0 and value 0 give no digits at all).
void emit_integer(sink& s, field_format f, bool negative, std::uint64_t magnitude, unsigned base, bool upper) {
  char digits[24 + 2];
  char* end = digits + sizeof digits;
  char* p = end;
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  if (base == 16) {
    for (; magnitude != 0; magnitude >>= 4) *--p = alphabet[magnitude & 0xF];
  } else {
    // 64-bit division only while the value needs it; the rest in 32 bits.
    for (; magnitude > 0xFFFFFFFFu; magnitude /= 10) *--p = static_cast<char>('0' + magnitude % 10);
    for (auto small = static_cast<std::uint32_t>(magnitude); small != 0; small /= 10) {
      *--p = static_cast<char>('0' + small % 10);
    }
  }
  int count = static_cast<int>(end - p);
  int wanted = f.precision < 0 ? 1 : f.precision;
  char sign = negative ? '-' : 0;
  if (f.precision >= 0) f.zero = false;

  // Leading zeros from the precision count into the field like digits.
  int leading = wanted > count ? wanted - count : 0;
  int used = count + leading + (sign != 0 ? 1 : 0);
  int pad = f.width > used ? f.width - used : 0;
  if (!f.left && !f.zero) s.repeat(' ', pad);
  if (sign != 0) s.put(sign);
  if (!f.left && f.zero) s.repeat('0', pad);
  s.repeat('0', leading);
  s.put(p, static_cast<std::size_t>(count));
  if (f.left) s.repeat(' ', pad);
}

// ---- exact decimal expansion of a double -------------------------------

// The integer part in base 10^9, least significant limb first. A double's
// integer part has at most 309 decimal digits.
constexpr std::uint32_t BILLION = 1000000000u;
constexpr int INT_LIMBS = 36;
std::uint32_t int_limbs[INT_LIMBS];
int int_count;

void int_double_add(unsigned bit) {
  std::uint32_t carry = bit;
  for (int i = 0; i < int_count; ++i) {
    std::uint32_t v = int_limbs[i] * 2 + carry;
    carry = v >= BILLION ? 1 : 0;
    int_limbs[i] = v - (carry != 0 ? BILLION : 0);
  }
  if (carry != 0 && int_count < INT_LIMBS) int_limbs[int_count++] = carry;
}

// The fraction as a binary number of `frac_bits` bits (value / 2^frac_bits),
// least significant 32-bit limb first; at most 1074 bits.
constexpr int FRAC_LIMBS = 34;
std::uint32_t frac_limbs[FRAC_LIMBS];
int frac_bits;

int frac_limb_count() { return (frac_bits + 31) / 32; }

// Multiplies the fraction by ten and returns the decimal digit that moves
// into the integer position.
unsigned frac_next_digit() {
  int n = frac_limb_count();
  std::uint32_t carry = 0;
  for (int i = 0; i < n; ++i) {
    std::uint64_t v = static_cast<std::uint64_t>(frac_limbs[i]) * 10 + carry;
    frac_limbs[i] = static_cast<std::uint32_t>(v);
    carry = static_cast<std::uint32_t>(v >> 32);
  }
  int top_bits = frac_bits % 32;
  if (top_bits == 0) return carry;
  std::uint32_t& top = frac_limbs[n - 1];
  unsigned digit = (top >> top_bits) | (carry << (32 - top_bits));
  top &= (std::uint32_t{1} << top_bits) - 1;
  return digit;
}

// Compares the remaining fraction with one half: -1 below, 0 equal, 1 above.
int frac_against_half() {
  if (frac_bits == 0) return -1;
  int half_bit = frac_bits - 1;
  int half_limb = half_bit / 32;
  std::uint32_t half_mask = std::uint32_t{1} << (half_bit % 32);
  bool lower = (frac_limbs[half_limb] & (half_mask - 1)) != 0;
  for (int i = 0; i < half_limb && !lower; ++i) lower = frac_limbs[i] != 0;
  if ((frac_limbs[half_limb] & half_mask) == 0) return -1;
  return lower ? 1 : 0;
}

bool frac_is_zero() {
  for (int i = 0, n = frac_limb_count(); i < n; ++i) {
    if (frac_limbs[i] != 0) return false;
  }
  return true;
}

// Digits of the integer part, the point and the fraction digits actually
// generated (later ones are zeros). One spare place in front takes a carry.
constexpr int MAX_FRAC_DIGITS = 1074;
char float_digits[1 + 9 * INT_LIMBS + 1 + MAX_FRAC_DIGITS];

void emit_float(sink& s, const field_format& f, double value, bool upper) {
  std::uint64_t bits = __builtin_bit_cast(std::uint64_t, value);
  char sign = (bits >> 63) != 0 ? '-' : 0;
  unsigned exponent = static_cast<unsigned>(bits >> 52) & 0x7FF;
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);

  if (exponent == 0x7FF) {
    const char* text = mantissa != 0 ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    emit_field(s, f, sign, text, 3, false);
    return;
  }
  // value = mantissa * 2^shift_left, or mantissa / 2^shift_right.
  int power = exponent == 0 ? -1074 : static_cast<int>(exponent) - 1075;
  if (exponent != 0) mantissa |= std::uint64_t{1} << 52;

  std::uint64_t whole = mantissa;
  frac_bits = 0;
  if (power < 0) {
    frac_bits = -power;
    whole = frac_bits >= 64 ? 0 : mantissa >> frac_bits;
    for (int i = 0; i < FRAC_LIMBS; ++i) frac_limbs[i] = 0;
    for (int i = 0; i < 2; ++i) {
      // The mantissa's bits below the point, never more than 53 of them.
      int bit_base = 32 * i;
      if (bit_base < frac_bits) {
        std::uint32_t limb = static_cast<std::uint32_t>(mantissa >> bit_base);
        int keep = frac_bits - bit_base;
        if (keep < 32) limb &= (std::uint32_t{1} << keep) - 1;
        frac_limbs[i] = limb;
      }
    }
  }

  int_count = 0;
  for (int bit = 63; bit >= 0; --bit) int_double_add(static_cast<unsigned>(whole >> bit) & 1);
  for (int i = 0; i < power; ++i) int_double_add(0);

  char* start = float_digits + 1;
  char* p = start;
  if (int_count == 0) {
    *p++ = '0';
  } else {
    for (int i = int_count - 1; i >= 0; --i) {
      std::uint32_t limb = int_limbs[i];
      char group[9];
      for (int d = 8; d >= 0; --d, limb /= 10) group[d] = static_cast<char>('0' + limb % 10);
      int from = 0;
      if (i == int_count - 1) {
        while (from < 8 && group[from] == '0') ++from;
      }
      for (int d = from; d < 9; ++d) *p++ = group[d];
    }
  }

  int precision = f.precision < 0 ? 6 : f.precision;
  char* point = p;
  if (precision > 0) *p++ = '.';
  int generated = 0;
  while (generated < precision && generated < MAX_FRAC_DIGITS && !frac_is_zero()) {
    *p++ = static_cast<char>('0' + frac_next_digit());
    ++generated;
  }
  // Round half to even on what is left of the fraction.
  int against = frac_against_half();
  char last = generated > 0 ? p[-1] : point[-1];
  if (against > 0 || (against == 0 && ((last - '0') & 1) != 0)) {
    char* q = p - 1;
    for (;; --q) {
      if (q < start) {
        *q = '1';
        start = q;
        break;
      }
      if (*q == '.') continue;
      if (*q != '9') {
        ++*q;
        break;
      }
      *q = '0';
    }
  }
  int trailing = precision - generated;

  int used = static_cast<int>(p - start) + trailing + (sign != 0 ? 1 : 0);
  int pad = f.width > used ? f.width - used : 0;
  if (!f.left && !f.zero) s.repeat(' ', pad);
  if (sign != 0) s.put(sign);
  if (!f.left && f.zero) s.repeat('0', pad);
  s.put(start, static_cast<std::size_t>(p - start));
  s.repeat('0', trailing);
  if (f.left) s.repeat(' ', pad);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int read_number(const char*& p) {
  int n = 0;
  for (; is_digit(*p); ++p) {
    if (n < 100000) n = n * 10 + (*p - '0');
  }
  return n;
}

}  // namespace

int format_text_v(char* out, std::size_t capacity, const char* format, va_list args) {
  sink s{out, capacity, 0};
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      s.put(*p++);
      continue;
    }
    const char* directive = p++;
    field_format f;
    for (;; ++p) {
      if (*p == '-') {
        f.left = true;
      } else if (*p == '0') {
        f.zero = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      ++p;
      f.width = va_arg(args, int);
      if (f.width < 0) {
        f.left = true;
        f.width = -f.width;
      }
    } else {
      f.width = read_number(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        f.precision = va_arg(args, int);
        if (f.precision < 0) f.precision = -1;
      } else {
        f.precision = read_number(p);
      }
    }
    if (f.left) f.zero = false;

    // Length: h and hh narrow, l and ll widen, z is size_t.
    int longs = 0, shorts = 0;
    bool size = false;
    for (;; ++p) {
      if (*p == 'l') {
        ++longs;
      } else if (*p == 'h') {
        ++shorts;
      } else if (*p == 'z') {
        size = true;
      } else {
        break;
      }
    }

    char conversion = *p;
    if (conversion != '\0') ++p;
    switch (conversion) {
      case 'd':
      case 'i': {
        long long v;
        if (longs >= 2) {
          v = va_arg(args, long long);
        } else if (longs == 1) {
          v = va_arg(args, long);
        } else if (size) {
          v = static_cast<long long>(va_arg(args, std::size_t));
        } else {
          int i = va_arg(args, int);
          if (shorts == 1) i = static_cast<short>(i);
          if (shorts >= 2) i = static_cast<signed char>(i);  // NOLINT(bugprone-signed-char-misuse,cert-str34-c): %hhd sign-extends
          v = i;
        }
        std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        emit_integer(s, f, v < 0, magnitude, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        std::uint64_t v;
        if (longs >= 2) {
          v = va_arg(args, unsigned long long);
        } else if (longs == 1) {
          v = va_arg(args, unsigned long);
        } else if (size) {
          v = va_arg(args, std::size_t);
        } else {
          unsigned u = va_arg(args, unsigned);
          if (shorts == 1) u = static_cast<unsigned short>(u);
          if (shorts >= 2) u = static_cast<unsigned char>(u);
          v = u;
        }
        emit_integer(s, f, false, v, conversion == 'u' ? 10 : 16, conversion == 'X');
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        emit_field(s, f, 0, &c, 1, false);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        std::size_t n = 0;
        while (text[n] != '\0' && (f.precision < 0 || n < static_cast<std::size_t>(f.precision))) ++n;
        emit_field(s, f, 0, text, n, false);
        break;
      }
      case 'f':
      case 'F':
        emit_float(s, f, va_arg(args, double), conversion == 'F');
        break;
      case '%':
        s.put('%');
        break;
      default:
        // Not a conversion of ours: the directive stands as written.
        s.put(directive, static_cast<std::size_t>(p - directive));
        break;
    }
  }
  if (capacity > 0) out[s.length < capacity ? s.length : capacity - 1] = '\0';
  return static_cast<int>(s.length);
}

int format_text(char* out, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_text_v(out, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace korvane
