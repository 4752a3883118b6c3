// SPDX-License-Identifier: MIT
// Building disks for the boot program's tests: a menu sector made from the
// assembled template with settings filled in, partition boot sectors, keys,
// and the checks of what the program may read and write.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "boot_machine.hpp"
#include "menu_sector.hpp"

namespace korvane::boot_test {

// BIOS keys as int 16h returns them (scan code high, character low).
namespace keys {
inline constexpr std::uint16_t ENTER = 0x1C0D, ESC = 0x011B, ZERO = 0x0B30, INSERT = 0x5200,
                               SPACE = 0x3920, F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00,
                               ONE = 0x0231, TWO = 0x0332, THREE = 0x0433, FOUR = 0x0534,
                               END = 0x4F00, DOWN = 0x5000, PGDN = 0x5100, LEFT = 0x4B00,
                               A = 0x1E61, FIVE = 0x0635, F5 = 0x3F00;
}

struct partition_setup {
  std::uint8_t boot_flag = 0x00;
  std::uint8_t type = 0x00;
  std::uint8_t head = 1;
  std::uint16_t cyl_sector = 0x0001;  // cylinder 0, sector 1 unless set
  std::optional<std::uint32_t> start_lba = std::nullopt;  // unless set, the CHS address's, at 255 heads and 63 sectors
};

// A menu sector: template code, the given settings, everything else as in
// the template.
struct menu_disk {
  sector s = template_sector();

  menu_disk& order(const std::vector<std::uint16_t>& words);  // words 0..n-1, rest 0
  menu_disk& entry(unsigned p, const std::string& name, std::uint8_t saved_type,
                   std::uint8_t hide_mask = 0);
  menu_disk& part(unsigned p, partition_setup ps);
  menu_disk& default_slot(char c) { s[DEFAULT_SLOT] = static_cast<std::uint8_t>(c); return *this; }
  menu_disk& timeout(std::uint16_t ticks) { set_le16(&s[TIMEOUT_TICKS], ticks); return *this; }
  menu_disk& y2k(std::uint8_t year, std::uint8_t month) {
    s[Y2K_YEAR] = year;
    s[Y2K_MONTH] = month;
    return *this;
  }
  std::uint8_t type(unsigned p) const { return s[partition_offset(p - 1) + PART_SYSTEM_TYPE]; }
  std::uint8_t flag(unsigned p) const { return s[partition_offset(p - 1) + PART_BOOT_FLAG]; }
};

// The usual test disk: four partitions, each with a visible type equal to
// its saved type and its boot sector at its own cylinder-and-sector.
menu_disk four_partitions();

// A partition boot sector that names its partition in its first byte.
sector boot_sector(unsigned p, bool signature = true);
std::uint16_t cyl_sector_of(unsigned p);  // where four_partitions() puts partition p
std::uint8_t head_of(unsigned p);

// The linear address of a CHS address at the harness's geometry (255 heads,
// 63 sectors), as sfdisk computes it.
std::uint32_t lba_of(unsigned cyl, unsigned head, unsigned sec);

// A machine holding disk d (sector 0) and the boot sectors of partitions 1-4,
// on a BIOS with the int 13h extensions.
machine machine_for(const menu_disk& d);
void press(machine& m, std::initializer_list<std::uint16_t> codes, std::uint32_t at_tick = 0);

// The menu line for position n: "  n. name\r\n".
std::string menu_line(int n, const std::string& name);
// The header line for a default_slot character.
std::string header_line(char slot);

// Which partition the machine chain-loaded (the marker byte of boot_sector),
// 0 when it did not. The harness has checked DS:SI (see outcome::chain).
unsigned booted_partition(const machine& m);

// The memory rules for damaged configuration areas, each returning an empty
// string when kept, else the first offending access.
std::string writes_outside_allowed(const machine& m);
std::string reads_outside_allowed(const machine& m);
std::string jumped_outside(const machine& m);

}  // namespace korvane::boot_test
