// SPDX-License-Identifier: MIT
// Uninstall, rescan and restore as edits of a sector in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sector_edits.hpp"
#include "standard_mbr.hpp"

namespace korvane {
namespace {

using bytes = std::vector<std::uint8_t>;

// Drives the sector edits on plain 512-byte vectors, so no disk is opened. Each test builds a
// sector with menu_with(), standard_code() or foreign_backup(), alters single bytes, runs one edit
// and compares the result byte for byte. Uninstall and restore write to a separate output buffer,
// while rescan edits the sector in place and lists its changes in an array. The tests share no
// state, but they rely on the builders agreeing on disk id, starts and sizes. Partitions are
// numbered from 1 in results and from 0 in offsets and mask bits.
struct part_row {
  std::uint8_t flag, type, saved;
};

// A menu sector from the template with a disk id, the given partitions
// (start and size filled in so the table is not all zeros) and saved types.
bytes menu_with(std::initializer_list<part_row> rows) {
  // Starting from the template gives the sector the menu's code and signature; entries without a
  // row keep the template's contents.
  bytes s(menu_template_image, menu_template_image + SECTOR_SIZE);
  for (std::size_t i = 0; i < DISK_ID_SIZE; ++i) s[DISK_ID + i] = static_cast<std::uint8_t>(0xD0 + i);
  std::size_t i = 0;
  for (const part_row& r : rows) {
    std::uint8_t* p = &s[partition_offset(i)];
    p[PART_BOOT_FLAG] = r.flag;
    p[PART_SYSTEM_TYPE] = r.type;
    // Row 0 starts at 2048, row 1 at 4096 and so on, the same values foreign_backup() uses, so
    // tables built by both can compare equal. A nonzero extent also matters to rescan, which reads
    // type 0x10 differently when start and size are 0.
    set_le32(p + PART_START_LBA, static_cast<std::uint32_t>(2048 * (i + 1)));
    set_le32(p + PART_SECTOR_COUNT, 2048);
    s[entry_offset(i) + ENTRY_SAVED_TYPE] = r.saved;
    ++i;
  }
  return s;
}

// Takes the partition number from 1 to 4; 0 would wrap the unsigned subtraction and index outside
// the sector.
std::uint8_t type_of(const bytes& s, unsigned p) { return s[partition_offset(p - 1) + PART_SYSTEM_TYPE]; }
std::uint8_t flag_of(const bytes& s, unsigned p) { return s[partition_offset(p - 1) + PART_BOOT_FLAG]; }

// Fills the boot order from its first word on. Words beyond the list keep what the template had,
// so a test that depends on them has to pass them too.
void show(bytes& s, std::initializer_list<std::uint16_t> words) {
  std::size_t i = 0;
  for (std::uint16_t w : words) set_order_word(s.data(), i++, w);
}

// A code area that is neither the menu's nor zeros, to see where it lands.
bytes standard_code() {
  bytes s(SECTOR_SIZE, 0);
  // The step 7 is odd, so 256 consecutive bytes are all different, and a copy that landed a few
  // bytes off would fail the comparison.
  for (std::size_t i = 0; i < STANDARD_CODE_SIZE; ++i) s[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return s;
}

TEST(Uninstall, PutsTheStandardCodeInFrontOfTheDisksOwnBytesAndUnhides) {
  // Partition 1 is hidden by adding 0x10 (0x0C to 0x1C) and partition 3 by the plain 0x10 that
  // stands for saved types of 0x10 and up. Partition 4 looks like 0x83 + 0x10, but the menu does
  // not hide that way, so its 0x93 has to survive.
  bytes menu = menu_with({{0x00, 0x1C, 0x0C}, {0x80, 0x07, 0x07}, {0x00, 0x10, 0x83}, {0x00, 0x93, 0x83}});
  bytes code = standard_code();
  // The filler 0xEE makes a byte that the edit failed to write show up in the comparisons.
  bytes out(SECTOR_SIZE, 0xEE);
  uninstall_result r = uninstall_sector(menu.data(), code.data(), out.data());

  EXPECT_EQ(0, std::memcmp(out.data(), code.data(), STANDARD_CODE_SIZE));
  // The tail is a vector of its own that begins at DISK_ID, which is why sector offsets into it
  // have DISK_ID subtracted.
  bytes expected_tail(menu.begin() + DISK_ID, menu.end());
  expected_tail[partition_offset(0) + PART_SYSTEM_TYPE - DISK_ID] = 0x0C;
  expected_tail[partition_offset(2) + PART_SYSTEM_TYPE - DISK_ID] = 0x83;
  EXPECT_EQ(expected_tail, bytes(out.begin() + DISK_ID, out.end()))
      << "disk id, table (only the hidden types back) and signature kept";
  // Bit 0 stands for partition 1, so 0b0101 names partitions 1 and 3, the two types put back
  // above.
  EXPECT_EQ(0b0101, r.unhidden);
  EXPECT_EQ(0, r.activated);
  EXPECT_FALSE(r.no_active);
  EXPECT_FALSE(is_menu_sector(out.data()));
}

TEST(Uninstall, MakesTheDefaultEntrysPartitionActiveWhenNoneIs) {
  struct {
    const char* what;
    std::uint8_t flag2;  // partition 2's boot flag (the others 0)
    // A position in the boot order as a digit, not a partition number; a space means no default.
    // With '2' and the order 1, 4, 2 the default is partition 4.
    char slot;
    std::initializer_list<std::uint16_t> order;
    std::uint8_t activated;
    bool no_active;
    // Number of the empty partition the default points at, or 0. The initializer lets the other
    // rows leave it out.
    std::uint8_t empty_default = 0;
  } const cases[] = {
      {"an active partition is kept", 0x80, '1', {order_word(3, true)}, 0, false},
      {"a flag 0x81 counts as active", 0x81, '1', {order_word(3, true)}, 0, false},
      {"none active: the default's partition", 0x00, '2',
       {order_word(1, true), order_word(4, true), order_word(2, false)}, 4, false},
      {"none active, no default", 0x00, ' ', {order_word(1, true)}, 0, true},
      {"none active, the default's word not shown", 0x00, '1', {order_word(1, false)}, 0, true},
      // An active empty slot would have the record load sector 0 again.
      {"none active, the default's slot empty", 0x00, '1', {order_word(3, true)}, 0, true, 3},
      {"none active, the default's slot empty but hidden by the menu", 0x00, '1', {order_word(1, true)}, 0, true, 1},
  };
  for (const auto& c : cases) {
    // Partition 3 is empty with type 0x00, and partition 1 is an empty slot that the menu turned
    // into 0x10. Only its saved type 0x00 tells that it is empty, so testing the table's type for
    // zero would not be enough.
    bytes menu = menu_with({{0x00, 0x10, 0x00}, {c.flag2, 0x07, 0x07}, {0x00, 0x00, 0x00}, {0x00, 0x83, 0x83}});
    menu[DEFAULT_SLOT] = static_cast<std::uint8_t>(c.slot);
    show(menu, c.order);
    bytes out(SECTOR_SIZE);
    uninstall_result r = uninstall_sector(menu.data(), standard_mbr_image, out.data());
    EXPECT_EQ(c.activated, r.activated) << c.what;
    EXPECT_EQ(c.no_active, r.no_active) << c.what;
    EXPECT_EQ(c.empty_default, r.empty_default) << c.what;
    for (unsigned p = 1; p <= 4; ++p) {
      // When nothing was activated c.activated is 0, which no p equals, so all flags must be as
      // they were; 0x81 in particular is not normalized to 0x80.
      std::uint8_t want = p == c.activated ? 0x80 : (p == 2 ? c.flag2 : 0x00);
      EXPECT_EQ(want, flag_of(out, p)) << c.what << ", partition " << p;
    }
  }
}

TEST(Rescan, RecordsWhatTheTableHoldsNowForChangedEntriesOnly) {
  struct {
    const char* what;
    // Flag, type now in the table, and type recorded earlier. A difference that the menu's own
    // hiding explains is no change: 0x17 against 0x07 is 0x07 + 0x10.
    part_row row;         // partition 3
    bool changed;
    std::uint8_t saved_after, drive_after;
    bool no_extent = false;  // start and size 0, as sfdisk leaves a deleted slot
  } const cases[] = {
      {"unchanged", {0x00, 0x07, 0x07}, false, 0x07, 0x80},
      {"hidden by the menu below 0x10", {0x00, 0x17, 0x07}, false, 0x07, 0x80},
      {"hidden by the menu as 0x10", {0x00, 0x10, 0x83}, false, 0x83, 0x80},
      {"a new type (sfdisk --part-type)", {0x00, 0x83, 0x07}, true, 0x83, 0x80},
      {"a partition added in an empty slot", {0x00, 0x0C, 0x00}, true, 0x0C, 0x80},
      {"added with a drive in its boot flag", {0x81, 0x0C, 0x00}, true, 0x0C, 0x81},
      {"removed", {0x00, 0x00, 0x83}, true, 0x00, 0x80},
      // A boot hid the empty slot before the rescan: 0x00 became 0x10.
      {"removed, then hidden at a boot", {0x00, 0x10, 0x83}, true, 0x00, 0x80, true},
  };
  for (const auto& c : cases) {
    // The other three entries agree with their records, so the returned count can only come from
    // partition 3.
    bytes s = menu_with({{0x80, 0x0C, 0x0C}, {0x00, 0x83, 0x83}, c.row, {0x00, 0x00, 0x00}});
    s[entry_offset(2) + ENTRY_BOOT_DRIVE] = 0x80;
    // This row has the same 0x10 and 0x83 as the hidden one further up. Only the zero start and
    // size separate a deleted slot from a hidden partition, so the result turns from unchanged to
    // removed.
    if (c.no_extent) {
      set_le32(&s[partition_offset(2) + PART_START_LBA], 0);
      set_le32(&s[partition_offset(2) + PART_SECTOR_COUNT], 0);
    }
    bytes before = s;
    rescan_change changes[PARTITION_COUNT];
    std::size_t n = rescan_sector(s.data(), 0x80, changes);
    // Has to be an ASSERT, since changes[0] holds a result only if an entry was counted.
    ASSERT_EQ(c.changed ? 1u : 0u, n) << c.what;
    EXPECT_EQ(c.saved_after, s[entry_offset(2) + ENTRY_SAVED_TYPE]) << c.what;
    EXPECT_EQ(c.drive_after, s[entry_offset(2) + ENTRY_BOOT_DRIVE]) << c.what;
    if (n == 1) {
      EXPECT_EQ(3, changes[0].partition) << c.what;
      EXPECT_EQ(c.row.saved, changes[0].old_type) << c.what;
      EXPECT_EQ(c.saved_after, changes[0].new_type) << c.what;
    }
    // Only entry 3's saved type and drive may differ; the table is never touched.
    for (std::size_t i = 0; i < SECTOR_SIZE; ++i) {
      if (i == entry_offset(2) + ENTRY_SAVED_TYPE || i == entry_offset(2) + ENTRY_BOOT_DRIVE) continue;
      ASSERT_EQ(before[i], s[i]) << c.what << ", offset " << i;
    }
  }
}

TEST(Rescan, ARemovedPartitionLeavesTheMenuAndTheDefaultFollowsItsPartition) {
  bytes s = menu_with({{0x00, 0x0C, 0x0C}, {0x00, 0x00, 0x07}, {0x80, 0x83, 0x83}, {0x00, 0x00, 0x00}});
  // The order begins as 2, 3, 1 with 4 not shown. Partition 2 has type 0x00 but 0x07 on record, so
  // it counts as removed; 3 and 1 move up and 2 goes behind them as not shown.
  show(s, {order_word(2, true), order_word(3, true), order_word(1, true), order_word(4, false)});
  s[DEFAULT_SLOT] = '2';  // partition 3
  s[entry_offset(1) + ENTRY_HIDE_MASK] = 0b0100;
  s[entry_offset(0) + ENTRY_HIDE_MASK] = 0b0110;  // booting 1 hides 2 and 3
  s[entry_offset(2) + ENTRY_HIDE_MASK] = 0b0010;  // booting 3 hides 2
  s[entry_offset(1)] = 'N';
  rescan_change changes[PARTITION_COUNT];
  ASSERT_EQ(1u, rescan_sector(s.data(), 0x80, changes));
  EXPECT_TRUE(changes[0].left_menu);
  // Lists whose hide sets lost the removed partition: bits 0 and 2, for partitions 1 and 3. Its
  // own set is not among them.
  EXPECT_EQ(0b0101, changes[0].left_hide_sets);
  EXPECT_EQ(0b0100, s[entry_offset(0) + ENTRY_HIDE_MASK]) << "partition 2 leaves 1's hide set, 3 stays";
  EXPECT_EQ(0, s[entry_offset(2) + ENTRY_HIDE_MASK]);
  EXPECT_EQ(order_word(3, true), get_order_word(s.data(), 0));
  EXPECT_EQ(order_word(1, true), get_order_word(s.data(), 1));
  // The removed partition's word is kept, placed after the shown words and ahead of 4, so the
  // order still names each partition once.
  EXPECT_EQ(order_word(2, false), get_order_word(s.data(), 2));
  EXPECT_EQ(order_word(4, false), get_order_word(s.data(), 3));
  EXPECT_EQ('1', s[DEFAULT_SLOT]) << "partition 3 is now at position 1";
  EXPECT_EQ('N', s[entry_offset(1)]) << "the name stays";
  EXPECT_EQ(0b0100, s[entry_offset(1) + ENTRY_HIDE_MASK]) << "its own hide set stays";

  // The default's own partition gone: no default.
  bytes t = menu_with({{0x00, 0x00, 0x0C}, {0x00, 0x07, 0x07}});
  show(t, {order_word(1, true), order_word(2, true)});
  t[DEFAULT_SLOT] = '1';
  ASSERT_EQ(1u, rescan_sector(t.data(), 0x80, changes));
  // Partition 2 moves up into position 1, the very position the default named. Leaving '1' in
  // place would silently make it the default, so the slot is cleared to a space instead.
  EXPECT_EQ(order_word(2, true), get_order_word(t.data(), 0));
  EXPECT_EQ(' ', t[DEFAULT_SLOT]);
}

TEST(SavedSector, MustBeOneSectorEndingInTheSignature) {
  bytes good(SECTOR_SIZE, 0);
  good[510] = 0x55;
  good[511] = 0xAA;
  bytes swapped = good;
  swapped[510] = 0xAA;
  swapped[511] = 0x55;
  // Bytes 510 and 511 still hold the signature here, so this sector fails by its length of 513
  // alone.
  bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(saved_sector_check::ok, check_saved_sector(good.data(), good.size()));
  EXPECT_EQ(saved_sector_check::no_signature, check_saved_sector(swapped.data(), swapped.size()));
  EXPECT_EQ(saved_sector_check::wrong_size, check_saved_sector(longer.data(), longer.size()));
  // The buffer really has 512 valid bytes; only the length passed in is short, which shows that
  // the size decides before the signature.
  EXPECT_EQ(saved_sector_check::wrong_size, check_saved_sector(good.data(), 511));
  EXPECT_EQ(saved_sector_check::wrong_size, check_saved_sector(good.data(), 0));
}

// A foreign sector as a backup of the disk of menu_with() would hold it:
// its own code and table, the same disk id.
bytes foreign_backup() {
  bytes s(SECTOR_SIZE, 0);
  // The pattern runs over the disk id as well, so the id has to be written after it. The two bytes
  // between id and table keep the pattern.
  for (std::size_t i = 0; i < PARTITION_TABLE; ++i) s[i] = static_cast<std::uint8_t>(0x30 + i % 50);
  for (std::size_t i = 0; i < 4; ++i) s[DISK_ID + i] = static_cast<std::uint8_t>(0xD0 + i);
  for (std::size_t i = 0; i < 2; ++i) {
    s[partition_offset(i) + PART_SYSTEM_TYPE] = i == 0 ? 0x0C : 0x07;
    set_le32(&s[partition_offset(i) + PART_START_LBA], static_cast<std::uint32_t>(2048 * (i + 1)));
    set_le32(&s[partition_offset(i) + PART_SECTOR_COUNT], 2048);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

TEST(Restore, KeepsTheDisksTableByDefaultAndUndoesTheMenusHiding) {
  bytes saved = foreign_backup();
  // Since the backup: korvane installed, partition 2 hidden by the menu, a
  // third partition added.
  bytes disk = menu_with({{0x80, 0x0C, 0x0C}, {0x00, 0x17, 0x07}, {0x00, 0x83, 0x83}});
  bytes out(SECTOR_SIZE);
  // The two flags are whole and force, in that order. Without whole, the bytes before
  // PARTITION_TABLE come from the backup and the rest from the disk, so the added third partition
  // survives.
  restore_result r = restore_sector(disk.data(), saved.data(), false, false, out.data());
  EXPECT_TRUE(r.table_differs);
  EXPECT_FALSE(r.refused);
  // Bit 1 is partition 2. The foreign code keeps no saved types, so its 0x17 must go back to 0x07
  // while the disk's menu record is still at hand.
  EXPECT_EQ(0b0010, r.unhidden);
  bytes expected(saved.begin(), saved.begin() + PARTITION_TABLE);
  expected.insert(expected.end(), disk.begin() + PARTITION_TABLE, disk.end());
  expected[partition_offset(1) + PART_SYSTEM_TYPE] = 0x07;
  EXPECT_EQ(expected, out);

  // A saved menu sector over a menu: its own record holds the types; the
  // table stays as it is.
  bytes older_menu = menu_with({{0x00, 0x0C, 0x0C}, {0x00, 0x07, 0x07}});
  r = restore_sector(disk.data(), older_menu.data(), false, false, out.data());
  EXPECT_EQ(0, r.unhidden);
  EXPECT_EQ(0x17, type_of(out, 2));
}

TEST(Restore, AnotherDisksIdentifierOrAWholeRestoreOfAnotherTableOnlyWhenForced) {
  bytes saved = foreign_backup();
  bytes same_table = menu_with({});
  // Copies the table and signature but not the id, which menu_with() and foreign_backup() already
  // set alike. Each variant below then differs from the backup in one chosen respect.
  std::memcpy(&same_table[PARTITION_TABLE], &saved[PARTITION_TABLE], SECTOR_SIZE - PARTITION_TABLE);
  bytes other_table = same_table;
  other_table[partition_offset(3) + PART_SYSTEM_TYPE] = 0x83;
  bytes other_id = same_table;
  other_id[DISK_ID + 3] ^= 0x40;
  bytes other_reserved = same_table;  // 0x1BC-0x1BD are no part of the identifier
  other_reserved[DISK_ID + 4] ^= 0x40;
  // The menu installed over the saved sector's table, then booted: partition
  // 2 chosen (made active), partition 1 hidden by its hide set.
  bytes booted = menu_with({{0x00, 0x1C, 0x0C}, {0x80, 0x07, 0x07}});
  show(booted, {order_word(1, true), order_word(2, true)});
  bytes booted_moved = booted;
  set_le32(&booted_moved[partition_offset(1) + PART_START_LBA], 8192);
  bytes booted_retyped = booted;  // partition 2 given 0x83 and rescanned, then hidden
  booted_retyped[partition_offset(1) + PART_SYSTEM_TYPE] = 0x10;
  // Undoing the hiding now yields 0x83, while the backup has 0x07, so the tables really differ and
  // the restore is refused.
  booted_retyped[entry_offset(1) + ENTRY_SAVED_TYPE] = 0x83;

  struct {
    const char* what;
    // A reference, so that the loop can recognize other_id by its address; with a copy that
    // comparison would be false for each row.
    const bytes& disk;
    bool whole, force, refused;
  } const cases[] = {
      {"all: tables equal", same_table, true, false, false},
      {"all: tables differ", other_table, true, false, true},
      {"all: tables differ, forced", other_table, true, true, false},
      {"all: only the menu's boots changed the table", booted, true, false, false},
      {"all: booted, and a partition moved", booted_moved, true, false, true},
      {"all: booted, and a hidden type recorded anew", booted_retyped, true, false, true},
      {"all: another disk id", other_id, true, false, true},
      {"all: another disk id, forced", other_id, true, true, false},
      {"code: tables differ", other_table, false, false, false},
      {"code: another disk id", other_id, false, false, true},
      {"code: another disk id, forced", other_id, false, true, false},
      {"code: other bytes beside the id", other_reserved, false, false, false},
  };
  for (const auto& c : cases) {
    bytes out(SECTOR_SIZE, 0xEE);
    restore_result r = restore_sector(c.disk.data(), saved.data(), c.whole, c.force, out.data());
    EXPECT_EQ(c.refused, r.refused) << c.what;
    EXPECT_EQ(&c.disk == &other_id, r.id_differs) << c.what;
    if (c.refused) {
      // A refusal must leave the output buffer untouched, so the filler has to be intact
      // throughout.
      EXPECT_EQ(bytes(SECTOR_SIZE, 0xEE), out) << c.what;
    } else {
      // In code mode the comparison ends at the table but takes in the disk id, so a forced
      // restore also brings the backup's id.
      EXPECT_EQ(0, std::memcmp(out.data(), saved.data(), c.whole ? SECTOR_SIZE : PARTITION_TABLE)) << c.what;
    }
  }
}

}  // namespace
}  // namespace korvane
