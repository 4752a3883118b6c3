// SPDX-License-Identifier: MIT
// Which fields of sector 0 a write would change: the dry run's account of
// what it did not write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// Describes the bytes that differ between `before` and `after`, one item
// per field that differs, in the order of the sector: "name 0xAAA" for a
// field with one differing byte, else "name 0xAAA-0xBBB" from its first to
// its last differing byte, items joined by ", ". Fields are named by the
// layout of `after`: the menu sector's ("code area", "default_slot",
// "boot_order", "entry 1 name", "partition 2 system_type" ...) when it
// carries the menu's magic, else a standard record's ("boot code",
// "disk_id", "partition n ..."). A sector without the menu taken over by
// it changes in every field, so its menu part is named by area instead:
// "code area", "settings" (default_slot to boot_order), "entries 1-4". Writes at most `capacity` bytes to `text`,
// always NUL-terminated. Returns the number of fields that differ.
// One field that differs, as describe_changes names it: its name and the
// offsets of its first and last differing bytes.
struct sector_change {
  char field[32];
  std::uint16_t first, last;
};

// The most fields describe_changes can name in one sector.
inline constexpr std::size_t MAX_SECTOR_CHANGES = 64;

// The fields of describe_changes, in the same order: at most `capacity` of
// them go to `changes`. Returns the number of fields that differ.
std::size_t list_changes(const std::uint8_t* before, const std::uint8_t* after, sector_change* changes,
                         std::size_t capacity);

std::size_t describe_changes(const std::uint8_t* before, const std::uint8_t* after, char* text,
                             std::size_t capacity);

}  // namespace korvane
