// SPDX-License-Identifier: MIT
// The PC font as Unicode: the upper half against the C library's code page
// 437 converter, the glyphs that converter does not know (0x00-0x1F, 0x7F)
// by the font, and the UTF-8 appending at the edge of its buffer.
#include "pc_font.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace {

using korvane::append_pc_font_utf8;

std::string utf8_of(std::uint8_t byte) {
  char out[3];
  return {out, korvane::pc_font_utf8(byte, out)};
}

TEST(PcFont, PrintableBytesAsTheCodePage437Converter) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  // iconv_open's failure is (iconv_t)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter in this C library";
  for (unsigned b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;
    char in[1] = {static_cast<char>(b)}, out[8] = {};
    char* ip = in;
    char* op = out;
    std::size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(utf8_of(static_cast<std::uint8_t>(b)), std::string(out, op)) << "byte " << b;
  }
  iconv_close(cd);
}

TEST(PcFont, ControlBytesAreGlyphs) {
  const struct {
    std::uint8_t byte;
    const char* glyph;
  } cases[] = {{0x00, " "}, {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"},
               {0x0D, "\u266A"}, {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x7F, "\u2302"}};
  for (auto c : cases) EXPECT_EQ(utf8_of(c.byte), c.glyph) << int{c.byte};
  EXPECT_EQ(korvane::pc_font_code_point(0x1F), 0x25BC);
}

TEST(PcFont, AppendKeepsWholeCharactersAndTheNul) {
  char text[6];
  std::size_t used = 0;
  text[0] = '\0';
  used = append_pc_font_utf8(text, sizeof text, used, 'A');   // 1 byte
  used = append_pc_font_utf8(text, sizeof text, used, 0x1F);  // 3 bytes: 4 + NUL
  EXPECT_EQ(used, 4u);
  EXPECT_STREQ(text, "A\u25BC");
  used = append_pc_font_utf8(text, sizeof text, used, 0x82);  // 2 bytes do not fit with the NUL
  EXPECT_EQ(used, 4u);
  EXPECT_STREQ(text, "A\u25BC");
  used = append_pc_font_utf8(text, sizeof text, used, 'x');
  EXPECT_EQ(used, 5u);
  EXPECT_STREQ(text, "A\u25BCx");
  EXPECT_EQ(append_pc_font_utf8(text, sizeof text, used, 'y'), 5u);
}

}  // namespace
