// SPDX-License-Identifier: MIT
// A sector in the --json documents: its bytes, and the fields in which two
// of its versions differ. The preview's engine takes these alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane {

// Keys stay in the order they are set, so a document reads top down.
using json_document = nlohmann::ordered_json;

// `length` bytes as lower-case hexadecimal, two digits each.
std::string hex_text(const std::uint8_t* bytes, std::size_t length);

// The "changes" list: each field that differs between `before` and
// `after`, {"field", "first", "last"}, as the dry run names them.
json_document changes_json(const std::uint8_t* before, const std::uint8_t* after);

}  // namespace korvane
