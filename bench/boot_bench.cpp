// SPDX-License-Identifier: MIT
// boot_bench: for both editions of the menu sector, the code-area bytes
// used and free, the instructions in the code area (from the assembler's
// listing), and the instructions the boot-time program executes from
// 0000:7C00 to the jump into the partition's boot sector for a few typical
// configurations (a rep string instruction counts once), side by side.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include "scenario.hpp"

using namespace korvane;
using namespace korvane::boot_test;

namespace {

struct config {
  const char* what;
  machine (*make)();
};

machine one_entry_queued_key() {
  menu_disk d = four_partitions();
  d.order({order_word(1, true), order_word(2, false), order_word(3, false), order_word(4, false)});
  machine m = machine_for(d);
  press(m, {keys::ONE});
  return m;
}

machine four_entries_hide_y2k() {
  menu_disk d = four_partitions();
  d.entry(1, "DOS", 0x06, 0x0E).entry(2, "NT", 0x07, 0x0D).entry(3, "Win98", 0x0B, 0x0B);
  d.entry(4, "Linux", 0x83, 0x07).y2k(0x04, 0x12).default_slot('3');
  d.s[partition_offset(0) + PART_SYSTEM_TYPE] = 0x16;  // hidden by the previous boot
  d.s[partition_offset(1) + PART_SYSTEM_TYPE] = 0x17;
  machine m = machine_for(d);
  m.clock.month = 0x01;  // rolled over since the last boot
  press(m, {keys::THREE});
  return m;
}

machine four_entries_timeout() {
  menu_disk d = four_partitions();
  d.default_slot('2').timeout(18);
  return machine_for(d);
}

machine no_extensions() {
  machine m = one_entry_queued_key();
  m.extensions = false;
  return m;
}

const config configs[] = {
    {"one shown entry, key queued before the menu", one_entry_queued_key},
    {"four entries, hide sets, Y2K rollover, key queued", four_entries_hide_y2k},
    {"four entries, 18-tick timeout to the default", four_entries_timeout},
    {"one shown entry, a BIOS without int 13h extensions", no_extensions},
};

// The code area ends in filler bytes 0xFF after the key table, whose last
// scan code is not 0xFF.
std::size_t code_bytes(const sector& s) {
  std::size_t used = CODE_AREA_SIZE;
  while (used > 0 && s[used - 1] == 0xFF) --used;
  return used;
}

// Instructions assembled into the code area: listing lines with an address
// below the configuration area and a source text other than data.
int listed_instructions(const char* listing) {
  static const std::regex line(R"(^\s*\d+ ([0-9A-F]{8}) \S+\s+(?:<\d>\s+)?(?:[.\w]+:\s*)?([a-z]+))");
  std::ifstream in(listing);
  if (!in) return -1;
  int count = 0;
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    const std::string op = m[2];
    if (std::stoul(m[1], nullptr, 16) < CODE_AREA_SIZE && op != "db" && op != "dw" && op != "times") ++count;
  }
  return count;
}

const char* const listings[] = {KORVANE_MENU_SECTOR_LST, KORVANE_MENU_SECTOR_LBA_LST};

// The instructions of one boot with edition e's code area, or 0 when it
// does not reach the chain jump.
unsigned long long instructions(const config& c, edition e) {
  machine m = c.make();
  sector& s0 = m.disk.at(machine::chs_key(0, 0, 1));
  std::memcpy(s0.data(), edition_sector(e).data(), CODE_AREA_SIZE);
  m.run();
  return m.result == outcome::chain ? m.instructions : 0;
}

}  // namespace

int main() {
  const edition editions[] = {edition::classic, edition::lba};
  std::printf("%-52s %9s %9s\n", "", "classic", "LBA");
  std::printf("%-52s", "code area bytes used");
  for (edition e : editions) std::printf(" %5zu/%zu", code_bytes(edition_sector(e)), CODE_AREA_SIZE);
  std::printf("\n%-52s", "code area bytes free");
  for (edition e : editions) std::printf(" %9zu", CODE_AREA_SIZE - code_bytes(edition_sector(e)));
  std::printf("\n%-52s", "instructions in the code area");
  for (const char* listing : listings) std::printf(" %9d", listed_instructions(listing));
  std::printf("\n\ninstructions executed, 0000:7C00 to the chain jump:\n");
  int status = 0;
  for (const config& c : configs) {
    std::printf("%-52s", c.what);
    for (edition e : editions) {
      unsigned long long n = instructions(c, e);
      if (n == 0) {
        status = 1;
        std::printf(" %9s", "no chain");
      } else {
        std::printf(" %9llu", n);
      }
    }
    std::printf("\n");
  }
  return status;
}
