// SPDX-License-Identifier: MIT
// The characters of the PC's text screen: what the VGA font draws for each
// byte (code page 437, with 0x00-0x1F and 0x7F as glyphs rather than
// controls), as Unicode, so that names and boot screens can be shown on a
// UTF-8 terminal or in JSON as the PC shows them. No allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// The code point the font draws for `byte`. 0x00 is an empty cell (a
// space), 0x1F the down triangle U+25BC, 0xFF the no-break space U+00A0.
std::uint16_t pc_font_code_point(std::uint8_t byte);

// The UTF-8 bytes of that code point (1 to 3 of them) in `out`; returns how
// many. Not NUL-terminated.
std::size_t pc_font_utf8(std::uint8_t byte, char out[3]);

// Appends the character of `byte` as UTF-8 to the NUL-terminated text of
// `used` bytes in `text` (capacity `capacity`). A character that does not
// fit whole, with its NUL, is left out. Returns the new length.
std::size_t append_pc_font_utf8(char* text, std::size_t capacity, std::size_t used, std::uint8_t byte);

}  // namespace korvane
