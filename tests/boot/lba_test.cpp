// SPDX-License-Identifier: MIT
// What the LBA edition does differently: it reads the partition's boot
// sector by its start_lba with the int 13h extensions, falling back to the
// CHS read; it bounds its text printer at the end of its copy; it has no
// Y2K fix. The rest of the boot tests run over both editions.
#include <gtest/gtest.h>

#include <algorithm>

#include "scenario.hpp"

namespace korvane::boot_test {
namespace {

const std::string MENU = header_line(' ') + menu_line(1, "DOS") + menu_line(2, "NT") +
                         menu_line(3, "Win98") + menu_line(4, "Linux");

// The disk services the program called, in order ((0x13 << 8) | AH).
std::vector<std::uint16_t> disk_calls(const machine& m) {
  std::vector<std::uint16_t> calls;
  std::copy_if(m.service_ah.begin(), m.service_ah.end(), std::back_inserter(calls),
               [](std::uint16_t c) { return (c >> 8) == 0x13; });
  return calls;
}

struct read_case {
  const char* what;
  bool extensions;
  int failures;                      // reads of either kind that fail first
  std::vector<std::uint16_t> calls;  // int 13h after the (unneeded) write-back
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.what; }

class LbaEditionRead : public ::testing::TestWithParam<read_case> {};

TEST_P(LbaEditionRead, TriesStartLbaFirstThenTheChsFields) {
  const read_case& c = GetParam();
  menu_disk d = four_partitions();
  d.part(2, {0x80, 0x07, head_of(2), cyl_sector_of(2)});  // already active: nothing to write
  machine m = machine_for(d);
  m.extensions = c.extensions;
  m.read_failures = c.failures;
  press(m, {keys::TWO});
  m.run();
  EXPECT_EQ(2u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(MENU, m.screen);
  EXPECT_EQ(c.calls, disk_calls(m));
  if (c.extensions) {
    EXPECT_EQ(std::vector<std::uint64_t>{get_le32(&d.s[partition_offset(1) + PART_START_LBA])}, m.lba_reads);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LbaEditionRead,
    ::testing::Values(read_case{"an extended read", true, 0, {0x1342}},
                      read_case{"no extensions: a reset, then the CHS read", false, 0, {0x1342, 0x1300, 0x1302}},
                      read_case{"a failed extended read: a reset, then the CHS read", true, 1,
                                {0x1342, 0x1300, 0x1302}}));

// Partition 2 starts beyond cylinder 1023: its CHS fields say 1023/254/63,
// where another sector lies (here an empty one), and only start_lba finds
// it: in the LBA edition on a BIOS with the extensions.
class BeyondChsReach : public ::testing::TestWithParam<bool> {};

TEST_P(BeyondChsReach, OnlyStartLbaFindsTheBootSector) {
  constexpr std::uint32_t START = 20'000'000;  // about 9.5 GiB
  menu_disk d = four_partitions();
  d.part(2, {0x00, 0x07, 254, 0xFFFF, START});
  machine m = machine_for(d);
  m.extensions = GetParam();
  m.disk[m.lba_key(START)] = boot_sector(2);
  press(m, {keys::TWO});
  m.run();
  if (tested_edition() == edition::lba && m.extensions) {
    EXPECT_EQ(2u, booted_partition(m)) << m.fault_reason;
    EXPECT_EQ(MENU, m.screen);
  } else {
    EXPECT_EQ(outcome::halt, m.result) << m.fault_reason;
    EXPECT_EQ(MENU + "!x", m.screen);
  }
}

INSTANTIATE_TEST_SUITE_P(Extensions, BeyondChsReach, ::testing::Bool());

// A name without its NUL, and no zero byte behind it to the end of the
// sector: the printer stops at the end of the relocated copy and reads
// nothing past it.
TEST(LbaEdition, PrintsADamagedTextUpToTheEndOfItsCopyAndNoFurther) {
  menu_disk d = four_partitions();
  d.order({order_word(4, true)});
  for (std::size_t i = entry_offset(3); i < SECTOR_SIZE; ++i) d.s[i] = static_cast<std::uint8_t>(0x41 + i % 26);
  d.s[entry_offset(3) + ENTRY_SAVED_TYPE] = d.s[partition_offset(3) + PART_SYSTEM_TYPE];
  machine m = machine_for(d);
  m.run();
  EXPECT_EQ(outcome::key_wait, m.result) << m.fault_reason;
  std::string tail(d.s.begin() + static_cast<std::ptrdiff_t>(entry_offset(3)), d.s.end());
  EXPECT_EQ(header_line(' ') + "  1. " + tail, m.screen);
  EXPECT_EQ("", reads_outside_allowed(m));
}

TEST(LbaEdition, LeavesTheClockAndTheY2kFieldsAlone) {
  menu_disk d = four_partitions();
  d.part(1, {0x80, 0x06, head_of(1), cyl_sector_of(1)}).y2k(0x05, 0x12);
  machine m = machine_for(d);
  m.clock.month = 0x01;  // a rollover for the classic edition
  press(m, {keys::ONE});
  m.run();
  EXPECT_EQ(1u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(0, m.clock_reads);
  EXPECT_TRUE(m.clock_sets.empty());
  EXPECT_TRUE(m.writes.empty());
}

}  // namespace
}  // namespace korvane::boot_test
