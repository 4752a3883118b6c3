// SPDX-License-Identifier: MIT
#include "warnings.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "bios_geometry.hpp"
#include "entry_at_boot.hpp"
#include "menu_sector.hpp"

namespace korvane {
namespace {

// The argument goes in quotes right after the prefix, so each caller's text must read on from it
// as a predicate: "/t" with "is ignored" gives: korvane: warning: "/t" is ignored.
std::string warning(const char* arg, const std::string& text) {
  return std::string("korvane: warning: \"") + arg + "\" " + text;
}

// The longest timeout the 16-bit count holds: 65535 ticks are 3599.5
// seconds and a little; the installer stores the whole ticks, modulo 65536.
constexpr char TIMEOUT_FORM[] = "/t:seconds, from 0 to 3599.5";

// What each form of an option should have looked like: for an option of
// its key that the installer ignored, and for one it read only in part.
struct form_texts {
  option_form form;
  // Follows "expected" when the option had no effect at all; `cut` follows it when the installer
  // read the front of the argument and dropped the rest.
  const char* ignored;
  const char* cut;
};
// Rows are looked up by `form`, not by position, so their order is free, except that the first one
// doubles as the fallback in texts_of().
constexpr form_texts expected_forms[] = {
    {option_form::entry, "/#:name or /#-nnnn", ""},
    {option_form::name, "", "a name of at most 10 characters"},
    {option_form::hide_set, "", "/#-nnnn with digits 1 to 4"},
    {option_form::order, "/o:nnnn", "/o:nnnn, at most four digits 1 to 4"},
    {option_form::menu_default, "/d:n (n 1 to 4) or /d-", "/d:n (n 1 to 4) or /d-"},
    {option_form::timeout, "/t:seconds", TIMEOUT_FORM},
    {option_form::y2k_off, "", "/y-"},
    {option_form::y2k_year, "", "/y:year"},
    {option_form::y2k_clock, "", "/y, /y:year or /y-"},
    {option_form::help, "", ""},
};

const form_texts& texts_of(option_form form) {
  // A linear search over the constant table. The reference returned points into that table, so it
  // stays valid after the call, and the fallback row keeps the end iterator from being
  // dereferenced.
  const auto* row = std::find_if(std::begin(expected_forms), std::end(expected_forms),
                                 [form](const form_texts& t) { return t.form == form; });
  return row != std::end(expected_forms) ? *row : expected_forms[0];  // every form has its row
}

// The warning for one outcome, or "" when it needs none.
std::string outcome_warning(const option_outcome& o) {
  // The part the installer understood: the first `taken` characters of the argument, so "/d:2x"
  // with 4 taken is quoted back as "/d:2". `taken` must not exceed the argument's length.
  const std::string read(o.arg, o.taken);
  const form_texts& texts = texts_of(o.form);
  switch (o.effect) {
    case option_effect::taken:
      return "";
    case option_effect::ignored:
      return warning(o.arg, std::string("is ignored: expected ") + texts.ignored);
    case option_effect::cut:
      // The search begins behind the part taken, so the key's own slash does not count. With two
      // characters taken, "/help" leaves "elp" and stays silent, while "/home/u/new.img" leaves
      // "ome/u/new.img" and is warned about.
      if (o.form == option_form::help) {
        // "/home/u/new.img" is the help key with some text, which the
        // installer drops: most likely a disk meant, that is not there yet.
        if (std::strpbrk(o.arg + o.taken, "/.") == nullptr) return "";
        return warning(o.arg, "is read as \"" + read + "\": a disk is named with --disk=PATH");
      }
      return warning(o.arg, "is read as \"" + read + "\": expected " + texts.cut);
    case option_effect::out_of_range:
      return warning(o.arg, "stores nothing: expected /y:year, a year from 2000 to 2099");
    case option_effect::no_number:
      return warning(o.arg, std::string("has no number and is read as \"/t:0\", no timeout: expected ") +
                                TIMEOUT_FORM);
    // `value` is the count after the wrap at 65536, so the line shows what the menu will really
    // wait: 3600 seconds are about 65543 ticks, which wrap to 7 and are shown as 0.4 seconds. A
    // count that wraps to exactly 0 means no timeout, hence its own wording.
    case option_effect::stored_as: {
      char detail[128];
      if (o.value == 0) {
        std::snprintf(detail, sizeof detail, "stores 0 ticks: no timeout: expected %s", TIMEOUT_FORM);
      } else {
        std::snprintf(detail, sizeof detail, "stores %u ticks (%.1f seconds): expected %s", o.value,
                      o.value / TICKS_PER_SECOND, TIMEOUT_FORM);
      }
      return warning(o.arg, detail);
    }
    case option_effect::repeated:
      return warning(o.arg, "lists partition " + std::to_string(o.value) + " more than once");
    case option_effect::no_default:
      return warning(o.arg, "leaves no default: menu position " + std::to_string(o.value) + " shows no entry");
  }
  return "";
}

// True when the geometry of `heads` heads and `sectors` sectors a track
// maps the address cylinder/head/sector to `lba`.
bool geometry_agrees(unsigned heads, unsigned sectors, unsigned cylinder, unsigned head, unsigned sector,
                     std::uint64_t lba) {
  // Sectors count from 1 and heads from 0. Without the test for sector 0, the formula below would
  // yield the last sector of the track before and could report a false match.
  if (sector == 0 || sector > sectors || head >= heads) return false;
  // Widened to 64 bits before multiplying, so the product cannot wrap around and match by
  // accident. Example: 0/32/33 with 255 heads and 63 sectors gives (0 * 255 + 32) * 63 + 33 - 1 =
  // 2048.
  return (static_cast<std::uint64_t>(cylinder) * heads + head) * sectors + sector - 1 == lba;
}

// True when some CHS geometry (1-255 heads, 1-63 sectors a track) maps the
// start address cylinder/head/sector to `lba`.
bool some_geometry_agrees(unsigned cylinder, unsigned head, unsigned sector, std::uint32_t lba) {
  // Both loops start at the smallest geometry that contains the address, as smaller ones would be
  // rejected anyway. Sector 0 matches nothing, and head 255 leaves the inner loop empty, so both
  // end in false. The worst case is 63 * 255 = 16065 cheap tries.
  for (unsigned sectors = sector; sectors <= 63; ++sectors) {
    for (unsigned heads = head + 1; heads <= 255; ++heads) {
      if (geometry_agrees(heads, sectors, cylinder, head, sector, lba)) return true;
    }
  }
  return false;
}

struct chs_address {
  unsigned cylinder, head, sector;
};
chs_address chs_field(const std::uint8_t* field) {  // head, sector and cylinder bits, cylinder low
  // The cylinder has ten bits: the top two of the sector byte become bits 8 and 9. Bytes FE FF FF
  // decode to head 254, sector 63, cylinder 1023; bytes 20 21 00 to head 32, sector 33, cylinder
  // 0.
  return {((field[1] & 0xC0u) << 2) | field[2], field[0], field[1] & 0x3Fu};
}

// The geometry an entry's start address was written for: the table's own
// when it fits this entry, else the first that does (usual ones first).
bool entry_geometry(const std::uint8_t* sector, const chs_address& start, std::uint32_t lba, geometry_guess* out) {
  const geometry_guess table = table_geometry(sector);
  // The table's geometry has to be checked against this entry, because table_geometry() returns
  // 255/63 even when nothing in the table fits.
  if (geometry_agrees(table.heads, table.sectors, start.cylinder, start.head, start.sector, lba)) {
    *out = table;
    return true;
  }
  // Counting down makes the larger, more common values win when several fit. On cylinder 0 the
  // head count does not enter the sum, so 0/1/1 at sector 63 comes out as 255 heads and 63
  // sectors. `out` is left untouched when nothing fits.
  for (unsigned sectors = 63; sectors >= 1; --sectors) {
    for (unsigned heads = 255; heads >= 1; --heads) {
      if (geometry_agrees(heads, sectors, start.cylinder, start.head, start.sector, lba)) {
        *out = {heads, sectors};
        return true;
      }
    }
  }
  return false;
}

}  // namespace

namespace {

// A name stored with control bytes in it (below 0x20, or 0x7F): the boot
// program's teletype acts on some of them (CR, LF, BS, BEL), and a
// terminal that shows the report on most. "" when it has none.
std::string control_bytes_warning(const option_outcome& o) {
  if (o.form != option_form::name || (o.effect != option_effect::taken && o.effect != option_effect::cut)) return "";
  const char* colon = std::strchr(o.arg, ':');
  // A colon at the very start has no character before it, and the line built below reads
  // `colon[-1]` as the partition's digit.
  if (colon == nullptr || colon == o.arg) return "";
  // Of a name that was cut only the part taken counts; control bytes in the dropped tail give no
  // warning.
  const char* end = o.effect == option_effect::cut ? o.arg + o.taken : o.arg + std::strlen(o.arg);
  std::string bytes;
  int count = 0;
  for (const char* p = colon + 1; p < end; ++p) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes
    // without this cast.
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7F) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    // Names each byte value once. The text search is exact because each item is "0x" and two
    // digits, parted by ", ", so no match can straddle two items. A name with CR, LF and CR again
    // lists "0x0D, 0x0A" and counts 2, which picks the plural.
    if (bytes.find(hex) != std::string::npos) continue;
    bytes += (bytes.empty() ? "" : ", ") + std::string(hex);
    ++count;
  }
  if (count == 0) return "";
  return warning(o.arg, std::string("stores the control byte") + (count > 1 ? "s " : " ") + bytes +
                            " in the name of partition " + colon[-1] +
                            ": expected a name of printable characters");
}

}  // namespace

std::vector<std::string> option_warnings(const std::vector<option_outcome>& outcomes) {
  std::vector<std::string> out;
  // One outcome can give two lines: a name that is too long and has a control byte in its stored
  // part is reported for both, the length first.
  for (const auto& o : outcomes) {
    std::string line = outcome_warning(o);
    if (!line.empty()) out.push_back(line);
    line = control_bytes_warning(o);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::vector<std::string> unreachable_partitions(const std::uint8_t* to_write) {
  std::vector<std::string> out;
  const bool lba_edition = installed_edition(to_write) == menu_edition::lba;
  std::size_t listed[BOOT_ORDER_USED];
  const std::size_t count = listed_at_boot(to_write, listed);
  for (std::size_t i = 0; i < count; ++i) {
    // Partition indexes count from 0 here and from 1 in the lines, hence the `index + 1` below.
    const std::size_t index = listed[i];
    const std::uint8_t* part = to_write + partition_offset(index);
    if (part[PART_SYSTEM_TYPE] == TYPE_EMPTY) continue;  // the installer has warned already
    unsigned head = part[PART_START_HEAD];
    unsigned sector = part[PART_START_CYL_SECTOR] & 0x3F;
    unsigned cylinder = ((part[PART_START_CYL_SECTOR] & 0xC0u) << 2) | part[PART_START_CYL_SECTOR + 1];
    std::uint32_t lba = get_le32(part + PART_START_LBA);
    char line[240];
    // Has to come before the geometry test: 0/0/1 agrees with start sector 0 under any geometry,
    // so that test would pass the entry without a word.
    if (lba_edition && lba == 0) {
      std::snprintf(line, sizeof line,
                    "korvane: warning: partition %zu has start sector 0 in its entry: the LBA edition "
                    "would read sector 0 and start the menu again",
                    index + 1);
      out.emplace_back(line);
      continue;
    }
    // Passing means that some geometry explains the address, not that the BIOS uses that one;
    // geometry_warnings() looks into that for the classic edition.
    if (some_geometry_agrees(cylinder, head, sector, lba)) continue;
    // Cylinder 1023 is also a real address: 1023/0/1 at sector 16434495 fits 255/63 and has passed
    // above. What arrives here is the marker for a start too far out for CHS.
    if (cylinder == 1023) {
      // The CHS fields say "beyond": the LBA edition reads the start sector.
      if (lba_edition) continue;
      std::snprintf(line, sizeof line,
                    "korvane: warning: partition %zu starts beyond cylinder 1023 (sector %lu): "
                    "the classic edition cannot start it; --edition=lba can",
                    index + 1, static_cast<unsigned long>(lba));
    } else if (lba_edition) {
      std::snprintf(line, sizeof line,
                    "korvane: warning: partition %zu: its start cylinder %u, head %u, sector %u does not "
                    "match its start sector %lu: the LBA edition reads the start sector, and on a BIOS "
                    "without int 13h extensions the other",
                    index + 1, cylinder, head, sector, static_cast<unsigned long>(lba));
    } else {
      std::snprintf(line, sizeof line,
                    "korvane: warning: partition %zu: its start cylinder %u, head %u, sector %u does not "
                    "match its start sector %lu: the menu may not start it",
                    index + 1, cylinder, head, sector, static_cast<unsigned long>(lba));
    }
    out.emplace_back(line);
  }
  return out;
}

geometry_guess table_geometry(const std::uint8_t* sector) {
  // The geometries partitioning tools write with, most likely first; then
  // every other, more heads first.
  static const geometry_guess usual[] = {{255, 63}, {240, 63}, {16, 63}, {128, 63}, {64, 32}, {255, 32}};
  // One contradicting field rules a geometry out, and at least one telling field must support it.
  // Start and end are both tested because a start on cylinder 0 says nothing about the head count,
  // while an end on a later cylinder does.
  auto fits = [sector](unsigned heads, unsigned sectors) {
    // Stays false when no entry has a usable field, so such a table fits no geometry and falls
    // through to the default at the end.
    bool any = false;
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
      const std::uint8_t* part = sector + partition_offset(i);
      std::uint32_t start = get_le32(part + PART_START_LBA), count = get_le32(part + PART_SECTOR_COUNT);
      // An entry with a count of 0 has no last sector: start + count - 1 would point before its
      // start.
      if (part[PART_SYSTEM_TYPE] == TYPE_EMPTY || count == 0) continue;
      const chs_address first = chs_field(part + PART_START_HEAD), last = chs_field(part + PART_END_CHS);
      // Fields at cylinder 1023 say "beyond": they fit any geometry.
      if (first.cylinder < 1023) {
        if (!geometry_agrees(heads, sectors, first.cylinder, first.head, first.sector, start)) return false;
        any = true;
      }
      if (last.cylinder < 1023) {
        if (!geometry_agrees(heads, sectors, last.cylinder, last.head, last.sector,
                             std::uint64_t{start} + count - 1)) {
          return false;
        }
        any = true;
      }
    }
    return any;
  };
  // The first fit wins, so a table that suits several geometries gets the most usual one: a lone
  // field 0/32/33 at 2048 fits any with 63 sectors and more than 32 heads, and yields 255/63.
  for (const auto& g : usual)
    if (fits(g.heads, g.sectors)) return g;
  for (unsigned sectors = 63; sectors >= 1; --sectors)
    for (unsigned heads = 255; heads >= 1; --heads)
      if (fits(heads, sectors)) return {heads, sectors};
  return {255, 63};
}

std::vector<std::string> geometry_warnings(const std::uint8_t* to_write, std::uint64_t disk_sectors,
                                           const sector_reader& read) {
  std::vector<std::string> out;
  if (installed_edition(to_write) != menu_edition::classic) return out;
  // Derived from the disk's size alone, so `disk_sectors` must be that of the disk which will
  // boot.
  const chs_geometry bios = bios_geometry(disk_sectors);
  std::size_t listed[BOOT_ORDER_USED];
  const std::size_t count = listed_at_boot(to_write, listed);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = listed[i];
    const std::uint8_t* part = to_write + partition_offset(index);
    if (part[PART_SYSTEM_TYPE] == TYPE_EMPTY) continue;
    const chs_address start = chs_field(part + PART_START_HEAD);
    const std::uint32_t lba = get_le32(part + PART_START_LBA);
    std::uint64_t reached = 0;
    // Where the boot would land if the BIOS used its own geometry. A start 1/0/1 written for
    // 255/63 means sector 16065, but with 240 heads it reaches 15120.
    const bool readable = chs_to_lba(bios, start.cylinder, start.head, start.sector, &reached);
    if (readable && reached == lba) continue;
    // A start beyond cylinder 1023, or one no geometry explains, has its
    // own warning already.
    geometry_guess written{};
    // The call also fills `written`, which the line below quotes, so it must have succeeded before
    // `written` is used.
    if (start.cylinder == 1023 || !entry_geometry(to_write, start, lba, &written)) continue;
    std::string outcome;
    std::uint8_t boot_sector[SECTOR_SIZE];
    char text[120];
    // The order matters: `reached` is looked at only when the address converted, the disk is read
    // only within its size, and `boot_sector` has contents only after a successful read, which the
    // signature test in the next branch relies on.
    if (!readable || reached >= disk_sectors || !read(reached, boot_sector)) {
      outcome = "stop at \"Rd\"";
    } else if (boot_sector[BOOT_SIGNATURE] != 0x55 || boot_sector[BOOT_SIGNATURE + 1] != 0xAA) {
      std::snprintf(text, sizeof text, "read sector %llu, which has no boot signature, and stop at \"!x\"",
                    static_cast<unsigned long long>(reached));
      outcome = text;
    } else {
      std::snprintf(text, sizeof text, "start sector %llu, not the partition's first (%lu)",
                    static_cast<unsigned long long>(reached), static_cast<unsigned long>(lba));
      outcome = text;
    }
    char line[400];
    std::snprintf(line, sizeof line,
                  "korvane: warning: partition %zu: its start cylinder %u, head %u, sector %u assumes %u heads "
                  "and %u sectors a track; a BIOS gives this disk (%llu sectors) %u heads and %u sectors a track, "
                  "so the classic edition would %s; the LBA edition (--edition=lba) reads by the start sector",
                  index + 1, start.cylinder, start.head, start.sector, written.heads, written.sectors,
                  static_cast<unsigned long long>(disk_sectors), bios.heads, bios.sectors, outcome.c_str());
    out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> dropped_entries(const std::uint8_t* sector) {
  std::vector<std::string> out;
  listed_entry listed[BOOT_ORDER_USED];
  const std::size_t count = entries_at_boot(sector, listed);
  for (std::size_t i = 0; i < count; ++i) {
    const listed_entry& e = listed[i];
    // Keeps the hidden range, both ends exclusive: 0x17 goes on, while 0x07, 0x10 and 0x20 are
    // passed over.
    if (e.saved_type <= TYPE_HIDDEN || e.saved_type >= 2 * TYPE_HIDDEN) continue;
    // A hidden record alone is not enough: the warning also needs the entry to be dropped in the
    // walk that entries_at_boot() made over this sector.
    if (e.at_boot != entry_at_boot::dropped) continue;
    char line[200];
    std::snprintf(line, sizeof line,
                  "korvane: warning: partition %zu was recorded with the hidden type 0x%02X, so the menu leaves it "
                  "out at every boot; give the partition its own type first",
                  e.index + 1, static_cast<unsigned>(e.saved_type));
    out.emplace_back(line);
  }
  return out;
}

}  // namespace korvane
