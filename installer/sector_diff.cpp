// SPDX-License-Identifier: MIT
#include "sector_diff.hpp"

#include "format.hpp"
#include "menu_sector.hpp"
#include "sector_edits.hpp"
#include "standard_mbr.hpp"

namespace korvane {
namespace {

// `offset` counts from the start of the sector in menu_settings, but from the start of one record
// in entry_fields and partition_fields.
struct field {
  const char* name;
  std::size_t offset, size;
};

// The settings ahead of the entries, in the order of the sector.
const field menu_settings[] = {
    {"default_slot", DEFAULT_SLOT, DEFAULT_SLOT_SIZE},    {"header_tail", HEADER_TAIL, HEADER_TAIL_SIZE},
    {"item_prefix", ITEM_PREFIX, ITEM_PREFIX_SIZE},       {"magic", MAGIC, MAGIC_SIZE},
    {"y2k_year", Y2K_YEAR, Y2K_YEAR_SIZE},                {"y2k_month", Y2K_MONTH, Y2K_MONTH_SIZE},
    {"timeout_ticks", TIMEOUT_TICKS, TIMEOUT_TICKS_SIZE}, {"boot_order", BOOT_ORDER, BOOT_ORDER_SIZE},
};
const field entry_fields[] = {
    {"name", ENTRY_NAME, ENTRY_NAME_SIZE},
    {"hide_mask", ENTRY_HIDE_MASK, ENTRY_HIDE_MASK_SIZE},
    {"boot_drive", ENTRY_BOOT_DRIVE, ENTRY_BOOT_DRIVE_SIZE},
    {"saved_type", ENTRY_SAVED_TYPE, ENTRY_SAVED_TYPE_SIZE},
};
// The start head and the cylinder/sector bytes behind it form one field, so a moved start gives
// one item rather than two.
const field partition_fields[] = {
    {"boot_flag", PART_BOOT_FLAG, PART_BOOT_FLAG_SIZE},
    {"start CHS", PART_START_HEAD, PART_START_HEAD_SIZE + PART_START_CYL_SECTOR_SIZE},
    {"system_type", PART_SYSTEM_TYPE, PART_SYSTEM_TYPE_SIZE},
    {"end CHS", PART_END_CHS, PART_END_CHS_SIZE},
    {"start_lba", PART_START_LBA, PART_START_LBA_SIZE},
    {"sector_count", PART_SECTOR_COUNT, PART_SECTOR_COUNT_SIZE},
};

// Compares two sectors field by field and collects the differences. `count` goes on past
// `capacity`, so it tells how many fields differ, not how many were stored.
struct walker {
  const std::uint8_t* before;
  const std::uint8_t* after;
  sector_change* changes;
  std::size_t capacity;
  std::size_t count = 0;

  // One item when the field at `offset` differs. `number` (1-4, or 0 for
  // none) goes between `group` and `name`.
  void visit(const char* group, unsigned number, const char* name, std::size_t offset,
             std::size_t size) {
    // One past the field's end stands for "no difference yet", since no byte of the field has that
    // offset. For the four bytes at 0x1B8, differences at 0x1B9 and 0x1BB give first 0x1B9 and
    // last 0x1BB, although 0x1BA is equal.
    std::size_t first = offset + size, last = 0;
    for (std::size_t i = offset; i < offset + size; ++i) {
      if (before[i] == after[i]) continue;
      if (first == offset + size) first = i;
      last = i;
    }
    if (first == offset + size) return;
    if (count < capacity) {
      sector_change& change = changes[count];
      if (number != 0) {
        format_text(change.field, sizeof change.field, "%s %u %s", group, number, name);
      } else {
        format_text(change.field, sizeof change.field, "%s", name);
      }
      change.first = static_cast<std::uint16_t>(first);
      change.last = static_cast<std::uint16_t>(last);
    }
    ++count;
  }

  // Visits record by record, with the fields of each in table order, which keeps the items in
  // sector order. Records are numbered from 1: with the table at 0x1BE and 16-byte entries,
  // partition 2 starts at 0x1CE and its type byte is at 0x1D2.
  void group(const char* name, std::size_t base, std::size_t stride, std::size_t records,
             const field* fields, std::size_t field_count) {
    for (std::size_t r = 0; r < records; ++r) {
      for (std::size_t f = 0; f < field_count; ++f) {
        visit(name, static_cast<unsigned>(r + 1), fields[f].name, base + stride * r + fields[f].offset,
              fields[f].size);
      }
    }
  }
};

}  // namespace

std::size_t list_changes(const std::uint8_t* before, const std::uint8_t* after, sector_change* changes,
                         std::size_t capacity) {
  walker w{before, after, changes, capacity};
  // The layout of `after` decides the names. A menu replaced by a standard record therefore takes
  // the last branch, and its lost settings are not listed one by one.
  if (is_menu_sector(after) && !is_menu_sector(before)) {
    // Another record taken over: every field differs, so the areas say it.
    w.visit("", 0, "code area", CODE_AREA, CODE_AREA_SIZE);
    w.visit("", 0, "settings", DEFAULT_SLOT, ENTRIES - DEFAULT_SLOT);
    w.visit("", 0, "entries 1-4", ENTRIES, ENTRIES_SIZE);
  } else if (is_menu_sector(after)) {
    w.visit("", 0, "code area", CODE_AREA, CODE_AREA_SIZE);
    for (const field& f : menu_settings) w.visit("", 0, f.name, f.offset, f.size);
    w.group("entry", ENTRIES, ENTRY_SIZE, PARTITION_COUNT, entry_fields,
            sizeof entry_fields / sizeof entry_fields[0]);
  } else {
    w.visit("", 0, "boot code", 0, STANDARD_CODE_SIZE);
  }
  // The disk identifier, partition table and signature have the same place in both layouts, so
  // they are compared in every case.
  w.visit("", 0, "disk_id", DISK_ID, DISK_ID_SIZE);
  w.group("partition", PARTITION_TABLE, PARTITION_ENTRY_SIZE, PARTITION_COUNT, partition_fields,
          sizeof partition_fields / sizeof partition_fields[0]);
  w.visit("", 0, "boot_signature", BOOT_SIGNATURE, BOOT_SIGNATURE_SIZE);
  return w.count;
}

std::size_t describe_changes(const std::uint8_t* before, const std::uint8_t* after, char* text,
                             std::size_t capacity) {
  if (capacity > 0) text[0] = '\0';
  // Large enough for the longest case: 1 code area, 8 settings, 4 x 4 entry fields, the
  // identifier, 4 x 6 partition fields and the signature make 51.
  sector_change changes[MAX_SECTOR_CHANGES];
  std::size_t count = list_changes(before, after, changes, MAX_SECTOR_CHANGES);
  std::size_t used = 0;
  // `used < capacity` also keeps the unsigned `capacity - used` from wrapping, and with a capacity
  // of 0 nothing is written at all.
  for (std::size_t i = 0; i < count && i < MAX_SECTOR_CHANGES && used < capacity; ++i) {
    const sector_change& c = changes[i];
    const char* separator = i != 0 ? ", " : "";
    // A single differing byte gives "default_slot 0x15C", while several give a range such as
    // "disk_id 0x1B9-0x1BB".
    if (c.first == c.last) {
      used += static_cast<std::size_t>(format_text(text + used, capacity - used, "%s%s 0x%03X", separator,
                                                   c.field, static_cast<unsigned>(c.first)));
    } else {
      used += static_cast<std::size_t>(format_text(text + used, capacity - used, "%s%s 0x%03X-0x%03X",
                                                   separator, c.field, static_cast<unsigned>(c.first),
                                                   static_cast<unsigned>(c.last)));
    }
  }
  // Counts the fields that differ even when the text had no room for all of them; 0 means that no
  // compared field differs, and the text is then empty.
  return count;
}

}  // namespace korvane
