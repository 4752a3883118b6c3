// SPDX-License-Identifier: MIT
// The dry run's account of the fields a write would change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_sector.hpp"
#include "sector_diff.hpp"

namespace korvane {
namespace {

using bytes = std::vector<std::uint8_t>;

// Returns the text and, if asked, the number of changed fields. The buffer is large enough for the
// lists expected in full here; cutting is tested separately.
std::string describe(const bytes& before, const bytes& after, std::size_t* count = nullptr) {
  char text[1024];
  std::size_t n = describe_changes(before.data(), after.data(), text, sizeof text);
  if (count != nullptr) *count = n;
  return text;
}

// A field is given as one offset, or as first and last changed byte even if bytes between them are
// equal. Changing the low byte of order word 0 (0x16E) and the high byte of word 1 (0x171) gives
// 0x16E-0x171. Entries and partitions are numbered from 1, so entry_offset(1) appears as entry 2.
TEST(DescribeChanges, NamesEachChangedFieldWithItsFirstAndLastChangedByte) {
  const bytes menu(menu_template_image, menu_template_image + SECTOR_SIZE);
  bytes foreign(SECTOR_SIZE, 0);
  foreign[510] = 0x55;
  foreign[511] = 0xAA;
  struct {
    const char* what;
    std::vector<std::size_t> changed;  // offsets flipped in `after`
    bool after_is_menu;
    const char* expected;
    std::size_t fields;
  } const cases[] = {
      {"nothing", {}, true, "", 0},
      {"one setting", {DEFAULT_SLOT}, true, "default_slot 0x15C", 1},
      {"bytes of one field, first to last", {0x010, 0x100, 0x020}, true, "code area 0x010-0x100", 1},
      {"fields in the sector's order",
       {order_word_offset(1) + 1, DEFAULT_SLOT, order_word_offset(0)},
       true,
       "default_slot 0x15C, boot_order 0x16E-0x171",
       2},
      {"entries and partitions by number",
       {entry_offset(1) + 2, entry_offset(3) + ENTRY_SAVED_TYPE, partition_offset(2) + PART_SYSTEM_TYPE,
        partition_offset(0) + PART_BOOT_FLAG},
       true,
       "entry 2 name 0x18A, entry 4 saved_type 0x1B7, partition 1 boot_flag 0x1BE, "
       "partition 3 system_type 0x1E2",
       4},
      {"a standard record is named as one", {0x170, DISK_ID + 5, BOOT_SIGNATURE}, false,
       "boot code 0x170, disk_id 0x1BD, boot_signature 0x1FE", 3},
  };
  for (const auto& c : cases) {
    bytes before = c.after_is_menu ? menu : foreign;
    bytes after = before;
    for (std::size_t o : c.changed) after[o] ^= 0x01;
    // A start value that no case expects shows that the count is really set, also to 0 when
    // nothing differs.
    std::size_t count = 99;
    EXPECT_EQ(c.expected, describe(before, after, &count)) << c.what;
    EXPECT_EQ(c.fields, count) << c.what;
  }
}

TEST(DescribeChanges, AForeignSectorTakenOverIsNamedByTheMenusAreas) {
  bytes foreign(SECTOR_SIZE, 0x11);
  bytes menu(menu_template_image, menu_template_image + SECTOR_SIZE);
  for (std::size_t i = DISK_ID; i < SECTOR_SIZE; ++i) menu[i] = foreign[i];  // id and table kept
  // The loop above has copied the foreign signature along with the table, so the proper one is put
  // back and shows up as the fourth change.
  menu[BOOT_SIGNATURE] = 0x55;
  menu[BOOT_SIGNATURE + 1] = 0xAA;
  std::size_t count = 0;
  EXPECT_EQ("code area 0x000-0x15B, settings 0x15C-0x177, entries 1-4 0x178-0x1B7, boot_signature 0x1FE-0x1FF",
            describe(foreign, menu, &count));
  EXPECT_EQ(4u, count);
  // Once the menu is there, its fields are named one by one again.
  bytes edited = menu;
  // Both sides now carry the menu, so one flipped byte is reported by its entry and field, not as
  // the area of all entries.
  edited[entry_offset(1)] ^= 0x01;
  EXPECT_EQ("entry 2 name 0x188", describe(menu, edited));
}

TEST(DescribeChanges, ATextTooLongForItsBufferIsCutAndEnded) {
  bytes before(SECTOR_SIZE, 0);
  bytes after(SECTOR_SIZE, 0xFF);
  char text[16];
  // Sixteen bytes hold the 15 characters of "boot code 0x000" and the closing zero. The count
  // still covers the fields whose text was cut off: 1 + 1 + 24 + 1 = 27.
  std::size_t n = describe_changes(before.data(), after.data(), text, sizeof text);
  EXPECT_EQ("boot code 0x000", std::string(text));
  EXPECT_EQ(1u + 1u + 4u * 6u + 1u, n) << "boot code, disk_id, 4 x 6 partition fields, signature";
}

}  // namespace
}  // namespace korvane
