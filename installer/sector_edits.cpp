// SPDX-License-Identifier: MIT
#include "sector_edits.hpp"

#include <cstring>

#include "standard_mbr.hpp"

namespace korvane {
namespace {

bool is_active(const std::uint8_t* sector, std::size_t i) {
  return (sector[partition_offset(i) + PART_BOOT_FLAG] & BOOT_FLAG_ACTIVE) != 0;
}

// Gives each partition that the menu sector `menu` hid its recorded type
// back, in `table_owner`'s table. Returns the partitions changed, bit i for
// partition i + 1.
std::uint8_t unhide_partitions(const std::uint8_t* menu, std::uint8_t* table_owner) {
  std::uint8_t unhidden = 0;
  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
    std::uint8_t saved = menu[entry_offset(i) + ENTRY_SAVED_TYPE];
    std::size_t type = partition_offset(i) + PART_SYSTEM_TYPE;
    if (menu_entry_at_boot(saved, table_owner[type]) == entry_at_boot::unhidden) {
      table_owner[type] = saved;
      unhidden = static_cast<std::uint8_t>(unhidden | (1u << i));
    }
  }
  return unhidden;
}

// The partition index (0..3) of the menu's default entry, or -1 when there
// is none: default_slot not a digit, or its order word not shown.
int default_partition(const std::uint8_t* menu) {
  std::uint8_t slot = menu[DEFAULT_SLOT];
  if (slot < '1' || slot > '4') return -1;
  std::uint16_t word = get_order_word(menu, static_cast<std::size_t>(slot - '1'));
  if (!order_shown(word) || order_ends_list(word)) return -1;
  std::uint16_t index = order_partition_index(word);
  return index < PARTITION_COUNT ? index : -1;
}

// Shown words ahead of the others, each group in its order, as the options
// keep the list; the default follows its partition to its new position, or
// is gone when its partition left the menu (`default_index` was computed
// before the change).
void close_gaps(std::uint8_t* sector, int default_index) {
  std::uint16_t sorted[BOOT_ORDER_USED];
  std::size_t n = 0;
  for (int shown = 1; shown >= 0; --shown) {
    for (std::size_t i = 0; i < BOOT_ORDER_USED; ++i) {
      std::uint16_t word = get_order_word(sector, i);
      if (order_shown(word) == (shown == 1)) sorted[n++] = word;
    }
  }
  std::uint8_t slot = NO_DEFAULT;
  for (std::size_t i = 0; i < BOOT_ORDER_USED; ++i) {
    set_order_word(sector, i, sorted[i]);
    if (default_index >= 0 && order_shown(sorted[i]) &&
        order_partition_index(sorted[i]) == static_cast<std::uint16_t>(default_index)) {
      slot = static_cast<std::uint8_t>('1' + i);
    }
  }
  sector[DEFAULT_SLOT] = slot;
}

// True when the partition tables of the disk's `disk` and of `saved`
// differ in more than what the menu on `disk` changes at boot: the boot
// flags of the partitions its boot order lists (each boot clears them and
// marks the chosen one active) and the types it hid.
bool tables_differ(const std::uint8_t* disk, const std::uint8_t* saved) {
  std::uint8_t seen[SECTOR_SIZE];
  std::memcpy(seen, disk, SECTOR_SIZE);
  if (is_menu_sector(disk)) {
    unhide_partitions(disk, seen);
    for (std::size_t w = 0; w < BOOT_ORDER_USED; ++w) {
      std::uint16_t word = get_order_word(disk, w);
      if (order_ends_list(word)) break;
      std::uint16_t index = order_partition_index(word);
      if (index >= PARTITION_COUNT || !same_partition(word, order_word(index + 1u, false))) break;
      std::size_t flag = partition_offset(index) + PART_BOOT_FLAG;
      seen[flag] = saved[flag];
    }
  }
  return std::memcmp(seen + PARTITION_TABLE, saved + PARTITION_TABLE, BOOT_SIGNATURE - PARTITION_TABLE) != 0;
}

}  // namespace

bool is_menu_sector(const std::uint8_t* sector) {
  return std::memcmp(sector + MAGIC, menu_template_image + MAGIC, MAGIC_SIZE) == 0;
}

uninstall_result uninstall_sector(const std::uint8_t* menu, const std::uint8_t* standard,
                                  std::uint8_t* out) {
  std::uint8_t result[SECTOR_SIZE];
  std::memcpy(result, standard, STANDARD_CODE_SIZE);
  std::memcpy(result + DISK_ID, menu + DISK_ID, SECTOR_SIZE - DISK_ID);

  uninstall_result r;
  r.unhidden = unhide_partitions(menu, result);
  bool any_active = false;
  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) any_active = any_active || is_active(result, i);
  if (!any_active) {
    int p = default_partition(menu);
    if (p >= 0 && result[partition_offset(static_cast<std::size_t>(p)) + PART_SYSTEM_TYPE] == TYPE_EMPTY) {
      r.empty_default = static_cast<std::uint8_t>(p + 1);
      p = -1;
    }
    if (p >= 0) {
      result[partition_offset(static_cast<std::size_t>(p)) + PART_BOOT_FLAG] = BOOT_FLAG_ACTIVE;
      r.activated = static_cast<std::uint8_t>(p + 1);
    } else {
      r.no_active = true;
    }
  }
  std::memcpy(out, result, SECTOR_SIZE);
  return r;
}

std::size_t rescan_sector(std::uint8_t* sector, std::uint8_t drive,
                          rescan_change changes[PARTITION_COUNT]) {
  const int default_index = default_partition(sector);
  std::size_t count = 0;
  bool any_left = false;
  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
    std::uint8_t* entry = sector + entry_offset(i);
    const std::uint8_t* part = sector + partition_offset(i);
    std::uint8_t type = part[PART_SYSTEM_TYPE];
    std::uint8_t saved = entry[ENTRY_SAVED_TYPE];
    // A removed partition's slot that a boot hid since, before this rescan:
    // the hidden form of an empty slot, with no extent.
    if (type == TYPE_HIDDEN && get_le32(part + PART_START_LBA) == 0 && get_le32(part + PART_SECTOR_COUNT) == 0) {
      type = TYPE_EMPTY;
    }
    // Recorded with a hidden type (0x11-0x1F) that it still has: dropped at
    // boot, but recording the same type anew would change nothing; the
    // platform warns about it instead.
    if (menu_entry_at_boot(saved, type) != entry_at_boot::dropped || type == saved) continue;

    rescan_change& c = changes[count++];
    c = rescan_change{};
    c.partition = static_cast<std::uint8_t>(i + 1);
    c.old_type = saved;
    c.new_type = type;
    c.old_drive = entry[ENTRY_BOOT_DRIVE];
    c.new_drive = part[PART_BOOT_FLAG] != 0 ? part[PART_BOOT_FLAG] : drive;
    entry[ENTRY_SAVED_TYPE] = c.new_type;
    entry[ENTRY_BOOT_DRIVE] = c.new_drive;
    if (type != TYPE_EMPTY) continue;
    const auto bit = static_cast<std::uint8_t>(1u << i);
    for (std::size_t e = 0; e < PARTITION_COUNT; ++e) {
      std::uint8_t& mask = sector[entry_offset(e) + ENTRY_HIDE_MASK];
      if ((mask & bit) == 0) continue;
      mask = static_cast<std::uint8_t>(mask & ~bit);
      c.left_hide_sets = static_cast<std::uint8_t>(c.left_hide_sets | (1u << e));
    }
    const std::uint16_t own = order_word(static_cast<unsigned>(i + 1), false);
    for (std::size_t w = 0; w < BOOT_ORDER_USED; ++w) {
      std::uint16_t word = get_order_word(sector, w);
      if (order_ends_list(word)) break;
      if (order_shown(word) && same_partition(word, own)) {
        set_order_word(sector, w, own);
        c.left_menu = true;
        any_left = true;
      }
    }
  }
  if (any_left) close_gaps(sector, default_index);
  return count;
}

saved_sector_check check_saved_sector(const std::uint8_t* data, std::size_t length) {
  if (length != SECTOR_SIZE) return saved_sector_check::wrong_size;
  if (data[BOOT_SIGNATURE] != 0x55 || data[BOOT_SIGNATURE + 1] != 0xAA)
    return saved_sector_check::no_signature;
  return saved_sector_check::ok;
}

restore_result restore_sector(const std::uint8_t* disk, const std::uint8_t* saved, bool whole,
                              bool force, std::uint8_t* out) {
  restore_result r;
  r.table_differs = tables_differ(disk, saved);
  r.id_differs = get_le32(disk + DISK_ID) != get_le32(saved + DISK_ID);
  if (!force && (r.id_differs || (whole && r.table_differs))) {
    r.refused = true;
    return r;
  }
  if (whole) {
    std::memcpy(out, saved, SECTOR_SIZE);
    return r;
  }
  std::uint8_t result[SECTOR_SIZE];
  std::memcpy(result, saved, RESTORE_KEEPS_FROM);
  std::memcpy(result + RESTORE_KEEPS_FROM, disk + RESTORE_KEEPS_FROM, SECTOR_SIZE - RESTORE_KEEPS_FROM);
  // The way back from the menu to another record undoes the menu's hiding.
  if (is_menu_sector(disk) && !is_menu_sector(result)) r.unhidden = unhide_partitions(disk, result);
  std::memcpy(out, result, SECTOR_SIZE);
  return r;
}

}  // namespace korvane
