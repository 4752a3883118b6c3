// SPDX-License-Identifier: MIT
// The installer's rule for what the boot program does with a menu entry
// (installer/entry_at_boot.hpp), held against the boot program itself: for
// every recorded type, partition 1 takes its recorded type, that plus 0x10,
// 0x10 and another type, and the assembled sector runs. The menu lists the
// entry or not; pressing 1 boots it, and the sector written back (partition
// 1 made active) says whether its type was given back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "entry_at_boot.hpp"
#include "scenario.hpp"

namespace korvane::boot_test {
namespace {

const char* name_of(entry_at_boot e) {
  switch (e) {
    case entry_at_boot::shown:
      return "shown";
    case entry_at_boot::unhidden:
      return "unhidden";
    case entry_at_boot::dropped:
      return "dropped";
  }
  return "?";
}

// What the program did with partition 1's entry, read from its screen and
// from the sector it wrote back.
entry_at_boot what_the_program_does(std::uint8_t saved, std::uint8_t type, std::string* trace) {
  menu_disk d = four_partitions();
  d.entry(1, "One", saved);
  d.part(1, {0x00, type, head_of(1), cyl_sector_of(1)});
  d.order({order_word(1, true), order_word(2, true)});
  machine m = machine_for(d);
  press(m, {keys::ONE});
  m.instruction_limit = 200'000;
  m.run();
  const bool listed = m.screen.find(menu_line(1, "One")) != std::string::npos;
  char text[160];
  std::snprintf(text, sizeof text, "outcome %s, booted %u, %s", outcome_name(m.result), booted_partition(m),
                listed ? "listed" : "not listed");
  *trace = text;
  if (!listed) {
    // Refused at the key too, and nothing else started.
    return m.result == outcome::key_wait ? entry_at_boot::dropped : entry_at_boot::shown;
  }
  if (booted_partition(m) != 1 || m.writes.empty()) return entry_at_boot::dropped;  // a mismatch below
  // The walk unhides in the copy that is written back.
  const std::uint8_t written = m.writes.back()[partition_offset(0) + PART_SYSTEM_TYPE];
  *trace += ", written back with type " + std::to_string(written);
  if (written == type) return entry_at_boot::shown;
  return written == saved ? entry_at_boot::unhidden : entry_at_boot::dropped;
}

TEST(EntryAtBoot, TheInstallersRuleIsTheBootProgramsForEveryRecordedType) {
  for (unsigned saved_type = 0; saved_type <= 0xFF; ++saved_type) {
    const auto saved = static_cast<std::uint8_t>(saved_type);
    // Another type: not the recorded one, not its hidden forms.
    const auto other = static_cast<std::uint8_t>((saved ^ 0x01) == TYPE_HIDDEN ? 0x83 : saved ^ 0x01);
    const std::uint8_t types[] = {saved, static_cast<std::uint8_t>(saved + TYPE_HIDDEN), TYPE_HIDDEN, other};
    for (std::uint8_t type : types) {
      std::string trace;
      const entry_at_boot seen = what_the_program_does(saved, type, &trace);
      const entry_at_boot said = menu_entry_at_boot(saved, type);
      EXPECT_STREQ(name_of(seen), name_of(said))
          << edition_name(tested_edition()) << " edition, recorded 0x" << std::hex << saved_type
          << ", partition type 0x" << unsigned(type) << ": " << trace;
    }
  }
}

}  // namespace
}  // namespace korvane::boot_test
