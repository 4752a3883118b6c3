#include "layout_report.hpp"

namespace korvane {

// Placeholder until the report lands.
void print_layout(const std::uint8_t*) {}
const char* partition_type_name(std::uint16_t) { return ""; }

}  // namespace korvane
