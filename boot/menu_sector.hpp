// SPDX-License-Identifier: MIT
// The menu sector: the 512-byte master boot record that the installer
// writes and the boot-time program runs from. Its offsets, sizes and values
// come from menu_sector.layout, the one table that menu_sector.asm's
// include is generated from too; this header adds the order-word encoding
// and the little-endian accessors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menu_sector_layout.hpp"

namespace korvane {

// BIOS timer ticks per second (1193180 / 65536); timeout_ticks counts them.
inline constexpr double TICKS_PER_SECOND = 18.2064819336;

constexpr std::size_t entry_offset(std::size_t index) { return ENTRIES + ENTRY_SIZE * index; }
constexpr std::size_t partition_offset(std::size_t index) {
  return PARTITION_TABLE + PARTITION_ENTRY_SIZE * index;
}
constexpr std::size_t order_word_offset(std::size_t position) { return BOOT_ORDER + 2 * position; }

static_assert(CONFIG_AREA_SIZE == 164);
static_assert(ENTRIES + ENTRY_SIZE * PARTITION_COUNT == DISK_ID);
static_assert(DISK_ID + DISK_ID_SIZE == PARTITION_TABLE);
static_assert(PARTITION_TABLE + PARTITION_ENTRY_SIZE * PARTITION_COUNT == BOOT_SIGNATURE);
static_assert(BOOT_SIGNATURE + 2 == SECTOR_SIZE);
static_assert(BOOT_ORDER + 2 * BOOT_ORDER_WORDS == ENTRIES);
static_assert(ITEM_PREFIX + ITEM_PREFIX_SIZE == MAGIC);
static_assert(HEADER_TAIL + HEADER_TAIL_SIZE == ITEM_PREFIX);
// The boot program finds a partition's record 0x46 bytes after its entry.
static_assert(partition_offset(0) - entry_offset(0) == 0x46);
static_assert(ENTRY_SIZE == PARTITION_ENTRY_SIZE);

// order_word: bit 15 = shown; bits 0-14 = the entry's address in the
// relocated copy, halved.
static_assert(ENTRY_BASE == 0x0778);

// The order word of partition 1..4.
constexpr std::uint16_t order_word(unsigned partition, bool shown) {
  return static_cast<std::uint16_t>(((ENTRY_BASE + ENTRY_SIZE * (partition - 1)) >> 1) |
                                    (shown ? ORDER_SHOWN : 0));
}
constexpr bool order_shown(std::uint16_t word) { return (word & ORDER_SHOWN) != 0; }
// True for a word that ends the list (0x0000 and 0x8000 alike).
constexpr bool order_ends_list(std::uint16_t word) { return (word & ORDER_ADDRESS_BITS) == 0; }
// Partition index (0..3 for the words the installer writes), computed in
// 16-bit unsigned arithmetic as the record defines it: other words wrap.
constexpr std::uint16_t order_partition_index(std::uint16_t word) {
  return static_cast<std::uint16_t>(
             static_cast<std::uint16_t>((word & ORDER_ADDRESS_BITS) * 2u) - ENTRY_BASE) >>
         4;
}
constexpr bool same_partition(std::uint16_t a, std::uint16_t b) {
  return (a & ORDER_ADDRESS_BITS) == (b & ORDER_ADDRESS_BITS);
}
static_assert(order_word(1, false) == 0x03BC && order_word(4, true) == 0x83D4);
static_assert(order_partition_index(0x83C4) == 1 && order_partition_index(0x03D4) == 3);

// Little-endian field access on a sector held as bytes.
constexpr std::uint16_t get_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t get_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
constexpr void set_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void set_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The order word at menu position 0..4 of a sector.
constexpr std::uint16_t get_order_word(const std::uint8_t* sector, std::size_t position) {
  return get_le16(sector + order_word_offset(position));
}
constexpr void set_order_word(std::uint8_t* sector, std::size_t position, std::uint16_t word) {
  set_le16(sector + order_word_offset(position), word);
}

// The pristine template as assembled from menu_sector.asm (generated): the
// classic edition. The LBA edition (menu_sector_lba.asm) has the same
// configuration area behind a code area of its own.
extern const std::uint8_t menu_template_image[SECTOR_SIZE];
extern const std::uint8_t menu_template_lba_image[SECTOR_SIZE];

enum class menu_edition : std::uint8_t { classic, lba };

inline const std::uint8_t* edition_image(menu_edition e) {
  return e == menu_edition::lba ? menu_template_lba_image : menu_template_image;
}

// The edition whose code area `sector` carries: lba only for this build's
// LBA edition, classic for anything else (a foreign record too).
inline menu_edition installed_edition(const std::uint8_t* sector) {
  for (std::size_t i = CODE_AREA; i < CODE_AREA + CODE_AREA_SIZE; ++i) {
    if (sector[i] != menu_template_lba_image[i]) return menu_edition::classic;
  }
  return menu_edition::lba;
}

}  // namespace korvane
