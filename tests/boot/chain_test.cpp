// SPDX-License-Identifier: MIT
// Reading the chosen partition's boot sector and starting it.
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace korvane::boot_test {
namespace {

// The header carries a blank default slot. Tests compare the whole screen with this text, so a
// stray character from the program fails them.
const std::string MENU = header_line(' ') + menu_line(1, "DOS") + menu_line(2, "NT") +
                         menu_line(3, "Win98") + menu_line(4, "Linux");

TEST(Chain, StartsTheBootSectorWithTheRegistersItWasReadWith) {
  machine m = machine_for(four_partitions());
  press(m, {keys::THREE});
  m.run();
  ASSERT_EQ(outcome::chain, m.result) << m.fault_reason;
  EXPECT_EQ(3u, booted_partition(m));
  // DX, CX and BX are the int 13h read's own operands: drive in DL, head in DH, packed cylinder
  // and sector in CX, buffer address in BX. Both editions must leave them so, whichever kind of
  // read succeeded.
  EXPECT_EQ(0x80, m.dx & 0xFF);
  EXPECT_EQ(head_of(3), m.dx >> 8);
  EXPECT_EQ(cyl_sector_of(3), m.cx);
  EXPECT_EQ(0x7C00, m.bx);
  EXPECT_EQ(0, m.cs);
  EXPECT_EQ(0x7C00, m.ip);
  EXPECT_EQ(0, m.ds);
  EXPECT_EQ(0, m.es);
  EXPECT_EQ(0, m.ss);
  EXPECT_EQ(0x7C00, m.sp);
  EXPECT_TRUE(m.flags & 0x0200) << "interrupts enabled";
}

struct read_case {
  const char* what;
  int failures;
  bool reset_fails;
  // Expected BIOS call counts; a reset comes only between two attempts, so a full run has one
  // fewer reset than reads.
  int reads, resets;
  bool boots;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its text instead
// of dumping its bytes.
void PrintTo(const read_case& c, std::ostream* os) { *os << c.what; }

class ChainRead : public ::testing::TestWithParam<read_case> {};

TEST_P(ChainRead, RetriesWithResetsUpToFiveAttempts) {
  const read_case& c = GetParam();
  machine m = machine_for(four_partitions());
  m.read_failures = c.failures;
  m.reset_fails = c.reset_fails;
  press(m, {keys::TWO});
  m.run();
  EXPECT_EQ(c.reads, m.read_calls);
  EXPECT_EQ(c.resets, m.reset_calls);
  if (c.boots) {
    EXPECT_EQ(2u, booted_partition(m)) << m.fault_reason;
    // Retries that end in success print nothing after the menu.
    EXPECT_EQ(MENU, m.screen);
  } else {
    EXPECT_EQ(outcome::halt, m.result) << m.fault_reason;
    EXPECT_EQ(MENU + "Rd", m.screen);
  }
}

// The classic edition makes five CHS attempts; the LBA edition one extended
// read first, then the same five.
const int ATTEMPTS = tested_edition() == edition::lba ? 6 : 5;

// For the classic edition the last attempt means 4 failures, 5 reads and 4 resets; a fifth failure
// halts without another reset.
INSTANTIATE_TEST_SUITE_P(
    Table, ChainRead,
    ::testing::Values(read_case{"first attempt", 0, false, 1, 0, true},
                      read_case{"two failures, then a read after the reset", 2, false, 3, 2, true},
                      read_case{"the last attempt", ATTEMPTS - 1, false, ATTEMPTS, ATTEMPTS - 1, true},
                      read_case{"every attempt fails", ATTEMPTS, false, ATTEMPTS, ATTEMPTS - 1, false},
                      read_case{"a failed reset stops at once", 1, true, 1, 1, false}));

TEST(Chain, ABootSectorWithoutSignatureHalts) {
  machine m = machine_for(four_partitions());
  // The key must match partition 1's start in the table, or the unsigned sector would not be the
  // one read.
  m.disk[machine::chs_key(100, head_of(1), 1)] = boot_sector(1, false);
  press(m, {keys::ONE});
  m.run();
  EXPECT_EQ(outcome::halt, m.result) << m.fault_reason;
  EXPECT_EQ(MENU + "!x", m.screen);
}

TEST(Chain, ReadsCylinderAndHeadAsTheTableGivesThem) {
  menu_disk d = four_partitions();
  // cylinder 0x2F5 (bits 8-9 in the sector byte), sector 63, head 254
  d.part(2, {0x00, 0x07, 254, static_cast<std::uint16_t>(0xF5FF)});
  machine m = machine_for(d);
  // In 0xF5FF the low byte 0xFF gives sector 63 and high cylinder bits 3, and the high byte gives
  // 0xF5, hence cylinder 0x3F5. Losing either high bit would read another cylinder.
  m.disk[machine::chs_key(0x3F5, 254, 63)] = boot_sector(2);
  press(m, {keys::TWO});
  m.run();
  EXPECT_EQ(2u, booted_partition(m)) << m.fault_reason;
}

}  // namespace
}  // namespace korvane::boot_test
