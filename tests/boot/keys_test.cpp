// SPDX-License-Identifier: MIT
// Choosing at boot: every row of the key table, keys outside it, the
// default, refused positions and the timed wait.
#include <gtest/gtest.h>

#include <algorithm>

#include "scenario.hpp"

namespace korvane::boot_test {
namespace {

struct key_case {
  std::uint16_t key;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  unsigned boots;  // partition, with the list 4, 3, 2, 1 and default '2'
};

class KeyTable : public ::testing::TestWithParam<key_case> {};

// Listing the partitions in reverse makes menu positions and partition
// numbers differ, so a key that chose by partition would show.
TEST_P(KeyTable, ChoosesItsPosition) {
  menu_disk d = four_partitions();
  d.order({order_word(4, true), order_word(3, true), order_word(2, true), order_word(1, true)})
      .default_slot('2');
  machine m = machine_for(d);
  press(m, {GetParam().key});
  m.run();
  EXPECT_EQ(GetParam().boots, booted_partition(m)) << m.fault_reason;
}

INSTANTIATE_TEST_SUITE_P(
    EveryRow, KeyTable,
    ::testing::Values(key_case{keys::ENTER, 3}, key_case{keys::ESC, 3}, key_case{keys::ZERO, 3},
                      key_case{keys::INSERT, 3}, key_case{keys::SPACE, 3}, key_case{keys::F4, 1},
                      key_case{keys::F3, 2}, key_case{keys::F2, 3}, key_case{keys::F1, 4},
                      key_case{keys::FOUR, 1}, key_case{keys::THREE, 2}, key_case{keys::TWO, 3},
                      key_case{keys::ONE, 4}, key_case{keys::LEFT, 1}, key_case{keys::PGDN, 2},
                      key_case{keys::DOWN, 3}, key_case{keys::END, 4},
                      // the character code is not looked at: keypad keys with Num Lock on
                      key_case{0x4B34, 1}, key_case{0x4F31, 4}, key_case{0x5230, 3}));

TEST(Keys, KeysOutsideTheTableAreIgnored) {
  menu_disk d = four_partitions();
  d.default_slot('4');
  machine m = machine_for(d);
  press(m, {keys::A, keys::FIVE, keys::F5, 0x0000, 0x0231 & 0x00FF, keys::ENTER});
  m.run();
  EXPECT_EQ(4u, booted_partition(m)) << m.fault_reason;
}

struct default_case {
  char slot;
  std::vector<std::uint16_t> order;
  unsigned boots;  // 0: the default key is refused
};

class DefaultSlot : public ::testing::TestWithParam<default_case> {};

TEST_P(DefaultSlot, DecidesWhatADefaultKeyBoots) {
  const default_case& c = GetParam();
  menu_disk d = four_partitions();
  d.order(c.order)
      .default_slot(c.slot);
  machine m = machine_for(d);
  press(m, {keys::ENTER});
  m.run();
  if (c.boots) {
    EXPECT_EQ(c.boots, booted_partition(m)) << m.fault_reason;
  } else {
    EXPECT_EQ(outcome::key_wait, m.result) << m.fault_reason;
    EXPECT_EQ(0, m.read_calls);
  }
}

const std::uint16_t S1 = order_word(1, true), S2 = order_word(2, true), S3 = order_word(3, true),
                    S4 = order_word(4, true);

INSTANTIATE_TEST_SUITE_P(
    Forms, DefaultSlot,
    ::testing::Values(default_case{' ', {S1, S2, S3, S4}, 0}, default_case{'1', {S1, S2, S3, S4}, 1},
                      default_case{'3', {S1, S2, S3, S4}, 3}, default_case{'4', {S2, S1, S4, S3}, 3},
                      default_case{'3', {S1, S2, order_word(3, false), S4}, 0},
                      default_case{'0', {S1, S2, S3, S4}, 0}));

TEST(Keys, RefusedPositionsWaitForTheNextKey) {
  menu_disk d = four_partitions();
  d.order({S1, order_word(2, false), S3});  // position 2 not shown, position 4 not listed
  machine m = machine_for(d);
  press(m, {keys::TWO, keys::F2, keys::FOUR, keys::F4, keys::ENTER, keys::THREE});
  m.run();
  EXPECT_EQ(3u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(6, std::count(m.service_ah.begin(), m.service_ah.end(), 0x1600));
}

// Positions behind the end of the list are refused even when their words are
// shown: the menu does not show them, and a damaged word there must not be
// booted.
TEST(Keys, PositionsBehindTheEndOfTheListAreRefused) {
  const std::vector<std::uint16_t> orders[] = {
      {S1, 0x0000, S3, S4},                              // behind a zero word
      {S1, 0x8000, S3, S4},                              // behind the other end marker
      {S1, 0x83BE, S3, S4},                              // behind a word of no entry, itself too
      {S1, static_cast<std::uint16_t>(S2 ^ 0x0100), S3}, // behind one pointing outside the sector
  };
  for (const auto& order : orders) {
    menu_disk d = four_partitions();
    d.order(order).default_slot('3');
    machine m = machine_for(d);
    press(m, {keys::TWO, keys::THREE, keys::F4, keys::ENTER, keys::ONE});
    m.run();
    EXPECT_EQ(1u, booted_partition(m)) << m.fault_reason;
    EXPECT_EQ(header_line('3') + menu_line(1, "DOS"), m.screen);
  }
}

// --- timed wait -------------------------------------------------------------

TEST(TimedWait, ExpiresToTheDefaultAfterTimeoutTicks) {
  menu_disk d = four_partitions();
  d.default_slot('3').timeout(91);
  machine m = machine_for(d);
  m.tick = 0x12345;
  m.run();
  EXPECT_EQ(3u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(0x12345u + 91u, m.tick);
}

TEST(TimedWait, WithoutADefaultWaitsForAKeyAfterExpiry) {
  menu_disk d = four_partitions();
  d.default_slot(' ').timeout(10);
  machine m = machine_for(d);
  press(m, {keys::ENTER, keys::TWO}, m.tick + 500);
  m.run();
  EXPECT_EQ(2u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(10, m.key_status_calls);  // no polling after the time was up
}

TEST(TimedWait, AnyKeyEndsItForGood) {
  menu_disk d = four_partitions();
  d.default_slot('1').timeout(20);
  machine m = machine_for(d);
  std::uint32_t t0 = m.tick;
  m.keys.push_back({keys::A, t0 + 5});        // not in the table, still ends the timeout
  m.keys.push_back({keys::FOUR, t0 + 1000});  // long after the timeout would have run out
  m.run();
  EXPECT_EQ(4u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(5, m.key_status_calls);
}

TEST(TimedWait, AKeyQueuedBeforeTheMenuEndsItAtOnce) {
  menu_disk d = four_partitions();
  d.default_slot('1').timeout(1000);
  machine m = machine_for(d);
  press(m, {keys::THREE});
  m.run();
  EXPECT_EQ(3u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(1, m.key_status_calls);
}

TEST(TimedWait, ZeroTicksMeansNoLimit) {
  menu_disk d = four_partitions();
  d.default_slot('1').timeout(0);
  machine m = machine_for(d);
  m.run();
  EXPECT_EQ(outcome::key_wait, m.result) << m.fault_reason;
  EXPECT_EQ(0, m.key_status_calls);
}

TEST(TimedWait, RunningThroughMidnightLasts176TicksLonger) {
  menu_disk d = four_partitions();
  d.default_slot('2').timeout(10);
  machine m = machine_for(d);
  m.tick = 0x1800B0 - 5;  // the BIOS sets the count back to 0 five ticks from now
  m.run();
  EXPECT_EQ(2u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(10 + 176, m.key_status_calls);
}

}  // namespace
}  // namespace korvane::boot_test
