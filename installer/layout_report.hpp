// The layout report: one row per partition and the notes that follow.
#pragma once

#include <cstdint>

namespace korvane {

// Writes the report of the working sector to standard output.
void print_layout(const std::uint8_t* sector);

// The display name of a partition type code.
const char* partition_type_name(std::uint16_t code);

}  // namespace korvane
