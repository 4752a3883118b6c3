// The layout report: one row per partition and the notes that follow, and
// the table that names partition types.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Writes the report of the working sector (`sector` is its first byte) to
// standard output. Reads the sector only.
void print_layout(const std::uint8_t* sector);

// The display name of a partition type code: the table's name, or else the
// text in type_name_buffer, valid until the next code without a row.
const char* partition_type_name(std::uint16_t code);

}  // namespace korvane
