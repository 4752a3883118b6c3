// SPDX-License-Identifier: MIT
#include "layout_report.hpp"

#include <cstdarg>

#include "console.hpp"
#include "format.hpp"
#include "menu_sector.hpp"

namespace korvane {
namespace {

// 0xFF's name is the tail of this one; the two rows share the storage.
const char amoeba_bbt_name[] = "Amoeba BBT";

}  // namespace

const partition_type partition_type_table[PARTITION_TYPE_ROWS + 1] = {
    {0x00, "<empty>"},
    {0x01, "DOS FAT12"},
    {0x02, "XENIX root"},
    {0x03, "XENIX usr"},
    {0x04, "DOS FAT16 <32Mb"},
    {0x05, "Extended"},
    {0x06, "DOS FAT16 >=32Mb"},
    {0x07, "HPFS / NTFS"},
    {0x08, "AIX"},
    {0x09, "AIX bootable"},
    {0x0A, "OS/2 Boot Manager"},
    {0x0B, "DOS FAT32 (0x0B)"},
    {0x0C, "DOS FAT32 (0x0C)"},
    {0x40, "Venix 80286"},
    {0x51, "Novell?"},
    {0x52, "Microport"},
    {0x63, "GNU HURD"},
    {0x64, "Novell"},
    {0x75, "PC/IX"},
    {0x80, "Old Minix"},
    {0x81, "Linux/Minix"},
    {0x82, "Linux swap"},
    {0x83, "Linux native"},
    {0x93, "Amoeba"},
    {0x94, amoeba_bbt_name},
    {0xA5, "BSD/386"},
    {0xB7, "BSDI fs"},
    {0xB8, "BSDI swap"},
    {0xC7, "Syrinx"},
    {0xDB, "CP/M"},
    {0xE1, "DOS access"},
    {0xE3, "DOS R/O"},
    {0xF2, "DOS secondary"},
    {0xFF, amoeba_bbt_name + 7},  // "BBT"
    {0xFFFF, nullptr},            // end row: its code is never compared
};

char type_name_buffer[17];

const char* partition_type_name(std::uint16_t code) {
  for (const partition_type* row = partition_type_table; row->name != nullptr; ++row) {
    if (row->code == code) return row->name;
  }
  format_text(type_name_buffer, sizeof type_name_buffer, "Unknown (0x%X)", static_cast<unsigned>(code));
  return type_name_buffer;
}

namespace {

// Every text of the report goes to standard output as the report's.
void report_text(const char* text) { say(message_kind::report, STDOUT_STREAM, text); }

__attribute__((format(printf, 1, 2))) void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  say_formatted_v(message_kind::report, STDOUT_STREAM, format, args);
  va_end(args);
}

// No row carries the default mark.
constexpr std::uint16_t NO_MARKED_ROW = 0xFFFF;

// The row that gets the default mark: the partition of the order word at
// the default position, whether that word is shown or not.
std::uint16_t marked_row(const std::uint8_t* sector) {
  std::uint8_t slot = sector[DEFAULT_SLOT];
  if (slot < '1' || slot > '4') return NO_MARKED_ROW;
  return order_partition_index(get_order_word(sector, static_cast<std::size_t>(slot - '1')));
}

// The partitions of a hide mask, "1,3" and so on, filled to 7 columns.
// Bits 4-7 (never written by the installer) print as 5-8 and widen it.
void print_hides(std::uint8_t mask) {
  int printed = 0;
  for (int partition = 1; mask != 0; ++partition, mask = static_cast<std::uint8_t>(mask >> 1)) {
    if ((mask & 1) == 0) continue;
    report(printed == 0 ? "%i" : ",%i", partition);
    ++printed;
  }
  if (printed == 0) {
    report_text("<none> ");
    return;
  }
  for (; printed < 4; ++printed) report_text("  ");
}

// The name column. A stored name brings its own CR LF, which ends the row.
void print_name(const layout_row& row) {
  if (!row.named) {
    report_text("  <none>\n");
    return;
  }
  report_text("  ");
  say_stored(message_kind::report, STDOUT_STREAM, row.name, row.name_length);
}

int from_bcd(std::uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

}  // namespace

layout_facts read_layout(const std::uint8_t* sector) {
  layout_facts facts;
  const std::uint16_t marked = marked_row(sector);
  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
    const std::uint8_t* entry = sector + entry_offset(i);
    layout_row& row = facts.rows[i];
    row.saved_type = entry[ENTRY_SAVED_TYPE];
    row.boot_drive = entry[ENTRY_BOOT_DRIVE];
    row.marked = i == marked;
    // 2048 sectors of 512 bytes make a mebibyte.
    row.size_mib = get_le32(sector + partition_offset(i) + PART_SECTOR_COUNT) >> 11;
    row.hide_mask = entry[ENTRY_HIDE_MASK];
    // The name stops at the field's end, so a name without a zero byte (a
    // damaged sector) is its 13 bytes and nothing behind the entry.
    const std::uint8_t* name = entry + ENTRY_NAME;
    row.named = !(name[0] == '\r' && name[1] == '\n' && name[2] == 0);
    row.name = name;
    while (row.name_length < ENTRY_NAME_SIZE && name[row.name_length] != 0) ++row.name_length;

    if (row.saved_type == TYPE_EXTENDED) facts.any_extended = true;
    if (order_shown(get_order_word(sector, i))) facts.installed = true;
  }
  if (facts.installed) {
    for (std::size_t position = 0; position < BOOT_ORDER_WORDS; ++position) {
      const std::uint16_t word = get_order_word(sector, position);
      if (order_ends_list(word)) break;
      if (!order_shown(word)) continue;
      facts.order[facts.order_count++] = static_cast<std::uint16_t>(order_partition_index(word) + 1);
    }
  }
  facts.timeout_ticks = get_le16(sector + TIMEOUT_TICKS);
  const std::uint8_t year = sector[Y2K_YEAR];
  facts.y2k = year != Y2K_OFF;
  if (facts.y2k) {
    facts.y2k_year = 2000 + from_bcd(year);
    facts.y2k_month = from_bcd(sector[Y2K_MONTH]);
  }
  return facts;
}

void print_layout(const std::uint8_t* sector) {
  const layout_facts facts = read_layout(sector);

  report_text("\nPartitions by table order:\n"
              "#        File System  Drive Def.?  Size  Hides    Name\n");

  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
    const layout_row& row = facts.rows[i];
    report("%i  %17s   0x%2X", static_cast<int>(i + 1), partition_type_name(row.saved_type),
           static_cast<unsigned>(row.boot_drive));
    report_text(row.marked ? " * " : "   ");
    report("%7luMb  ", static_cast<unsigned long>(row.size_mib));
    print_hides(row.hide_mask);
    print_name(row);
  }

  if (facts.any_extended) report_text("Extended partitions contain additional filesystems within.\n");
  // The classic edition's report is the one it always was; the other says
  // which program boots, whatever the rest of the report shows.
  if (installed_edition(sector) == menu_edition::lba) {
    report_text("The boot program is the LBA edition: it reads partitions by LBA and has no Y2K fix.\n");
  }
  if (!facts.installed) {
    report_text("KORVANE 2000 is not installed, or has been disabled.\n");
    return;
  }

  report_text("At boot time, partitions will be listed in the order: ");
  for (std::size_t n = 0; n < facts.order_count; ++n) report(n == 0 ? "%i" : ", %i", facts.order[n]);
  report_text("\n");

  if (facts.timeout_ticks == 0) {
    report_text("There is no timeout.\n");
  } else {
    report("There is a timeout of %.1f seconds.\n", static_cast<double>(facts.timeout_ticks) / TICKS_PER_SECOND);
  }

  if (!facts.y2k) {
    report_text("Y2K fix is disabled.\n");
  } else {
    // The year's BCD digits as they stand: a digit above 9 prints past 2099.
    report("Y2K fix is enabled; current year is 20%02i and current month is %i.\n", facts.y2k_year - 2000,
           facts.y2k_month);
  }
}

}  // namespace korvane
