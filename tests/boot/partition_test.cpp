// SPDX-License-Identifier: MIT
// What a boot leaves in the partition table and on the disk: hiding,
// activation, the write-back, the Y2K fix of the real-time clock.
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace korvane::boot_test {
namespace {

// Boots prepared menu sectors and inspects the sector written back, or the absence of a write,
// along with the clock calls. The hide tests depend on an order inside the program: the walk first
// unhides listed partitions, then the chosen entry's hide mask is applied. Two tests feed the
// sector written by a first machine into a second one, to show that a boot undoes or repeats the
// earlier one's changes. In the clock tests partition 1 is mostly made active beforehand, so that
// a write can come only from the tracked year or month.
const std::uint16_t S1 = order_word(1, true), S2 = order_word(2, true), S3 = order_word(3, true);

// The type of partition 4 before the boot and in the sector written by it.
struct hide_case {
  std::uint8_t before;
  std::uint8_t after;
};

class Hide : public ::testing::TestWithParam<hide_case> {};

// Partition 4 is not listed, so the walk leaves its type alone and the
// hide set of entry 1 meets the type as it stands.
TEST_P(Hide, TurnsATypeIntoItsHiddenForm) {
  menu_disk d = four_partitions();
  // Bit p - 1 of the hide mask selects partition p, so 0x08 hides partition 4 alone.
  d.order({S1, S2, S3}).entry(1, "DOS", 0x06, 0x08);
  d.s[partition_offset(3) + PART_SYSTEM_TYPE] = GetParam().before;
  machine m = machine_for(d);
  press(m, {keys::ONE});
  m.run();
  ASSERT_EQ(1u, booted_partition(m)) << m.fault_reason;
  // Activating partition 1 changes its flag, so there is a write even in the row where 0x10 stays
  // 0x10.
  ASSERT_EQ(1u, m.writes.size());
  EXPECT_EQ(GetParam().after, m.writes[0][partition_offset(3) + PART_SYSTEM_TYPE]);
}

// Types below 0x10 gain 0x10: 0x07 becomes 0x17 and 0x00 becomes 0x10. All others become plain
// 0x10, which loses the old type, and a later walk has to restore it from the saved type. 0x17
// falls in this second group, so hiding it twice would not keep it at 0x17.
INSTANTIATE_TEST_SUITE_P(Types, Hide,
                         ::testing::Values(hide_case{0x07, 0x17}, hide_case{0x0C, 0x1C},
                                           hide_case{0x00, 0x10}, hide_case{0x83, 0x10},
                                           hide_case{0x17, 0x10}, hide_case{0x0F, 0x1F},
                                           hide_case{0x10, 0x10}, hide_case{0xFF, 0x10}));

TEST(Hide, HidesTheUnhiddenTypeOfListedPartitionsAndMayHideTheChosenOne) {
  menu_disk d = four_partitions();
  d.entry(2, "NT", 0x07, 0x0F);  // hide all four, itself included
  d.s[partition_offset(2) + PART_SYSTEM_TYPE] = 0x1B;  // hidden by an earlier boot
  machine m = machine_for(d);
  press(m, {keys::TWO});
  m.run();
  ASSERT_EQ(2u, booted_partition(m)) << m.fault_reason;
  ASSERT_EQ(1u, m.writes.size());
  const sector& w = m.writes[0];
  EXPECT_EQ(0x16, w[partition_offset(0) + PART_SYSTEM_TYPE]);
  EXPECT_EQ(0x17, w[partition_offset(1) + PART_SYSTEM_TYPE]);
  // The walk first turns 0x1B into 0x0B, then the mask hides it as 0x1B again. Had the mask met
  // 0x1B directly, the result would be 0x10.
  EXPECT_EQ(0x1B, w[partition_offset(2) + PART_SYSTEM_TYPE]);
  EXPECT_EQ(0x10, w[partition_offset(3) + PART_SYSTEM_TYPE]);
  // Hiding the chosen partition changes only its type: it is still marked active and booted.
  EXPECT_EQ(0x80, w[partition_offset(1) + PART_BOOT_FLAG]);
}

TEST(Hide, AnEarlierBootsHideSetIsUndoneByTheNext) {
  menu_disk d = four_partitions();
  // Mask 0x0E is bits 1 to 3, so this boot leaves partitions 2 to 4 as 0x17, 0x1B and 0x10.
  d.entry(1, "DOS", 0x06, 0x0E);
  machine first = machine_for(d);
  press(first, {keys::ONE});
  first.run();
  ASSERT_EQ(1u, first.writes.size());

  menu_disk again;
  // The second machine starts from exactly what the first one wrote, not from the disk built
  // above.
  again.s = first.writes[0];
  machine second = machine_for(again);
  press(second, {keys::FOUR});
  second.run();
  ASSERT_EQ(4u, booted_partition(second)) << second.fault_reason;
  const sector& w = second.writes.at(0);
  // 0x17 and 0x1B lose their 0x10 again, and 0x10 is replaced by the saved 0x83. Entry 4 has hide
  // mask 0, so nothing is hidden afterwards.
  const std::uint8_t types[] = {0x06, 0x07, 0x0B, 0x83};
  for (unsigned p = 1; p <= 4; ++p) EXPECT_EQ(types[p - 1], w[partition_offset(p - 1) + PART_SYSTEM_TYPE]);
  // The first boot had activated partition 1, so this flag was 0x80 when the second one began.
  EXPECT_EQ(0x00, w[partition_offset(0) + PART_BOOT_FLAG]);
  EXPECT_EQ(0x80, w[partition_offset(3) + PART_BOOT_FLAG]);
}

// --- write-back ---------------------------------------------------------------

TEST(WriteBack, WritesTheLoadedCopyOnceAndNothingOnAnIdenticalSecondBoot) {
  menu_disk d = four_partitions();
  // Partition 4 starts active, so booting partition 2 has to clear one flag and set another.
  d.part(4, {0x80, 0x83, head_of(4), cyl_sector_of(4)});
  machine first = machine_for(d);
  press(first, {keys::TWO});
  first.run();
  ASSERT_EQ(2u, booted_partition(first)) << first.fault_reason;
  ASSERT_EQ(1u, first.writes.size());
  // Comparing the whole sector proves that these two flag bytes are the only difference.
  sector expected = d.s;
  expected[partition_offset(3) + PART_BOOT_FLAG] = 0x00;
  expected[partition_offset(1) + PART_BOOT_FLAG] = 0x80;
  EXPECT_EQ(expected, first.writes[0]);  // code area and menu number '0' included

  menu_disk again;
  again.s = first.writes[0];
  machine second = machine_for(again);
  press(second, {keys::TWO});
  second.run();
  ASSERT_EQ(2u, booted_partition(second)) << second.fault_reason;
  // The walk clears partition 2's flag and the activation sets it again. Only the net result
  // decides on a write, so the unchanged sector is not written.
  EXPECT_TRUE(second.writes.empty());
  // The digit went from '0' to '4' over four listed entries. It is read from the relocated copy,
  // because the chain-loaded sector has replaced the one at 0x7C00.
  EXPECT_EQ('4', second.byte_at(RELOCATED_BASE + MENU_NUMBER));  // counted in memory only
}

TEST(WriteBack, AFailedWriteIsNotNoticed) {
  machine m = machine_for(four_partitions());
  // The boot must go on with the table it has in memory, whatever the disk reports for the write.
  m.write_fails = true;
  press(m, {keys::ONE});
  m.run();
  EXPECT_EQ(1u, booted_partition(m)) << m.fault_reason;
}

// --- Y2K fix --------------------------------------------------------------------

struct y2k_case {
  const char* what;
  // Packed BCD, as the clock keeps it: 0x12 is December.
  std::uint8_t year, month;          // in the sector
  std::uint8_t clock_month;          // the clock's month at this boot
  std::uint8_t year_after;           // y2k_year on disk and the year the clock is set to
};

void PrintTo(const y2k_case& c, std::ostream* os) { *os << c.what; }

// The LBA edition has no Y2K fix: these are the classic edition's, and the
// LBA edition's own test is in lba_test.cpp.
class ClassicEditionY2k : public ::testing::TestWithParam<y2k_case> {};

TEST_P(ClassicEditionY2k, SetsTheClockToTheTrackedYear) {
  const y2k_case& c = GetParam();
  menu_disk d = four_partitions();
  // Partition 1 is already active and its type matches, so only the two Y2K bytes can make the
  // sector differ.
  d.part(1, {0x80, 0x06, head_of(1), cyl_sector_of(1)}).y2k(c.year, c.month);
  machine m = machine_for(d);
  // The clock starts at 1980, a year unrelated to the tracked one, so the year that gets set must
  // come from the sector.
  m.clock = {0x19, 0x80, c.clock_month, 0x27};
  press(m, {keys::ONE});
  m.run();
  ASSERT_EQ(1u, booted_partition(m)) << m.fault_reason;
  // The clock is set even when the month is unchanged. Only the disk write is skipped in that
  // case.
  ASSERT_EQ(1u, m.clock_sets.size());
  EXPECT_EQ(0x20, m.clock_sets[0].century);
  EXPECT_EQ(c.year_after, m.clock_sets[0].year);
  EXPECT_EQ(c.clock_month, m.clock_sets[0].month);
  EXPECT_EQ(0x27, m.clock_sets[0].day);
  // A year change always comes with a month change, but a later month alone also needs a write:
  // 0x42 with month 0x03 and clock month 0x11 keeps the year and stores 0x11.
  bool changed = c.year_after != c.year || c.clock_month != c.month;
  ASSERT_EQ(changed ? 1u : 0u, m.writes.size());
  if (changed) {
    EXPECT_EQ(c.year_after, m.writes[0][Y2K_YEAR]);
    EXPECT_EQ(c.clock_month, m.writes[0][Y2K_MONTH]);
  }
}

// A clock month below the stored one means that a year has passed: stored 0x12 and clock 0x01 turn
// year 0x05 into 0x06. The increment is decimal, so 0x09 gives 0x10, not 0x0A, and 0x99 wraps to
// 0x00 while the century stays 0x20.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassicEditionY2k,
    ::testing::Values(y2k_case{"month lower than last time: next year", 0x05, 0x12, 0x01, 0x06},
                      y2k_case{"0x09 rolls over to 0x10", 0x09, 0x07, 0x03, 0x10},
                      y2k_case{"0x99 rolls over to 0x00", 0x99, 0x02, 0x01, 0x00},
                      y2k_case{"equal months: same year, nothing to write", 0x99, 0x06, 0x06, 0x99},
                      y2k_case{"later month: same year, month stored", 0x42, 0x03, 0x11, 0x42}));

TEST(Y2kFix, OffMeansNoClockAccess) {
  menu_disk d = four_partitions();
  // Year 0xFF switches the fix off, whatever month is stored beside it. This holds in both
  // editions.
  d.y2k(0xFF, 0x05);
  machine m = machine_for(d);
  press(m, {keys::ONE});
  m.run();
  EXPECT_EQ(1u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(0, m.clock_reads);
  EXPECT_TRUE(m.clock_sets.empty());
}

TEST(ClassicEditionY2k, RetriesAFailingClock65535TimesThenGivesUpSilently) {
  menu_disk d = four_partitions();
  d.part(1, {0x80, 0x06, head_of(1), cyl_sector_of(1)}).y2k(0x05, 0x12);
  // The two sides of the limit: after 65534 failures the last permitted read succeeds, while 65535
  // failures use up all of them. Both runs therefore count 65535 reads.
  for (long failures : {65534L, 65535L}) {
    machine m = machine_for(d);
    m.clock_failures = failures;
    m.clock.month = 0x01;
    press(m, {keys::ONE});
    m.run();
    ASSERT_EQ(1u, booted_partition(m)) << m.fault_reason;
    if (failures == 65534) {
      EXPECT_EQ(65535, m.clock_reads);
      ASSERT_EQ(1u, m.clock_sets.size());
      // Clock month 0x01 is below the stored 0x12, so the late success still advances 0x05 to
      // 0x06.
      EXPECT_EQ(0x06, m.clock_sets[0].year);
    } else {
      EXPECT_EQ(65535, m.clock_reads);
      EXPECT_TRUE(m.clock_sets.empty());
      // Giving up must leave the tracked year and month as they were, so that a later boot can
      // still notice the rollover.
      EXPECT_TRUE(m.writes.empty());
      EXPECT_EQ(header_line(' ') + menu_line(1, "DOS") + menu_line(2, "NT") + menu_line(3, "Win98") +
                    menu_line(4, "Linux"),
                m.screen);
    }
  }
}

}  // namespace
}  // namespace korvane::boot_test
