// SPDX-License-Identifier: MIT
// What the boot program does at power-on with a listed menu entry, from the
// type recorded for it and its partition's type now. The installer asks
// this one rule wherever it must know what the menu will show: the guard
// against an empty menu, rescan, uninstall, restore, the warnings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menu_sector.hpp"

namespace korvane {

enum class entry_at_boot : std::uint8_t {
  shown,     // listed as it is: its type is the recorded one
  unhidden,  // listed after the program gives the partition its recorded type back
  dropped,   // left out of the menu, for good (the shown bit is cleared)
};

// The walk over the boot order unhides first (0x11-0x1F lose 0x10, 0x10
// becomes the recorded type, any other type stays) and keeps the entry only
// when the result is the recorded type. So a partition recorded with a type
// 0x11-0x1F is dropped even while it still has that type.
constexpr entry_at_boot menu_entry_at_boot(std::uint8_t saved_type, std::uint8_t type) {
  if (type == TYPE_HIDDEN) return saved_type == TYPE_HIDDEN ? entry_at_boot::shown : entry_at_boot::unhidden;
  const bool hidden_form = type > TYPE_HIDDEN && type < 2 * TYPE_HIDDEN;
  const auto seen = static_cast<std::uint8_t>(hidden_form ? type - TYPE_HIDDEN : type);
  if (seen != saved_type) return entry_at_boot::dropped;
  return hidden_form ? entry_at_boot::unhidden : entry_at_boot::shown;
}

// The partitions (indexes 0-3) of the entries the walk lists, in the boot
// order's sequence, into `indexes`; returns how many. The walk stops at the
// word that ends the list or designates no entry, and passes over words
// that are not shown.
inline std::size_t listed_at_boot(const std::uint8_t* sector, std::size_t (&indexes)[BOOT_ORDER_USED]) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < BOOT_ORDER_USED; ++position) {
    const std::uint16_t word = get_order_word(sector, position);
    const std::size_t index = order_partition_index(word);
    if (order_ends_list(word) || index >= PARTITION_COUNT) break;
    if (order_shown(word)) indexes[count++] = index;
  }
  return count;
}

// A listed entry as the boot meets it: the type the menu recorded for it,
// its partition's type in the table now, and what the boot does with it.
struct listed_entry {
  std::size_t index = 0;  // the partition, 0-3
  std::uint8_t saved_type = 0;
  std::uint8_t type = 0;
  entry_at_boot at_boot = entry_at_boot::shown;
};

// The entries listed_at_boot lists, each with both types read and judged.
inline std::size_t entries_at_boot(const std::uint8_t* sector, listed_entry (&entries)[BOOT_ORDER_USED]) {
  std::size_t listed[BOOT_ORDER_USED];
  const std::size_t count = listed_at_boot(sector, listed);
  for (std::size_t i = 0; i < count; ++i) {
    listed_entry& e = entries[i];
    e.index = listed[i];
    e.saved_type = sector[entry_offset(e.index) + ENTRY_SAVED_TYPE];
    e.type = sector[partition_offset(e.index) + PART_SYSTEM_TYPE];
    e.at_boot = menu_entry_at_boot(e.saved_type, e.type);
  }
  return count;
}

}  // namespace korvane
