// SPDX-License-Identifier: MIT
#include "warnings.hpp"

#include <cstdio>
#include <cstring>

#include "decimal.hpp"
#include "entry_at_boot.hpp"
#include "menu_sector.hpp"

namespace korvane {
namespace {

bool is_prefix(char c) { return c == '/' || c == '-'; }
bool is_partition_digit(char c) { return c >= '1' && c <= '4'; }
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string warning(const char* arg, const std::string& text) {
  return std::string("korvane: warning: \"") + arg + "\" " + text;
}

std::string ignored(const char* arg, const char* expected) {
  return warning(arg, std::string("is ignored: expected ") + expected);
}

// The argument is taken only up to `end`; the rest is dropped.
std::string read_as(const char* arg, const char* end, const char* expected) {
  return warning(arg, "is read as \"" + std::string(arg, static_cast<std::size_t>(end - arg)) +
                          "\": expected " + expected);
}

const char* end_of_digits(const char* p, std::size_t most) {
  for (std::size_t n = 0; n < most && is_partition_digit(*p); ++n) ++p;
  return p;
}

// The longest timeout the 16-bit count holds: 65535 ticks are 3599.5
// seconds and a little; the installer stores the whole ticks, modulo 65536.
constexpr char TIMEOUT_FORM[] = "/t:seconds, from 0 to 3599.5";

// `value` follows "/t:"; "" when the installer stores what was meant.
std::string timeout_warning(const char* arg, const char* value) {
  const char* end = nullptr;
  double ticks = decimal_to_double(value, &end) * TICKS_PER_SECOND;
  if (end == value) {
    // No number at all ("/t:", "/t:inf"): the installer reads 0.
    return warning(arg, std::string("has no number and is read as \"/t:0\", no timeout: expected ") +
                            TIMEOUT_FORM);
  }
  if (*end != '\0') return read_as(arg, end, TIMEOUT_FORM);
  // Beyond 64-bit ticks the installer stops before writing; within them it
  // keeps the whole ticks modulo 65536.
  if (ticks >= 9.2e18 || ticks <= -9.2e18 || (ticks >= 1 && ticks < 65536) || ticks == 0) return "";
  auto stored = static_cast<std::uint16_t>(static_cast<std::int64_t>(ticks));
  char detail[128];
  if (stored == 0) {
    std::snprintf(detail, sizeof detail, "stores 0 ticks: no timeout: expected %s", TIMEOUT_FORM);
  } else {
    std::snprintf(detail, sizeof detail, "stores %u ticks (%.1f seconds): expected %s",
                  static_cast<unsigned>(stored), stored / TICKS_PER_SECOND, TIMEOUT_FORM);
  }
  return warning(arg, detail);
}

// One argument, seen as the installer sees it: `text` is what follows the
// prefixes, `key` its first character folded.
// The last /d form that counts sets `default_given` ('1'-'4', or 0 for /d-)
// and `default_arg`.
void check_option(const char* arg, const char* text, std::vector<std::string>& out, char* default_given,
                  const char** default_arg) {
  char key = fold(text[0]);
  const char* rest = text[0] != '\0' ? text + 1 : text;
  switch (key) {
    case '1':
    case '2':
    case '3':
    case '4':
      if (rest[0] == ':') {
        if (std::strlen(rest + 1) > NAME_MAX_CHARS) {
          out.push_back(read_as(arg, rest + 1 + NAME_MAX_CHARS, "a name of at most 10 characters"));
        }
      } else if (rest[0] == '-') {
        const char* end = end_of_digits(rest + 1, static_cast<std::size_t>(-1));
        if (*end != '\0') out.push_back(read_as(arg, end, "/#-nnnn with digits 1 to 4"));
      } else {
        out.push_back(ignored(arg, "/#:name or /#-nnnn"));
      }
      break;
    case 'O':
      if (rest[0] != ':') {
        out.push_back(ignored(arg, "/o:nnnn"));
      } else {
        const char* end = end_of_digits(rest + 1, BOOT_ORDER_USED);
        if (*end != '\0') out.push_back(read_as(arg, end, "/o:nnnn, at most four digits 1 to 4"));
        for (const char* p = rest + 1; p < end; ++p) {
          if (std::memchr(rest + 1, *p, static_cast<std::size_t>(p - rest - 1)) != nullptr) {
            out.push_back(warning(arg, std::string("lists partition ") + *p + " more than once"));
            break;
          }
        }
      }
      break;
    case 'D':
      if (rest[0] == '-' || (rest[0] == ':' && is_partition_digit(rest[1]))) {
        *default_given = rest[0] == '-' ? '\0' : rest[1];
        *default_arg = arg;
        const char* end = rest + (rest[0] == '-' ? 1 : 2);
        if (*end != '\0') out.push_back(read_as(arg, end, "/d:n (n 1 to 4) or /d-"));
      } else {
        out.push_back(ignored(arg, "/d:n (n 1 to 4) or /d-"));
      }
      break;
    case 'T':
      if (rest[0] != ':') {
        out.push_back(ignored(arg, "/t:seconds"));
      } else {
        out.push_back(timeout_warning(arg, rest + 1));
        if (out.back().empty()) out.pop_back();
      }
      break;
    case 'Y':
      if (rest[0] == '-') {
        if (rest[1] != '\0') out.push_back(read_as(arg, rest + 1, "/y-"));
      } else if (rest[0] == ':') {
        bool fits = false;
        const char* end = nullptr;
        int year = decimal_to_int16(rest + 1, &fits, &end);
        if (!fits || year < 2000 || year > 2099) {
          out.push_back(warning(arg, "stores nothing: expected /y:year, a year from 2000 to 2099"));
        } else if (*end != '\0') {
          out.push_back(read_as(arg, end, "/y:year"));
        }
      } else if (rest[0] != '\0') {
        out.push_back(read_as(arg, rest, "/y, /y:year or /y-"));
      }
      break;
    case 'H':
    case '?':
      // "/home/u/new.img" is the help key with some text, which the
      // installer drops: most likely a disk meant, that is not there yet.
      if (std::strpbrk(rest, "/.") != nullptr) {
        out.push_back(warning(arg, "is read as \"" + std::string(arg, static_cast<std::size_t>(rest - arg)) +
                                       "\": a disk is named with --disk=PATH"));
      }
      break;
    default:
      break;  // an unknown option, which ends the run before any write
  }
}

// True when the geometry of `heads` heads and `sectors` sectors a track
// maps the address cylinder/head/sector to `lba`.
bool geometry_agrees(unsigned heads, unsigned sectors, unsigned cylinder, unsigned head, unsigned sector,
                     std::uint64_t lba) {
  if (sector == 0 || sector > sectors || head >= heads) return false;
  return (static_cast<std::uint64_t>(cylinder) * heads + head) * sectors + sector - 1 == lba;
}

// True when some CHS geometry (1-255 heads, 1-63 sectors a track) maps the
// start address cylinder/head/sector to `lba`.
bool some_geometry_agrees(unsigned cylinder, unsigned head, unsigned sector, std::uint32_t lba) {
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
  return {((field[1] & 0xC0u) << 2) | field[2], field[0], field[1] & 0x3Fu};
}

}  // namespace

std::vector<std::string> option_warnings(const std::vector<const char*>& args, const std::uint8_t* to_write) {
  std::vector<std::string> out;
  char default_given = '\0';
  const char* default_arg = nullptr;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char* text = args[i];
    // The first argument may carry two prefix characters, every other one.
    if (i == 0 && is_prefix(text[0])) ++text;
    if (is_prefix(text[0])) ++text;
    check_option(args[i], text, out, &default_given, &default_arg);
  }
  // The default is a menu position; one that shows no entry leaves none.
  if (default_given != '\0' && to_write[DEFAULT_SLOT] != static_cast<std::uint8_t>(default_given)) {
    out.push_back(warning(default_arg, std::string("leaves no default: menu position ") + default_given +
                                           " shows no entry"));
  }
  return out;
}

std::vector<std::string> unreachable_partitions(const std::uint8_t* to_write) {
  std::vector<std::string> out;
  const bool lba_edition = installed_edition(to_write) == menu_edition::lba;
  std::size_t listed[BOOT_ORDER_USED];
  const std::size_t count = listed_at_boot(to_write, listed);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = listed[i];
    const std::uint8_t* part = to_write + partition_offset(index);
    if (part[PART_SYSTEM_TYPE] == TYPE_EMPTY) continue;  // the installer has warned already
    unsigned head = part[PART_START_HEAD];
    unsigned sector = part[PART_START_CYL_SECTOR] & 0x3F;
    unsigned cylinder = ((part[PART_START_CYL_SECTOR] & 0xC0u) << 2) | part[PART_START_CYL_SECTOR + 1];
    std::uint32_t lba = get_le32(part + PART_START_LBA);
    char line[240];
    if (lba_edition && lba == 0) {
      std::snprintf(line, sizeof line,
                    "korvane: warning: partition %zu has start sector 0 in its entry: the LBA edition "
                    "would read sector 0 and start the menu again",
                    index + 1);
      out.emplace_back(line);
      continue;
    }
    if (some_geometry_agrees(cylinder, head, sector, lba)) continue;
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
  auto fits = [sector](unsigned heads, unsigned sectors) {
    bool any = false;
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
      const std::uint8_t* part = sector + partition_offset(i);
      std::uint32_t start = get_le32(part + PART_START_LBA), count = get_le32(part + PART_SECTOR_COUNT);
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
  for (const auto& g : usual)
    if (fits(g.heads, g.sectors)) return g;
  for (unsigned sectors = 63; sectors >= 1; --sectors)
    for (unsigned heads = 255; heads >= 1; --heads)
      if (fits(heads, sectors)) return {heads, sectors};
  return {255, 63};
}

std::vector<std::string> dropped_entries(const std::uint8_t* sector) {
  std::vector<std::string> out;
  std::size_t listed[BOOT_ORDER_USED];
  const std::size_t count = listed_at_boot(sector, listed);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = listed[i];
    std::uint8_t saved = sector[entry_offset(index) + ENTRY_SAVED_TYPE];
    std::uint8_t type = sector[partition_offset(index) + PART_SYSTEM_TYPE];
    if (saved <= TYPE_HIDDEN || saved >= 2 * TYPE_HIDDEN) continue;
    if (menu_entry_at_boot(saved, type) != entry_at_boot::dropped) continue;
    char line[200];
    std::snprintf(line, sizeof line,
                  "korvane: warning: partition %zu was recorded with the hidden type 0x%02X, so the menu leaves it "
                  "out at every boot; give the partition its own type first",
                  index + 1, static_cast<unsigned>(saved));
    out.emplace_back(line);
  }
  return out;
}

}  // namespace korvane
