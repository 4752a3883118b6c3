// SPDX-License-Identifier: MIT
#include "json_sector.hpp"

#include <cstdio>

#include "sector_diff.hpp"

namespace korvane {

std::string hex_text(const std::uint8_t* bytes, std::size_t length) {
  std::string text;
  // Room for two digits and the terminator that `snprintf` adds; the zero padding keeps every byte
  // two digits wide, so 0x0A gives "0a".
  char pair[3];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(bytes[i]));
    text += pair;
  }
  return text;
}

json_document changes_json(const std::uint8_t* before, const std::uint8_t* after) {
  sector_change changes[MAX_SECTOR_CHANGES];
  std::size_t count = list_changes(before, after, changes, MAX_SECTOR_CHANGES);
  json_document list = json_document::array();
  // The second test keeps the index inside `changes` even if the returned count is larger than the
  // array.
  for (std::size_t i = 0; i < count && i < MAX_SECTOR_CHANGES; ++i) {
    list.push_back({{"field", changes[i].field}, {"first", changes[i].first}, {"last", changes[i].last}});
  }
  return list;
}

}  // namespace korvane
