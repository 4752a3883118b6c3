// SPDX-License-Identifier: MIT
// Edits of a whole sector 0 beside the options: taking the menu off the
// disk (uninstall), bringing the menu's record of the partitions up to date
// with the table (rescan), and putting a saved sector back (restore). Plain
// functions over 512-byte buffers; they print nothing and write no disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entry_at_boot.hpp"
#include "menu_sector.hpp"

namespace korvane {

// True when `sector` carries the menu's magic, so its configuration area is
// the menu's.
bool is_menu_sector(const std::uint8_t* sector);

// --- uninstall ----------------------------------------------------------------

struct uninstall_result {
  std::uint8_t unhidden = 0;   // bit i: partition i + 1 got its recorded type back
  std::uint8_t activated = 0;  // 1..4: made active (none was); 0: flags kept
  bool no_active = false;      // none active and no partition of a default entry to make active
  std::uint8_t empty_default = 0;  // 1..4: no_active because the default entry's slot is empty
};

// Builds in `out` the standard record that replaces the menu sector `menu`:
// the code of `standard` (its first STANDARD_CODE_SIZE bytes), then the
// menu's disk identifier, partition table and signature, with every
// partition the menu hid given its recorded type back. When no partition is
// active, the default entry's partition is made active, unless its slot is
// empty (type 0): an active empty slot would have the record load sector 0
// again. `menu` and `out` may be the same buffer.
uninstall_result uninstall_sector(const std::uint8_t* menu, const std::uint8_t* standard,
                                  std::uint8_t* out);

// --- rescan -------------------------------------------------------------------

// One entry whose partition changed in the table since it was recorded.
struct rescan_change {
  std::uint8_t partition = 0;              // 1..4
  std::uint8_t old_type = 0, new_type = 0; // saved_type before and after
  std::uint8_t old_drive = 0, new_drive = 0;
  bool left_menu = false;                  // was shown, and its partition is gone
  std::uint8_t left_hide_sets = 0;         // gone: bit i, entry i + 1's hide set named it
};

// For each partition whose entry the boot program would drop from the menu
// (menu_entry_at_boot), records the type and boot drive anew
// the way a first install does (`drive` standing for a boot flag of 0). A
// partition that is gone (type 0, or 0x10 with start and size 0: an empty
// slot that a boot hid) also leaves the menu: its order word is
// no longer shown and moves behind the shown ones, and the default follows
// its partition to its new position (none, if it was the one gone), and it
// leaves every hide set (the boot program would otherwise turn the empty
// slot into a hidden 0x10 one, and hide whatever is made there later).
// Names, the order of the others and the rest of the hide sets stay. Returns the number of changes
// written to `changes`, in partition order.
std::size_t rescan_sector(std::uint8_t* sector, std::uint8_t drive,
                          rescan_change changes[PARTITION_COUNT]);

// --- restore ------------------------------------------------------------------

enum class saved_sector_check {
  ok,
  wrong_size,    // not exactly 512 bytes
  no_signature,  // does not end in 0x55 0xAA
};

saved_sector_check check_saved_sector(const std::uint8_t* data, std::size_t length);

// The bytes a default restore takes from the saved sector: boot code and
// disk identifier, 0x000-0x1BD. The partition table and signature stay the
// disk's.
inline constexpr std::size_t RESTORE_KEEPS_FROM = PARTITION_TABLE;

struct restore_result {
  bool table_differs = false;  // saved and disk tables differ, beyond the menu's own changes
  bool id_differs = false;     // saved and disk identifiers (0x1B8-0x1BB) differ
  bool refused = false;        // without force: another disk's identifier, or a
                               // whole restore of a differing table
  std::uint8_t unhidden = 0;   // as uninstall_result::unhidden
};

// Builds in `out` the sector that restoring `saved` over the disk's `disk`
// writes. Default (`whole` false): saved's 0x000-0x1BD in front of the
// disk's table and signature; when `disk` is a menu sector and `saved` is
// not, the partitions the menu hid get their recorded types back, as on
// uninstall. Whole: all 512 bytes of `saved`, refused when the tables
// differ; when `disk` is a menu sector, what its boots change does not
// count (the boot flags of the partitions in its boot order, and a type the
// menu hid whose recorded type is `saved`'s), as on rescan. Either is refused when the identifiers differ: the saved sector
// is most likely another disk's, and the identifier is what systems find
// their disk and partitions by. `force` overrides both refusals; a refusal
// leaves `out` untouched. `out` may be `disk`'s buffer.
restore_result restore_sector(const std::uint8_t* disk, const std::uint8_t* saved, bool whole,
                              bool force, std::uint8_t* out);

}  // namespace korvane
