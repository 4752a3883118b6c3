// SPDX-License-Identifier: MIT
// The layout report: one row per partition and the notes that follow, and
// the table that names partition types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menu_sector.hpp"

namespace korvane {

// One known partition type. The table ends with a row whose name is null.
struct partition_type {
  std::uint16_t code;
  const char* name;
};

inline constexpr std::size_t PARTITION_TYPE_ROWS = 34;  // the end row not counted

// The known types in ascending order of code, then the end row.
extern const partition_type partition_type_table[PARTITION_TYPE_ROWS + 1];

// Where partition_type_name formats a code without a row: room for
// "Unknown (0xFFFF)" and its terminating zero.
extern char type_name_buffer[17];

// What the report shows of one partition-table position.
struct layout_row {
  std::uint8_t saved_type = 0;   // the type recorded in the menu entry, which names the row
  std::uint8_t boot_drive = 0;
  bool marked = false;           // the default mark
  std::uint32_t size_mib = 0;    // whole mebibytes, rounded down
  std::uint8_t hide_mask = 0;    // bit 0 for partition 1 ...
  bool named = false;            // false: the name field holds CR LF alone
  const std::uint8_t* name = nullptr;  // the stored name in the sector, CR LF included
  std::size_t name_length = 0;   // its bytes up to the first zero, at most ENTRY_NAME_SIZE
};

// The facts of a whole report, read from one sector: the rows, the notes,
// and the fields the notes print. The boot order and the installed test
// follow the report's rules; the timeout and Y2K fields are the sector's
// whether the report prints them or not.
struct layout_facts {
  layout_row rows[PARTITION_COUNT];
  bool any_extended = false;     // some saved_type is exactly the extended type
  bool installed = false;        // one of the first four order words is shown
  std::uint16_t order[BOOT_ORDER_WORDS] = {};  // partition numbers listed, top to bottom
  std::size_t order_count = 0;   // 0 when not installed
  std::uint16_t timeout_ticks = 0;
  bool y2k = false;              // the clock fix is on
  int y2k_year = 0;              // e.g. 2005, the BCD digits decoded as they stand
  int y2k_month = 0;
};

// Reads the facts of the report of `sector` (its first byte).
layout_facts read_layout(const std::uint8_t* sector);

// Writes the report of the working sector (`sector` is its first byte) to
// standard output. Reads the sector only.
void print_layout(const std::uint8_t* sector);

// The display name of a partition type code: the table's name, or else the
// text in type_name_buffer, valid until the next code without a row.
const char* partition_type_name(std::uint16_t code);

}  // namespace korvane
