// SPDX-License-Identifier: MIT
// The plain boot record that replaces the menu on --uninstall
// (standard_mbr.asm): it starts the active partition. Only its code area is
// ever written; the disk identifier, the table and the signature behind it
// stay the disk's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menu_sector.hpp"

namespace korvane {

// Bytes 0x000-0x1B7: the boot code of a standard record. The disk
// identifier (DISK_ID) begins where it ends.
inline constexpr std::size_t STANDARD_CODE_SIZE = DISK_ID;
static_assert(STANDARD_CODE_SIZE == 0x1B8);

// The assembled standard record (generated), zeros behind the code.
extern const std::uint8_t standard_mbr_image[SECTOR_SIZE];

}  // namespace korvane
