// SPDX-License-Identifier: MIT
// The states in which BIOSes enter the sector. Every BIOS puts it at linear
// 0x7C00, but some jump to 07C0:0000 instead of 0000:7C00, some leave the
// direction flag set or interrupts off. The LBA edition boots from each of
// them; the classic edition only from those its README entry names.
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace korvane::boot_test {
namespace {

struct entry_case {
  const char* what;
  entry_state entry;
  bool classic_boots;
};

void PrintTo(const entry_case& c, std::ostream* os) { *os << c.what; }

class Entry : public ::testing::TestWithParam<entry_case> {};

// A timed wait to the default, so that a program which left interrupts off
// would wait for ever: the tick count moves only while they are on.
TEST_P(Entry, BootsTheDefaultAfterTheTimeout) {
  const entry_case& c = GetParam();
  menu_disk d = four_partitions();
  d.default_slot('2').timeout(5);
  machine m = machine_for(d);
  m.entry = c.entry;
  m.instruction_limit = 200'000;
  m.run();
  if (c.classic_boots || tested_edition() == edition::lba) {
    EXPECT_EQ(2u, booted_partition(m)) << m.fault_reason;
    EXPECT_EQ(header_line('2') + menu_line(1, "DOS") + menu_line(2, "NT") + menu_line(3, "Win98") +
                  menu_line(4, "Linux"),
              m.screen);
    EXPECT_EQ("", writes_outside_allowed(m));
  } else {
    EXPECT_EQ(0u, booted_partition(m)) << "boots from a state its README entry says it does not take:"
                                       << " the README is out of date";
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, Entry,
    ::testing::Values(entry_case{"0000:7C00", {0x0000, 0x7C00, 0x0202}, true},
                      entry_case{"0000:7C00 with interrupts off", {0x0000, 0x7C00, 0x0002}, true},
                      entry_case{"07C0:0000", {0x07C0, 0x0000, 0x0202}, false},
                      entry_case{"0000:7C00 with the direction flag set", {0x0000, 0x7C00, 0x0602}, false},
                      entry_case{"07C0:0000, direction flag set, interrupts off", {0x07C0, 0x0000, 0x0402},
                                 false}));

}  // namespace
}  // namespace korvane::boot_test
