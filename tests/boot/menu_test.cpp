// SPDX-License-Identifier: MIT
// The menu on the screen and what the walk over the boot order leaves in
// the partition table: active flags, unhiding, the type check, numbering.
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace korvane::boot_test {
namespace {

// Boots a simulated machine from a prepared menu sector and compares the screen text and the
// sector it writes back with expected values. A test takes four_partitions(), edits order words,
// types or flags, hands the disk to machine_for(), queues keys with press() and then calls run().
// The result must be known before the rest means much, so the tests check for a chain-load or a
// key wait. The written sector exists only after an entry was chosen, so its count is asserted
// before writes[0] is read.
TEST(Menu, PrintsHeaderAndOneNumberedLinePerShownEntryThenBoots) {
  menu_disk d = four_partitions();
  d.default_slot('2');
  machine m = machine_for(d);
  press(m, {keys::TWO});
  m.run();
  ASSERT_EQ(outcome::chain, m.result) << m.fault_reason;
  EXPECT_EQ(header_line('2') + menu_line(1, "DOS") + menu_line(2, "NT") + menu_line(3, "Win98") +
                menu_line(4, "Linux"),
            m.screen);
  EXPECT_EQ(2u, booted_partition(m));
  // The page must match the machine's display_page, which this test leaves at its starting value.
  // The next test moves it to 3 to show that the page is not fixed in the program.
  for (std::uint8_t page : m.pages) EXPECT_EQ(0, page);
}

TEST(Menu, PrintsOnTheActiveDisplayPage) {
  machine m = machine_for(four_partitions());
  m.display_page = 3;
  press(m, {keys::ONE});
  m.run();
  // Without this assertion an empty page list would let the loop below pass without checking a
  // thing.
  ASSERT_FALSE(m.pages.empty());
  for (std::uint8_t page : m.pages) EXPECT_EQ(3, page);
}

// One walk per row: the order words, the partitions' types against their
// saved types, and what the screen and the written-back sector show after
// booting position `key`.
struct walk_case {
  const char* what;
  // May be shorter than the list on disk: order() zeroes the remaining words, so a short row also
  // ends the walk at a zero word.
  std::vector<std::uint16_t> order;
  // The first value goes into the partition table, the second into the entry's saved type.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> type_saved;  // partitions 1..4
  std::string screen;                                              // after the header
  std::vector<std::uint8_t> types_after;                           // partitions 1..4
  // Only as many words are compared as are given here, so word 4 stays unchecked even in the row
  // that fills it.
  std::vector<bool> shown_after;                                   // words 0..3 on disk
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's description
// instead of its raw bytes.
void PrintTo(const walk_case& c, std::ostream* os) { *os << c.what; }

class Walk : public ::testing::TestWithParam<walk_case> {};

// S is a word with the shown bit set, N one without it, and the digit is the partition number.
const std::uint16_t S1 = order_word(1, true), S2 = order_word(2, true), S3 = order_word(3, true),
                    S4 = order_word(4, true), N2 = order_word(2, false), N3 = order_word(3, false),
                    N4 = order_word(4, false);

TEST_P(Walk, UnhidesChecksAndNumbersByPosition) {
  const walk_case& c = GetParam();
  menu_disk d = four_partitions();
  d.order(c.order);
  // Only the two type bytes are replaced. The names from four_partitions() stay, so the screen
  // text tells which entry was printed.
  for (unsigned p = 1; p <= 4; ++p) {
    d.s[partition_offset(p - 1) + PART_SYSTEM_TYPE] = c.type_saved[p - 1].first;
    d.s[entry_offset(p - 1) + ENTRY_SAVED_TYPE] = c.type_saved[p - 1].second;
  }
  machine m = machine_for(d);
  // Position 1 boots in every row because each order starts with S1 and partition 1 passes its
  // type check, as 0x06 directly or as 0x16 unhidden to 0x06.
  press(m, {keys::ONE});
  m.run();
  ASSERT_EQ(outcome::chain, m.result) << m.fault_reason;
  EXPECT_EQ(1u, booted_partition(m));
  EXPECT_EQ(header_line(' ') + c.screen, m.screen);
  // Partition 1 starts with boot flag 0x00 and is activated by the boot, so even a row that
  // changes no type has one difference to write.
  ASSERT_EQ(1u, m.writes.size());
  const sector& w = m.writes[0];
  for (unsigned p = 1; p <= 4; ++p)
    EXPECT_EQ(c.types_after[p - 1], w[partition_offset(p - 1) + PART_SYSTEM_TYPE]) << "partition " << p;
  // A failed type check must clear the shown bit on disk as well. Words behind the end of the list
  // keep theirs: with S1, 0x0000, S3 the third word is still shown afterwards although its
  // partition was not visited.
  for (std::size_t i = 0; i < c.shown_after.size(); ++i)
    EXPECT_EQ(c.shown_after[i], order_shown(get_le16(&w[order_word_offset(i)]))) << "word " << i;
  // Positions are counted in the running copy. The written sector comes from the loaded copy, so
  // the next boot starts counting at '0' again.
  EXPECT_EQ('0', w[MENU_NUMBER]);
}

// The type check compares the unhidden type with the saved one. 0x1B gives 0x1B - 0x10 = 0x0B and
// matches a saved 0x0B. 0x10 holds no earlier type, so the saved 0x07 is put back. 0x17 saved as
// 0x17 unhides to 0x07, fails, and stays 0x17 on disk. Dropped and unshown entries still use up a
// position, which is why Win98 keeps number 3 without NT. In the row that lists partition 1 twice,
// the first visit turns 0x16 into 0x06 and the second finds it already matching.
INSTANTIATE_TEST_SUITE_P(
    Table, Walk,
    ::testing::Values(
        walk_case{"hidden 0x11-0x1F come back as type - 0x10, 0x10 as the saved type",
                  {S1, S2, S3, S4},
                  {{0x06, 0x06}, {0x10, 0x07}, {0x1B, 0x0B}, {0x83, 0x83}},
                  menu_line(1, "DOS") + menu_line(2, "NT") + menu_line(3, "Win98") + menu_line(4, "Linux"),
                  {0x06, 0x07, 0x0B, 0x83},
                  {true, true, true, true}},
        walk_case{"a type differing from the saved type drops the entry, later ones keep their numbers",
                  {S1, S2, S3, S4},
                  {{0x06, 0x06}, {0x83, 0x07}, {0x0B, 0x0B}, {0x83, 0x83}},
                  menu_line(1, "DOS") + menu_line(3, "Win98") + menu_line(4, "Linux"),
                  {0x06, 0x83, 0x0B, 0x83},
                  {true, false, true, true}},
        walk_case{"a hidden type equal to its saved type fails (it unhides to something else)",
                  {S1, S2, S3},
                  {{0x06, 0x06}, {0x17, 0x17}, {0x0B, 0x0B}, {0x83, 0x83}},
                  menu_line(1, "DOS") + menu_line(3, "Win98"),
                  {0x06, 0x17, 0x0B, 0x83},
                  {true, false, true, false}},
        walk_case{"a saved type of 0x10 passes while the type is 0x10",
                  {S1, S2},
                  {{0x06, 0x06}, {0x10, 0x10}, {0x1B, 0x0B}, {0x83, 0x83}},
                  menu_line(1, "DOS") + menu_line(2, "NT"),
                  {0x06, 0x10, 0x1B, 0x83},
                  {true, true, false, false}},
        walk_case{"entries not shown are unhidden and counted but not printed",
                  {S1, N2, S3, N4},
                  {{0x06, 0x06}, {0x17, 0x07}, {0x0B, 0x0B}, {0x10, 0x83}},
                  menu_line(1, "DOS") + menu_line(3, "Win98"),
                  {0x06, 0x07, 0x0B, 0x83},
                  {true, false, true, false}},
        walk_case{"the list ends at a zero word: partitions behind it are not touched",
                  {S1, 0x0000, S3},
                  {{0x06, 0x06}, {0x17, 0x07}, {0x1B, 0x0B}, {0x83, 0x83}},
                  menu_line(1, "DOS"),
                  {0x06, 0x17, 0x1B, 0x83},
                  {true, false, true, false}},
        walk_case{"0x8000 ends the list as 0x0000 does",
                  {S1, 0x8000, S3},
                  {{0x06, 0x06}, {0x17, 0x07}, {0x1B, 0x0B}, {0x83, 0x83}},
                  menu_line(1, "DOS"),
                  {0x06, 0x17, 0x1B, 0x83},
                  {true, true, true, false}},
        walk_case{"a word that designates no entry ends the list as a zero word does",
                  {S1, 0x83BE, S3},  // shown, but 0x077C lies inside entry 1
                  {{0x06, 0x06}, {0x17, 0x07}, {0x1B, 0x0B}, {0x83, 0x83}},
                  menu_line(1, "DOS"),
                  {0x06, 0x17, 0x1B, 0x83},
                  {true, true, true, false}},
        walk_case{"so does one pointing outside the sector",
                  {S1, S2, static_cast<std::uint16_t>(S3 | 0x4000), S4},
                  {{0x06, 0x06}, {0x07, 0x07}, {0x1B, 0x0B}, {0x13, 0x83}},
                  menu_line(1, "DOS") + menu_line(2, "NT"),
                  {0x06, 0x07, 0x1B, 0x13},
                  {true, true, true, true}},
        walk_case{"word 4 is never listed, whatever it holds",
                  {S1, S2, S3, S4, S1},
                  {{0x06, 0x06}, {0x07, 0x07}, {0x0B, 0x0B}, {0x83, 0x83}},
                  menu_line(1, "DOS") + menu_line(2, "NT") + menu_line(3, "Win98") + menu_line(4, "Linux"),
                  {0x06, 0x07, 0x0B, 0x83},
                  {true, true, true, true}},
        walk_case{"a partition listed twice is printed twice",
                  {S1, S1, N2},
                  {{0x16, 0x06}, {0x07, 0x07}, {0x0B, 0x0B}, {0x83, 0x83}},
                  menu_line(1, "DOS") + menu_line(2, "DOS"),
                  {0x06, 0x07, 0x0B, 0x83},
                  {true, true, false, false}}));

TEST(Walk, ClearsTheActiveFlagOfEveryListedPartitionOnly) {
  menu_disk d = four_partitions();
  d.order({S1, S2, S3});  // partition 4 is not listed
  // All four flags start set, so a flag that is still 0x80 in the written sector was either left
  // alone or set again by the activation.
  for (unsigned p = 1; p <= 4; ++p) d.s[partition_offset(p - 1) + PART_BOOT_FLAG] = 0x80;
  d.s[partition_offset(1) + PART_SYSTEM_TYPE] = 0x42;  // partition 2 fails the type check
  machine m = machine_for(d);
  press(m, {keys::THREE});
  m.run();
  ASSERT_EQ(3u, booted_partition(m)) << m.fault_reason;
  ASSERT_EQ(1u, m.writes.size());
  const sector& w = m.writes[0];
  EXPECT_EQ(0x00, w[partition_offset(0) + PART_BOOT_FLAG]);
  // The type check failed here, yet the flag is cleared: clearing depends on being listed, not on
  // passing the check.
  EXPECT_EQ(0x00, w[partition_offset(1) + PART_BOOT_FLAG]);
  // The walk clears this flag too, and activating the chosen partition sets it again.
  EXPECT_EQ(0x80, w[partition_offset(2) + PART_BOOT_FLAG]);
  // Being unlisted, partition 4 keeps its flag, so the written table holds two active entries.
  EXPECT_EQ(0x80, w[partition_offset(3) + PART_BOOT_FLAG]);
}

TEST(Walk, AFailedEntrysPositionIsRefusedInTheSameBoot) {
  menu_disk d = four_partitions();
  d.s[partition_offset(1) + PART_SYSTEM_TYPE] = 0x42;  // partition 2 fails
  // Makes ENTER ask for position 2 as well. The header still shows the '2' although that entry
  // fails.
  d.default_slot('2');
  machine m = machine_for(d);
  // The first four keys all mean position 2: the digit, the function key, the keypad's 2 and the
  // default through ENTER. Each must be refused without output, so that only the final THREE
  // boots.
  press(m, {keys::TWO, keys::F2, keys::DOWN, keys::ENTER, keys::THREE});
  m.run();
  EXPECT_EQ(3u, booted_partition(m)) << m.fault_reason;
  EXPECT_EQ(header_line('2') + menu_line(1, "DOS") + menu_line(3, "Win98") + menu_line(4, "Linux"),
            m.screen);
}

TEST(Walk, NoShownEntryPrintsOnlyTheHeaderAndRefusesEveryKey) {
  menu_disk d = four_partitions();
  // The default names an entry that is not shown, and its timeout is 5 ticks.
  d.order({order_word(1, false), N2, N3, N4}).default_slot('1').timeout(5);
  machine m = machine_for(d);
  // The keys arrive at tick 100, long after the timeout of 5 has run out, so the timed default has
  // to be refused before the keys are. END is the keypad's 1.
  press(m, {keys::ONE, keys::F1, keys::ENTER, keys::FOUR, keys::END}, 100);
  m.run();
  // Once the queued keys are used up, the program must still be waiting for another, neither
  // halted nor booted.
  EXPECT_EQ(outcome::key_wait, m.result) << m.fault_reason;
  EXPECT_EQ(header_line('1'), m.screen);
  // The write-back belongs to booting a chosen entry, so a run that refuses everything leaves the
  // disk as it was.
  EXPECT_TRUE(m.writes.empty());
}

}  // namespace
}  // namespace korvane::boot_test
