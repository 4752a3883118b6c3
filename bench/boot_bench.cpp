// boot_bench: code-area bytes used and free in the assembled menu sector,
// and the instructions the boot-time program executes from 0000:7C00 to the
// jump into the partition's boot sector, for a few typical configurations
// (a rep string instruction counts once).
#include <cstdio>

#include "scenario.hpp"

using namespace korvane;
using namespace korvane::boot_test;

namespace {

struct config {
  const char* what;
  machine m;
};

config one_entry_queued_key() {
  menu_disk d = four_partitions();
  d.order({order_word(1, true), order_word(2, false), order_word(3, false), order_word(4, false)});
  machine m = machine_for(d);
  press(m, {keys::ONE});
  return {"one shown entry, key queued before the menu", m};
}

config four_entries_hide_y2k() {
  menu_disk d = four_partitions();
  d.entry(1, "DOS", 0x06, 0x0E).entry(2, "NT", 0x07, 0x0D).entry(3, "Win98", 0x0B, 0x0B);
  d.entry(4, "Linux", 0x83, 0x07).y2k(0x04, 0x12).default_slot('3');
  d.s[partition_offset(0) + PART_SYSTEM_TYPE] = 0x16;  // hidden by the previous boot
  d.s[partition_offset(1) + PART_SYSTEM_TYPE] = 0x17;
  machine m = machine_for(d);
  m.clock.month = 0x01;  // rolled over since the last boot
  press(m, {keys::THREE});
  return {"four entries, hide sets, Y2K rollover, key queued", m};
}

config four_entries_timeout() {
  menu_disk d = four_partitions();
  d.default_slot('2').timeout(18);
  machine m = machine_for(d);
  return {"four entries, 18-tick timeout to the default", m};
}

}  // namespace

int main() {
  const sector& s = template_sector();
  // The code area ends in filler bytes 0xFF after the key table, whose last
  // scan code is not 0xFF.
  std::size_t used = CODE_AREA_SIZE;
  while (used > 0 && s[used - 1] == 0xFF) --used;
  std::printf("code area: %zu of %zu bytes used, %zu free\n", used, CODE_AREA_SIZE, CODE_AREA_SIZE - used);

  int status = 0;
  for (config c : {one_entry_queued_key(), four_entries_hide_y2k(), four_entries_timeout()}) {
    c.m.run();
    if (c.m.result != outcome::chain) {
      std::printf("%-52s did not reach the chain jump (%s)\n", c.what, outcome_name(c.m.result));
      status = 1;
      continue;
    }
    std::printf("%-52s %6llu instructions\n", c.what, static_cast<unsigned long long>(c.m.instructions));
  }
  return status;
}
