// SPDX-License-Identifier: MIT
// The assembled template against the record's constants and the documented
// default configuration.
#include <gtest/gtest.h>

#include <cstring>

#include "menu_sector.hpp"

namespace korvane {
namespace {

// These tests read the built-in menu sector as raw bytes and through the field helpers, so a shift
// in the layout shows up in either view. They cover the configuration fields, the entries, the
// zero stretch before the signature and the byte runs expected in the code area. The last test
// checks the order-word helpers on fixed words, without the sector.
TEST(MenuTemplate, ConfigurationAreaHoldsTheDocumentedDefaults) {
  const std::uint8_t expected_head[] = {
      0x20, 0x20, 0x1F, 0x0D, 0x0A, 0x00,        // default_slot, header_tail
      0x20, 0x20, 0x30, 0x2E, 0x20, 0x00,        // item_prefix
      'K',  '2',  0xFF, 0x01, 0x00, 0x00,        // magic, y2k, timeout
      0xBC, 0x03, 0xC4, 0x03, 0xCC, 0x03, 0xD4, 0x03, 0x00, 0x00};  // boot_order
  // Ties the list to the distance between the two offsets, so the comparison covers the area up to
  // the first entry without a gap.
  static_assert(sizeof expected_head == ENTRIES - CONFIG_AREA);
  EXPECT_EQ(0, std::memcmp(menu_template_image + CONFIG_AREA, expected_head, sizeof expected_head));

  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
    const std::uint8_t* e = menu_template_image + entry_offset(i);
    // The bytes not listed are zero, so the comparison also checks the padding behind CR LF.
    const std::uint8_t name[ENTRY_NAME_SIZE] = {0x0D, 0x0A};
    EXPECT_EQ(0, std::memcmp(e + ENTRY_NAME, name, sizeof name)) << "entry " << i;
    EXPECT_EQ(0x00, e[ENTRY_HIDE_MASK]);
    EXPECT_EQ(0x80, e[ENTRY_BOOT_DRIVE]);
    EXPECT_EQ(0x00, e[ENTRY_SAVED_TYPE]);
  }
  // The range runs through the partition table, so the template itself describes no partitions.
  for (std::size_t off = DISK_ID; off < BOOT_SIGNATURE; ++off) {
    EXPECT_EQ(0, menu_template_image[off]) << "offset " << off;
  }
  EXPECT_EQ(0x55, menu_template_image[BOOT_SIGNATURE]);
  EXPECT_EQ(0xAA, menu_template_image[BOOT_SIGNATURE + 1]);
}

TEST(MenuTemplate, FieldAccessorsReadTheTemplate) {
  EXPECT_EQ(' ', menu_template_image[DEFAULT_SLOT]);
  EXPECT_EQ('0', menu_template_image[MENU_NUMBER]);
  EXPECT_EQ(0, get_le16(menu_template_image + TIMEOUT_TICKS));
  for (unsigned p = 1; p <= 4; ++p) {
    // Partitions count from 1 but words from 0, hence p - 1.
    std::uint16_t w = get_le16(menu_template_image + order_word_offset(p - 1));
    EXPECT_EQ(order_word(p, false), w);
    EXPECT_EQ(p - 1, order_partition_index(w));
    EXPECT_FALSE(order_shown(w));
  }
  EXPECT_TRUE(order_ends_list(get_le16(menu_template_image + order_word_offset(4))));
}

TEST(MenuTemplate, CodeAreaHoldsMessagesAndKeyTable) {
  const std::uint8_t keys[] = {0x1C, 0x01, 0x0B, 0x52, 0x39, 0x3E, 0x3D, 0x3C, 0x3B,
                               0x05, 0x04, 0x03, 0x02, 0x4B, 0x51, 0x50, 0x4F};
  const std::uint8_t* code = menu_template_image;
  const std::uint8_t* end = code + CODE_AREA_SIZE;
  auto contains = [&](const void* what, std::size_t n) {
    // The bound keeps a match wholly inside the code area, so bytes of the configuration behind it
    // cannot complete one.
    for (const std::uint8_t* p = code; p + n <= end; ++p)
      if (std::memcmp(p, what, n) == 0) return true;
    return false;
  };
  // Length 3 includes the literal's ending zero, so the text must be zero-terminated in the sector
  // too.
  EXPECT_TRUE(contains("Rd", 3));
  EXPECT_TRUE(contains("!x", 3));
  EXPECT_TRUE(contains(keys, sizeof keys));
}

TEST(OrderWord, EncodingAndDecodingFollowTheRecord) {
  struct {
    std::uint16_t word;
    std::uint16_t index;
    bool shown, ends;
  } const cases[] = {
      {0x03BC, 0, false, false}, {0x83C4, 1, true, false}, {0x03CC, 2, false, false},
      {0x83D4, 3, true, false},  {0x0000, 0x0F88, false, true}, {0x8000, 0x0F88, true, true},
  };
  // For 0x83D4, the distance from 0x03BC without the top bit is 0x18, and 0x18 / 8 is index 3. A
  // zero word wraps below the base to 0x0F88, far outside the four entries, so callers must test
  // for the end of the list before using the index.
  for (auto c : cases) {
    EXPECT_EQ(c.index, order_partition_index(c.word)) << std::hex << c.word;
    EXPECT_EQ(c.shown, order_shown(c.word)) << std::hex << c.word;
    EXPECT_EQ(c.ends, order_ends_list(c.word)) << std::hex << c.word;
  }
  // The two words differ only in the shown bit, which does not count when partitions are compared.
  EXPECT_TRUE(same_partition(0x03BC, 0x83BC));
  EXPECT_FALSE(same_partition(0x03BC, 0x03C4));
}

}  // namespace
}  // namespace korvane
