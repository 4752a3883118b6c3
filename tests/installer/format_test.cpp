// SPDX-License-Identifier: MIT
// format_text against the host's snprintf: the same bytes and the same
// returned length for every format and value in the tables.
#include "format.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using korvane::format_text;

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// Table tests pair each format with each value and pass both to this helper, which formats them
// twice, once through format_text and once through the C library, and compares results. The two
// sweeps with thousands of values call both formatters directly and stop at the first mismatch,
// comparing text only. The capacity test has no reference call: it uses literal expectations,
// because there the bytes left untouched matter too.
template <typename... T>
void expect_like_snprintf(const char* format, T... values) {
  // Each set of argument types gets its own static pair. 4096 bytes hold the longest output here,
  // 1102 characters for "%.1100f", so no comparison is made on cut text.
  static char ours[4096], theirs[4096];
  int n_ours = format_text(ours, sizeof ours, format, values...);
  int n_theirs = std::snprintf(theirs, sizeof theirs, format, values...);
  EXPECT_EQ(n_ours, n_theirs) << "format \"" << format << "\"";
  EXPECT_STREQ(ours, theirs) << "format \"" << format << "\"";
}

TEST(FormatText, SignedIntegers) {
  // Flags interact: a precision cancels the 0 flag, so 7 in "[%08.3d]" gives "[     007]", and
  // precision 0 prints no digits for the value 0.
  const char* formats[] = {"%i", "%d", "[%5d]", "[%-5d]", "[%05d]", "[%.3d]", "[%8.3d]",
                           "[%-8.3d]", "[%08.3d]", "[%.0d]", "[%3.0d]", "[%-05d]", "[%1d]",
                           "%i  %i", "[%*d]", "[%-*d]"};
  // INT_MIN has no positive counterpart in int, so its digits cannot come from a plain negation.
  const int values[] = {0, 1, -1, 7, -42, 1234, -98765, INT_MAX, INT_MIN};
  for (const char* f : formats) {
    for (int v : values) {
      // A '*' takes its width from an int ahead of the value; -7 means left-justified in 7
      // columns.
      if (std::strchr(f, '*') != nullptr) {
        expect_like_snprintf(f, 7, v);
        expect_like_snprintf(f, -7, v);
      } else if (std::strstr(f, "%i  %i") != nullptr) {
        // Dividing before negating keeps INT_MIN in range; two different values also show that
        // arguments are taken in order.
        expect_like_snprintf(f, v, -(v / 3));
      } else {
        expect_like_snprintf(f, v);
      }
    }
  }
  // The low 32 bits of -4294967296 are all zero, so a conversion that dropped the upper half would
  // print 0.
  const long long wide[] = {0, -1, LLONG_MAX, LLONG_MIN, 10000000000LL, -4294967296LL};
  for (long long v : wide) {
    expect_like_snprintf("[%lld]", v);
    expect_like_snprintf("[%25lli]", v);
    expect_like_snprintf("[%-22.20lld]", v);
  }
  for (long v : {0L, -5L, LONG_MAX, LONG_MIN}) expect_like_snprintf("[%ld|%08li]", v, v);
  // The length modifiers narrow the value: 70000 - 65536 prints 4464, and 300 - 256 prints 44.
  expect_like_snprintf("[%hd|%hhd]", 70000, 300);
}

TEST(FormatText, UnsignedAndHexadecimal) {
  const char* formats[] = {"%u", "%x", "%X", "[%2X]", "0x%2X", "[%02X]", "[%-4X]", "[%.4x]",
                           "[%8.3X]", "[%.0u]", "[%010u]", "[%-10x]"};
  const unsigned values[] = {0, 1, 9, 10, 15, 16, 0x80, 0xAB, 0xFF, 0xABCD, 1000000, UINT_MAX};
  for (const char* f : formats) {
    for (unsigned v : values) expect_like_snprintf(f, v);
  }
  // 4294967295 >> 11 is 2097151, the largest 32-bit sector count in Mb; its seven digits exactly
  // fill "%7lu".
  const unsigned long longs[] = {0UL, 1UL, 2047UL, 4294967295UL >> 11, 4294967295UL, ULONG_MAX};
  for (unsigned long v : longs) {
    expect_like_snprintf("%7luMb  ", v);
    expect_like_snprintf("[%lu|%lx|%lX|%-12lu]", v, v, v, v);
  }
  for (unsigned long long v : {0ULL, ULLONG_MAX, 0x123456789ABCDEFULL, 18446744073709551615ULL / 7}) {
    expect_like_snprintf("[%llu|%llx|%024llX|%.22llu]", v, v, v, v);
  }
  expect_like_snprintf("[%zu|%5zx]", std::size_t{12345}, std::size_t{0xBEEF});
  expect_like_snprintf("[%hu|%hhx|%hhX]", 70000u, 0x1FFu, 0x2ABu);
}

TEST(FormatText, TextCharactersAndPercent) {
  const char* formats[] = {"%s", "[%10s]", "[%-10s]", "[%.3s]", "[%10.3s]", "[%-6.2s]",
                           "[%.0s]", "[%17s]", "[%3s]", "[%-*s]", "[%.*s]"};
  const char* texts[] = {"", "A", "DOS", "LINUX\r\n", "Unknown (0x4E)", "a much longer text than any field"};
  for (const char* f : formats) {
    for (const char* t : texts) {
      if (std::strchr(f, '*') != nullptr) {
        // For "[%.*s]" the argument is a precision: 5 cuts "LINUX\r\n" to "LINUX", while -5 counts
        // as no precision and prints the whole text.
        expect_like_snprintf(f, 5, t);
        expect_like_snprintf(f, -5, t);
      } else {
        expect_like_snprintf(f, t);
      }
    }
  }
  for (int c : {int{'A'}, int{' '}, int{'\n'}, 0xE9}) {
    expect_like_snprintf("[%c]", c);
    expect_like_snprintf("[%3c|%-3c]", c, c);
  }
  expect_like_snprintf("100%% [%5%] %%%s%%", "x");
  expect_like_snprintf("no conversions at all\n");
  expect_like_snprintf("%i  %17s   0x%2X", 3, "FAT16 >= 32M", 0x80u);
  expect_like_snprintf("Y2K fix is enabled; current year is 20%02i and current month is %i.\n", 5, 12);
}

TEST(FormatText, FixedPointMatchesExactDecimalRounding) {
  const char* formats[] = {"%f", "%.1f", "%.0f", "%.2f", "[%10.3f]", "[%-10.2f]", "[%010.2f]",
                           "[%-010.1f]", "%.15f", "%.20f", "[%3.1f]", "%.60f", "%F", "[%*.*f]"};
  // Exact ties go to the even digit, so "%.0f" turns 2.5 into 2. 0.35 is stored slightly below its
  // decimal value and gives 0.3 with "%.1f"; 9.96 carries into a new digit, 10.0.
  const double values[] = {0.0,
                           -0.0,
                           0.5,
                           1.5,
                           2.5,
                           -2.5,
                           0.05,
                           0.25,
                           0.35,
                           0.125,
                           9.96,
                           99.95,
                           999.9999999,
                           -3.14159265358979,
                           1.0 / 3.0,
                           123456789.987654321,
                           4503599627370495.5,
                           9007199254740993.0,
                           1e22,
                           1e23,
                           -1.7976931348623157e308,
                           DBL_MAX,
                           DBL_MIN,
                           4.9e-324,
                           1e-310,
                           3599.9,
                           65535 / 18.2064819336,
                           HUGE_VAL,
                           -HUGE_VAL,
                           std::nan(""),
                           -std::nan("")};
  for (const char* f : formats) {
    for (double v : values) {
      if (std::strchr(f, '*') != nullptr) {
        expect_like_snprintf(f, 12, 4, v);
      } else {
        expect_like_snprintf(f, v);
      }
    }
  }
  // This value is 2 to the power -1074, whose exact decimal expansion needs 1074 places, so no
  // digit is rounded away.
  expect_like_snprintf("%.1074f", 4.9e-324);
  expect_like_snprintf("%.1100f", 0.1);
  // The 0 flag does not apply to infinities, which are padded with spaces; %F prints in upper
  // case.
  expect_like_snprintf("[%08f|%-8f|%8.1F]", HUGE_VAL, -HUGE_VAL, std::nan(""));
}

// Every timeout the report can print: ticks 0-65535 in seconds, to a tenth.
TEST(FormatText, EveryTimeoutInSeconds) {
  char ours[64], theirs[64];
  for (unsigned ticks = 0; ticks <= 0xFFFF; ++ticks) {
    double seconds = ticks / 18.2064819336;
    format_text(ours, sizeof ours, "There is a timeout of %.1f seconds.\n", seconds);
    std::snprintf(theirs, sizeof theirs, "There is a timeout of %.1f seconds.\n", seconds);
    ASSERT_STREQ(ours, theirs) << "ticks " << ticks;
  }
}

// Random bit patterns and precisions, a fixed seed.
TEST(FormatText, RandomDoubles) {
  // The seed must not be zero: shifts and exclusive-ors would then yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  char ours[2048], theirs[2048];
  for (int i = 0; i < 20000; ++i) {
    // Every fourth turn keeps the raw bits, which may be a NaN, an infinity or a subnormal. The
    // others keep sign and fraction but get an exponent field of 0x3C0 to 0x43F, that is 2^-63 to
    // 2^64.
    std::uint64_t bits = next();
    // Mostly moderate magnitudes, where the rounding decisions are made.
    if (i % 4 != 0) bits = (bits & 0x800FFFFFFFFFFFFFULL) | ((0x3C0ULL + (next() % 0x080)) << 52);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    int precision = static_cast<int>(next() % 25);
    format_text(ours, sizeof ours, "%.*f", precision, v);
    std::snprintf(theirs, sizeof theirs, "%.*f", precision, v);
    ASSERT_STREQ(ours, theirs) << "bits " << std::hex << bits << std::dec << " precision " << precision;
  }
}

TEST(FormatText, CutsAtCapacityAndReturnsTheFullLength) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // The full text "abc-1234" has 8 characters; capacity 5 leaves room for four and the ending
  // zero.
  EXPECT_EQ(format_text(buffer, 5, "%s-%i", "abc", 1234), 8);
  EXPECT_STREQ(buffer, "abc-");
  EXPECT_EQ(buffer[5], 'x');

  std::memset(buffer, 'x', sizeof buffer);
  // With capacity 0 not even the ending zero may be written, yet the length of "1.000000" is still
  // returned.
  EXPECT_EQ(format_text(buffer, 0, "%f", 1.0), 8);
  EXPECT_EQ(buffer[0], 'x');

  EXPECT_EQ(format_text(buffer, 1, "%d", 5), 1);
  EXPECT_STREQ(buffer, "");

  EXPECT_EQ(format_text(buffer, sizeof buffer, "%7s", "a"), 7);
  EXPECT_STREQ(buffer, "      a");
}

}  // namespace
