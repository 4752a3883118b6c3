// SPDX-License-Identifier: MIT
// The decimal readers against the host's strtod (a correctly rounding one on
// glibc), bit for bit, and the forms they must not read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "decimal.hpp"

namespace korvane {
namespace {

std::uint64_t bits_of(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Same bits as the host's reading (so -0.0 and 0.0 differ), or a message.
::testing::AssertionResult reads_as_strtod(const std::string& text) {
  double expected = std::strtod(text.c_str(), nullptr);
  double got = decimal_to_double(text.c_str());
  if (bits_of(got) == bits_of(expected)) return ::testing::AssertionSuccess();
  char message[128];
  std::snprintf(message, sizeof message, "got %.17g, strtod gives %.17g for ", got, expected);
  return ::testing::AssertionFailure() << message << "\"" << text.substr(0, 120) << "\" ("
                                       << text.size() << " chars)";
}

TEST(DecimalToDouble, AgreesWithStrtodOnTypedAndBoundaryValues) {
  const char* cases[] = {
      // what users type for a timeout
      "0", "1", "5", "0.5", "3599.5", "3599.6", "3600", "-1", "+2.25", "10.", ".25", "007",
      "   42", "\t\n\v\f\r 7", "1e3", "1E3", "2.5e-1", "-0", "-0.0", "0.1", "0.3", "123456.789",
      // the 64-bit range of the timeout's product
      "5.066e17", "5.0660e17", "506605418142061215", "9223372036854775807", "9223372036854775808",
      "9223372036854774784",
      // exactness where a plain multiply-by-ten loop rounds wrongly
      "9007199254740993", "9007199254740995", "9007199254740993.0000000000000001",
      "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308",
      "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
      "1e-323", "1e-324", "3e-324", "1.7976931348623157e308", "1.7976931348623158e308",
      "1.79769313486231580793728971405301e308", "1.7976931348623159e308", "1e308", "1e309",
      "-1e309", "1e400", "1e-400", "0e999999999999", "1e99999999999999999999",
      "1e-99999999999999999999", "0.000000000000000000000000000001e30", "123e-2", "7e22",
      "8.98846567431158e307", "1.448997445238699", "0.1e-306", "299792458e-316",
      // mantissas longer than 19 digits and than the kept digits
      "123456789012345678901234567890", "0.30000000000000000555111512312578270211815834045410156",
      "0.300000000000000011102230246251565404236316680908203125",
  };
  for (const char* text : cases) EXPECT_TRUE(reads_as_strtod(text));
}

// The most digits at the extremes of the magnitude range: the largest
// intermediate integers the reader builds.
TEST(DecimalToDouble, AgreesWithStrtodOnLongMantissasAtTheRangeEnds) {
  for (const char* exponent : {"e-1174", "e-1173", "e-1175", "e-541", "e-542", "e-540", "e-850"}) {
    for (char digit : {'1', '4', '9'}) {
      EXPECT_TRUE(reads_as_strtod(std::string(850, digit) + exponent));
      EXPECT_TRUE(reads_as_strtod("0." + std::string(330, '0') + std::string(850, digit)));
    }
  }
  EXPECT_TRUE(reads_as_strtod("1" + std::string(308, '0')));
  EXPECT_TRUE(reads_as_strtod("1" + std::string(309, '0')));
  EXPECT_TRUE(reads_as_strtod("17976931348623158" + std::string(292, '0')));
  EXPECT_TRUE(reads_as_strtod("17976931348623158" + std::string(292, '0') + "1"));
}

TEST(DecimalToDouble, ReadsOnlyUpToWhereADecimalNumberStops) {
  struct {
    const char* text;
    double value;
    int read;  // characters taken as the number
  } const cases[] = {
      {"", 0, 0},       {"abc", 0, 0},    {"-", 0, 0},      {"+", 0, 0},        {".", 0, 0},
      {"-.", 0, 0},     {".e5", 0, 0},    {"e5", 0, 0},     {" x1", 0, 0},      {"5x", 5, 1},
      {"1e", 1, 1},     {"1e+", 1, 1},    {"1e-x", 1, 1},   {"2E+2", 200, 4},   {"1.5.5", 1.5, 3},
      {"1,5", 1, 1},    {"- 1", 0, 0},    {"+-1", 0, 0},    {"1 e2", 1, 1},     {"3e2.5", 300, 3},
      {" -2.5e1s", -25, 7},
      // forms a modern strtod takes but atof of old did not
      {"0x10", 0, 1},   {"0X1p4", 0, 1},  {"inf", 0, 0},    {"INFINITY", 0, 0}, {"nan", 0, 0},
      {"-nan(1)", 0, 0}, {"0x", 0, 1},    {"1e0x5", 1, 3},
  };
  for (const auto& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(c.value, decimal_to_double(c.text, &end)) << '"' << c.text << '"';
    EXPECT_EQ(c.read, end - c.text) << '"' << c.text << '"';
  }
  EXPECT_TRUE(std::signbit(decimal_to_double("-0x10")));  // the "-0" of it
  EXPECT_EQ(HUGE_VAL, decimal_to_double("1e400"));
  EXPECT_EQ(-HUGE_VAL, decimal_to_double("-1e400"));
}

// Midpoints between neighbouring doubles are where rounding goes wrong: the
// exact midpoint (to even), and the midpoint with a non-zero digit so far
// out that it lies beyond the digits the reader keeps (must round up), or
// just under it.
TEST(DecimalToDouble, RoundsMidpointsLikeStrtod) {
  std::mt19937_64 random(20240601);
  char buffer[1200];
  for (int i = 0; i < 400; ++i) {
    double a;
    if (i % 4 == 0) {
      a = std::ldexp(static_cast<double>(random() % 4096), -1074);  // subnormals
    } else {
      std::uint64_t b = random() % 0x7FEFFFFFFFFFFFFFull;
      std::memcpy(&a, &b, sizeof a);
    }
    double next = std::nextafter(a, HUGE_VAL);
    long double mid = (static_cast<long double>(a) + next) / 2;  // exact in 64 bits
    std::snprintf(buffer, sizeof buffer, "%.780Le", mid);
    std::string exact = buffer;
    std::size_t e = exact.find('e');
    std::string mantissa = exact.substr(0, e);
    std::string exponent = exact.substr(e);
    EXPECT_TRUE(reads_as_strtod(exact));
    EXPECT_TRUE(reads_as_strtod(mantissa + std::string(60, '0') + "1" + exponent));
    std::string below = mantissa;
    std::size_t last = below.find_last_not_of('0');
    if (below[last] != '.') {
      --below[last];  // drops the value under the midpoint
      EXPECT_TRUE(reads_as_strtod(below + std::string(40, '9') + exponent));
    }
  }
}

TEST(DecimalToDouble, AgreesWithStrtodOnRandomDecimals) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    if (random() % 5 == 0) text += "-";
    int digits = 1 + static_cast<int>(random() % (i % 10 == 0 ? 40 : 20));
    int point = static_cast<int>(random() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    if (random() % 2 == 0) text += "e" + std::to_string(static_cast<int>(random() % 660) - 340);
    ASSERT_TRUE(reads_as_strtod(text));
  }
}

TEST(DecimalToInt16, ReadsLikeAtoiWithinTheSixteenBitRange) {
  struct {
    const char* text;
    int value;
    bool fits;
    int read;  // characters taken as the number
  } const cases[] = {
      {"2005", 2005, true, 4},     {"  +2005x", 2005, true, 7}, {"-12", -12, true, 3},
      {"", 0, true, 0},            {"abc", 0, true, 0},         {"-", 0, true, 0},
      {"0x7D5", 0, true, 1},       {"2e3", 2, true, 1},         {" \t2099", 2099, true, 6},
      {"32767", 32767, true, 5},   {"32768", 0, false, 5},      {"-32768", -32768, true, 6},
      {"-32769", 0, false, 6},     {"67536", 0, false, 5},      {"-63536", 0, false, 6},
      {"000000000000000002005", 2005, true, 21},
      {"99999999999999999999999", 0, false, 23},
  };
  for (const auto& c : cases) {
    bool fits = !c.fits;
    const char* end = nullptr;
    EXPECT_EQ(c.value, decimal_to_int16(c.text, &fits, &end)) << '"' << c.text << '"';
    EXPECT_EQ(c.fits, fits) << '"' << c.text << '"';
    EXPECT_EQ(c.read, end - c.text) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace korvane
