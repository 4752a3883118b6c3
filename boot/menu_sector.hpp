// The menu sector: the 512-byte master boot record that the installer
// writes and the boot-time program runs from. Offsets count from the first
// byte of the sector; multi-byte fields are little-endian. The assembler
// source (menu_sector.asm) lays out the same record; a unit test holds the
// two against each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

inline constexpr std::size_t SECTOR_SIZE = 512;

// The two areas. The code area always comes from the installer's template;
// the configuration area carries every setting.
inline constexpr std::size_t CODE_AREA = 0x000;
inline constexpr std::size_t CODE_AREA_SIZE = 0x15C;  // 348 bytes
inline constexpr std::size_t CONFIG_AREA = 0x15C;
inline constexpr std::size_t CONFIG_AREA_SIZE = SECTOR_SIZE - CONFIG_AREA;  // 164 bytes

// The boot-time program runs its first LOADER_SIZE bytes where the BIOS put
// them and everything behind them from a copy at RELOCATED_BASE + offset.
inline constexpr std::uint16_t LOAD_BASE = 0x7C00;
inline constexpr std::uint16_t RELOCATED_BASE = 0x0600;
inline constexpr std::size_t LOADER_SIZE = 0x024;

// Configuration area fields.
inline constexpr std::size_t DEFAULT_SLOT = 0x15C;      // '1'..'4' or ' '
inline constexpr std::size_t HEADER_TAIL = 0x15D;       // " \x1F\r\n\0"
inline constexpr std::size_t HEADER_TAIL_SIZE = 5;
inline constexpr std::size_t ITEM_PREFIX = 0x162;       // "  0. \0"
inline constexpr std::size_t ITEM_PREFIX_SIZE = 6;
inline constexpr std::size_t MENU_NUMBER = 0x164;       // the '0' in item_prefix
inline constexpr std::size_t MAGIC = 0x168;             // "K2"
inline constexpr std::size_t MAGIC_SIZE = 2;
inline constexpr std::size_t Y2K_YEAR = 0x16A;          // BCD year - 2000, 0xFF = off
inline constexpr std::size_t Y2K_MONTH = 0x16B;         // BCD month
inline constexpr std::size_t TIMEOUT_TICKS = 0x16C;     // u16, 0 = no limit
inline constexpr std::size_t BOOT_ORDER = 0x16E;        // five order words
inline constexpr std::size_t BOOT_ORDER_WORDS = 5;
inline constexpr std::size_t BOOT_ORDER_USED = 4;       // word 4 is always 0
inline constexpr std::size_t ENTRIES = 0x178;           // four menu_entry records
inline constexpr std::size_t DISK_ID = 0x1B8;
inline constexpr std::size_t DISK_ID_SIZE = 6;
inline constexpr std::size_t PARTITION_TABLE = 0x1BE;   // four partition_entry records
inline constexpr std::size_t BOOT_SIGNATURE = 0x1FE;    // 0x55 0xAA
inline constexpr std::size_t PARTITION_COUNT = 4;

// menu_entry: one per partition, 16 bytes.
inline constexpr std::size_t ENTRY_SIZE = 16;
inline constexpr std::size_t ENTRY_NAME = 0x0;          // text, CR, LF, NULs
inline constexpr std::size_t ENTRY_NAME_SIZE = 13;
inline constexpr std::size_t NAME_MAX_CHARS = 10;
inline constexpr std::size_t ENTRY_HIDE_MASK = 0xD;     // bit k: hide partition k+1
inline constexpr std::size_t ENTRY_BOOT_DRIVE = 0xE;
inline constexpr std::size_t ENTRY_SAVED_TYPE = 0xF;

// partition_entry: the standard 16-byte record.
inline constexpr std::size_t PARTITION_ENTRY_SIZE = 16;
inline constexpr std::size_t PART_BOOT_FLAG = 0x0;
inline constexpr std::size_t PART_START_HEAD = 0x1;
inline constexpr std::size_t PART_START_CYL_SECTOR = 0x2;
inline constexpr std::size_t PART_SYSTEM_TYPE = 0x4;
inline constexpr std::size_t PART_SECTOR_COUNT = 0xC;

inline constexpr std::uint8_t BOOT_FLAG_ACTIVE = 0x80;
inline constexpr std::uint8_t FIRST_HARD_DISK = 0x80;
inline constexpr std::uint8_t NO_DEFAULT = ' ';
inline constexpr std::uint8_t TYPE_EMPTY = 0x00;
inline constexpr std::uint8_t TYPE_EXTENDED = 0x05;
inline constexpr std::uint8_t Y2K_OFF = 0xFF;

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
inline constexpr std::uint16_t ENTRY_BASE = RELOCATED_BASE + ENTRIES;  // 0x0778
inline constexpr std::uint16_t ORDER_SHOWN = 0x8000;
inline constexpr std::uint16_t ORDER_ADDRESS_BITS = 0x7FFF;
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

// The pristine template as assembled from menu_sector.asm (generated).
extern const std::uint8_t menu_template_image[SECTOR_SIZE];

}  // namespace korvane
