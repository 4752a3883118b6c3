// SPDX-License-Identifier: MIT
// Fuzz target: the boot-time menu program, either edition, booted in the
// emulator harness (tests/boot) from a menu sector whose configuration area
// and partition table come from the input, with keys, clock, timer, disk
// behaviour and the BIOS's entry state chosen by a few more bytes. After each run it checks what the program may
// touch, and aborts (a finding) on the first broken rule:
//
//  1. no emulator fault: no unmapped access, no unknown BIOS service, no
//     code outside the two copies' code areas, within the instruction limit,
//     no partition entered without its entry in DS:SI (the harness checks);
//  2. the run ends at the jump to 0000:7C00 after a chain read, at the
//     program's own halt (a jump to itself in the relocated code), or in a
//     wait for a key the queue does not hold;
//  3. the program writes only the loaded copy's configuration area
//     (0x7D5C-0x7DFF), the relocated copy's menu number (0x0764) and the
//     stack; the loader alone writes the relocated copy, as its copy;
//  4. the code area is unchanged in both copies, and the menu number went
//     up by no more than the four order words it counts;
//  5. sector 0 is written back at most once, before any chain read, and
//     what is written is the loaded copy: the template's code area, and
//     every byte that differs from the sector as booted one the program
//     wrote there;
//  6. the program reads only the two copies, the display page (0x0462),
//     the low word of the tick count (0x046C-0x046D) and the stack. For the
//     classic edition not checked when a text of the configuration area
//     (the header line, item_prefix, a name) lost its NUL, since its text
//     printer reads such a text on until it meets a zero byte; the LBA
//     edition's stops at the end of its copy, and is checked on every run.
//
// Input layout (short inputs are padded with zeros):
//   bytes 0-163    the configuration area, sector offsets 0x15C-0x1FF; the
//                  code area is always the template's
//   byte 164       bit 0: disk resets fail; bit 1: the write-back fails;
//                  bit 2: the partitions' boot sectors lack 0x55 0xAA;
//                  bit 3: timeout_ticks as it is, else its low 10 bits;
//                  bits 4-6: the display page
//   byte 165       bits 0-2: chain reads (of either kind) that fail first;
//                  bit 3: the LBA edition, else the classic one; bit 4: a
//                  BIOS without the int 13h extensions; bits 5-7: the entry
//                  state, modulo those the edition takes (0000:7C00, with
//                  interrupts off; the LBA edition also 07C0:0000, the
//                  direction flag set, both with interrupts off)
//   byte 166       clock reads that fail first: 0-3 for values below 0xFD;
//                  0xFD: 65,534 (the program's last attempt works), 0xFE:
//                  65,535 (all its attempts fail), 0xFF: every read fails
//   bytes 167-170  the clock's date: century, year, month, day (raw BCD)
//   bytes 171-174  the starting tick count, little-endian, modulo a day's
//                  ticks; with bit 31 set, that many ticks (bits 0-15)
//                  before midnight instead
//   the rest       up to 16 keys, two bytes each: the scan code, and the
//                  ticks after the previous key at which it arrives
//
// Costs. Every BIOS call costs the emulator a round trip, so the two long
// loops stay rare: a wait of up to 65,535 ticks without a key needs bit 3,
// and the 65,535 clock reads one of three values of byte 166. A shorter
// timeout meets the same code: the wait compares the low word for equality,
// and the starting tick (near midnight, near a 16-bit wrap) is free.
//
// Order words. By default the raw 16-bit words go to the program as they
// are, so a word may designate no entry at all. With
// KORVANE_BOOT_FUZZ_RAW_ORDER=0 in the environment (or defined to 0 when
// compiling) each of words 0-3 is mapped onto one of the values the
// installer writes (0x0000, 0x8000, or a partition's word, shown or not:
// any order, repeats allowed): such a word stays, any other is replaced by
// the value its remainder modulo 10 picks. Word 4 is raw in both modes: the
// program never uses it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "boot_machine.hpp"
#include "fuzz_check.hpp"
#include "menu_sector.hpp"

#ifndef KORVANE_BOOT_FUZZ_RAW_ORDER
#define KORVANE_BOOT_FUZZ_RAW_ORDER 1
#endif

namespace korvane::boot_test {
namespace {

constexpr std::size_t SETTINGS = CONFIG_AREA_SIZE;  // input offset of the run's settings
constexpr std::size_t SETTINGS_SIZE = 11;
constexpr std::size_t MAX_KEYS = 16;
constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;
constexpr std::uint64_t INSTRUCTION_LIMIT = 2'000'000;

constexpr std::uint32_t LOADED = LOAD_BASE;
constexpr std::uint32_t RELOCATED = RELOCATED_BASE;
constexpr std::uint32_t LOADED_CONFIG = LOADED + CONFIG_AREA;
constexpr std::uint32_t MENU_NUMBER_AT = RELOCATED + MENU_NUMBER;
// The stack's deepest use is the LBA edition's disk address packet, eight
// words; anything deeper is a runaway.
constexpr std::uint32_t STACK_FLOOR = LOADED - 16;
constexpr std::uint32_t BDA_DISPLAY_PAGE = 0x462;
constexpr std::uint32_t BDA_TICKS = 0x46C;

bool raw_order_words() {
  static const bool raw = [] {
    const char* v = std::getenv("KORVANE_BOOT_FUZZ_RAW_ORDER");
    if (v != nullptr && *v != '\0') return std::strcmp(v, "0") != 0;
    return KORVANE_BOOT_FUZZ_RAW_ORDER != 0;
  }();
  return raw;
}

// A word the installer could have written stays as it is (so that seeds read
// the same in both modes); any other picks one of the ten.
std::uint16_t valid_order_word(std::uint16_t raw) {
  if (order_ends_list(raw)) return static_cast<std::uint16_t>(raw & ORDER_SHOWN);
  for (unsigned p = 1; p <= PARTITION_COUNT; ++p) {
    if (raw == order_word(p, false) || raw == order_word(p, true)) return raw;
  }
  unsigned pick = raw % 10u;
  if (pick == 0) return 0x0000;
  if (pick == 1) return ORDER_SHOWN;
  return order_word(1 + (pick - 2) / 2, (pick & 1u) != 0);
}

// Coverage of the emulated program for libFuzzer: one counter per pair of
// successive data-accessing instructions (a guest edge, roughly), bucketed by
// libFuzzer like its own counters. The compiled harness gives no such
// feedback on which paths the 16-bit code took.
constexpr std::size_t GUEST_COUNTERS = 1 << 14;
#if defined(KORVANE_EXTRA_COUNTERS)
__attribute__((used, section("__libfuzzer_extra_counters")))
#endif
std::uint8_t guest_counters[GUEST_COUNTERS];

unsigned guest_slot(std::uint16_t pc) {
  return pc >= LOADED ? 0x200u + ((pc - LOADED) & 0x1FFu) : (pc - RELOCATED) & 0x1FFu;
}

void record_guest_coverage(const machine& m) {
  unsigned previous = 0x3FF;
  std::uint16_t last_pc = 0;
  for (const access& a : m.accesses) {
    if (a.pc == last_pc) continue;  // the bytes of one access, or a rep
    last_pc = a.pc;
    unsigned here = guest_slot(a.pc);
    std::uint8_t& c = guest_counters[((previous << 5) ^ here) % GUEST_COUNTERS];
    if (c != 0xFF) ++c;
    previous = here;
  }
  std::uint8_t& end = guest_counters[(0x3000u + static_cast<unsigned>(m.result) * 8 +
                                      std::min<std::size_t>(m.writes.size(), 7)) %
                                     GUEST_COUNTERS];
  if (end != 0xFF) ++end;
}

// One input, decoded.
struct run_input {
  edition program = edition::classic;
  sector booted;  // sector 0 as the BIOS loads it
  bool extensions = true;
  entry_state entry;
  std::uint8_t flags = 0;
  int read_failures = 0;
  long clock_failures = 0;
  clock_date clock;
  std::uint32_t tick = 0;
  std::vector<key_press> keys;
};

run_input decode(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() < SETTINGS + SETTINGS_SIZE) bytes.resize(SETTINGS + SETTINGS_SIZE, 0);
  run_input r;
  const std::uint8_t* s = &bytes[SETTINGS];
  r.program = (s[1] & 0x08) != 0 ? edition::lba : edition::classic;
  r.booted = edition_sector(r.program);
  std::copy_n(bytes.begin(), CONFIG_AREA_SIZE, r.booted.begin() + CONFIG_AREA);
  if (!raw_order_words()) {
    for (std::size_t i = 0; i < BOOT_ORDER_USED; ++i) {
      std::uint8_t* w = &r.booted[order_word_offset(i)];
      set_le16(w, valid_order_word(get_le16(w)));
    }
  }
  r.flags = s[0];
  r.read_failures = s[1] & 7;
  r.extensions = (s[1] & 0x10) == 0;
  static const entry_state entries[] = {{0x0000, 0x7C00, 0x0202}, {0x0000, 0x7C00, 0x0002},
                                        {0x07C0, 0x0000, 0x0202}, {0x0000, 0x7C00, 0x0602},
                                        {0x07C0, 0x0000, 0x0402}};
  r.entry = entries[(s[1] >> 5) % (r.program == edition::lba ? std::size(entries) : 2)];
  static const long many_failures[] = {65534, 65535, 1L << 30};
  r.clock_failures = s[2] < 0xFD ? s[2] % 4 : many_failures[s[2] - 0xFD];
  if ((r.flags & 8) == 0) {
    std::uint8_t* t = &r.booted[TIMEOUT_TICKS];
    set_le16(t, static_cast<std::uint16_t>(get_le16(t) & 0x03FF));
  }
  r.clock = {s[3], s[4], s[5], s[6]};
  std::uint32_t t = get_le32(&s[7]);
  r.tick = (t & 0x80000000u) != 0 ? TICKS_PER_DAY - 1 - (t & 0xFFFFu) : t % TICKS_PER_DAY;
  std::uint32_t at = r.tick;
  for (std::size_t k = SETTINGS + SETTINGS_SIZE; k + 1 < bytes.size() && r.keys.size() < MAX_KEYS; k += 2) {
    at += bytes[k + 1];
    r.keys.push_back({static_cast<std::uint16_t>(bytes[k] << 8), at});
  }
  return r;
}

std::uint64_t chs_key_of_partition(const sector& s, unsigned p) {
  const std::uint8_t* e = &s[partition_offset(p)];
  unsigned cyl = e[PART_START_CYL_SECTOR + 1] | ((e[PART_START_CYL_SECTOR] & 0xC0u) << 2);
  return machine::chs_key(cyl, e[PART_START_HEAD], e[PART_START_CYL_SECTOR] & 0x3Fu);
}

void set_up(machine& m, const run_input& r) {
  m.disk[machine::chs_key(0, 0, 1)] = r.booted;
  // A boot sector wherever the table points, by CHS and by start_lba
  // (sector 0 stays the menu sector); a partition's boot sector names it in
  // its first byte.
  for (unsigned p = 0; p < PARTITION_COUNT; ++p) {
    sector b(SECTOR_SIZE, 0);
    b[0] = static_cast<std::uint8_t>(0xB1 + p);
    if ((r.flags & 4) == 0) {
      b[BOOT_SIGNATURE] = 0x55;
      b[BOOT_SIGNATURE + 1] = 0xAA;
    }
    for (std::uint64_t key : {chs_key_of_partition(r.booted, p),
                              m.lba_key(get_le32(&r.booted[partition_offset(p) + PART_START_LBA]))}) {
      if (key != machine::chs_key(0, 0, 1)) m.disk[key] = b;
    }
  }
  m.extensions = r.extensions;
  m.entry = r.entry;
  m.reset_fails = (r.flags & 1) != 0;
  m.write_fails = (r.flags & 2) != 0;
  m.display_page = static_cast<std::uint8_t>((r.flags >> 4) & 7);
  m.read_failures = r.read_failures;
  m.clock_failures = r.clock_failures;
  m.clock = r.clock;
  m.tick = r.tick;
  m.midnight_at = TICKS_PER_DAY;
  m.keys.assign(r.keys.begin(), r.keys.end());
  m.instruction_limit = INSTRUCTION_LIMIT;
}

// --- Reporting a broken rule ---------------------------------------------------

const run_input* current_input = nullptr;
const machine* current_machine = nullptr;

[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "boot_fuzz: rule broken: %s\n", message);
  if (current_input != nullptr) {
    const run_input& r = *current_input;
    std::fprintf(stderr, "  order words (%s):", raw_order_words() ? "raw" : "valid values");
    for (std::size_t i = 0; i < BOOT_ORDER_WORDS; ++i)
      std::fprintf(stderr, " %04X", get_le16(&r.booted[order_word_offset(i)]));
    std::fprintf(stderr, "\n  configuration area:");
    for (std::size_t i = CONFIG_AREA; i < SECTOR_SIZE; ++i)
      std::fprintf(stderr, "%s%02X", (i - CONFIG_AREA) % 16 == 0 ? "\n    " : " ", r.booted[i]);
    std::fprintf(stderr, "\n  %s edition, %s the extensions, entered at %04X:%04X with flags %04X",
                 edition_name(r.program), r.extensions ? "with" : "without", r.entry.cs, r.entry.ip,
                 r.entry.flags);
    std::fprintf(stderr,
                 "\n  flags %02X, read failures %d, clock failures %ld, clock %02X%02X-%02X-%02X, tick %06X\n"
                 "  keys (scan code@tick):",
                 r.flags, r.read_failures, r.clock_failures, r.clock.century, r.clock.year,
                 r.clock.month, r.clock.day, r.tick);
    for (const key_press& k : r.keys) std::fprintf(stderr, " %02X@%X", k.code >> 8, k.at_tick);
    std::fprintf(stderr, "\n");
  }
  if (current_machine != nullptr) {
    const machine& m = *current_machine;
    std::fprintf(stderr, "  end: %s%s%s at %04X:%04X after %llu instructions\n  BIOS calls:",
                 outcome_name(m.result), m.fault_reason.empty() ? "" : ", ", m.fault_reason.c_str(),
                 m.cs, m.ip, static_cast<unsigned long long>(m.instructions));
    std::size_t shown = 0;
    for (std::uint16_t c : m.service_ah) {
      if (++shown > 40) {
        std::fprintf(stderr, " ... (%zu in all)", m.service_ah.size());
        break;
      }
      std::fprintf(stderr, " %02X/%02X", c >> 8, c & 0xFF);
    }
    std::fprintf(stderr, "\n  screen: \"");
    for (char ch : m.screen) {
      auto c = static_cast<unsigned char>(ch);
      std::fprintf(stderr, (c >= 0x20 && c < 0x7F) ? "%c" : "\\x%02X", c);
    }
    std::fprintf(stderr, "\"\n");
  }
  std::abort();
}

bool in(std::uint32_t a, std::uint32_t lo, std::uint32_t hi) { return a >= lo && a < hi; }

// --- The rules -------------------------------------------------------------------

void check_end(const machine& m) {
  CHECK(m.stray_pc == 0, "code ran at %05X", m.stray_pc);
  CHECK(m.result != outcome::fault, "emulator stopped: %s", m.fault_reason.c_str());
  if (m.result == outcome::chain) {
    CHECK(m.cs == 0 && m.ip == LOADED, "chain ended at %04X:%04X, not 0000:7C00", m.cs, m.ip);
    CHECK((m.dx & 0xFF) == FIRST_HARD_DISK, "partition entered with DL = %02X", m.dx & 0xFF);
    CHECK(m.byte_at(LOADED + BOOT_SIGNATURE) == 0x55 && m.byte_at(LOADED + BOOT_SIGNATURE + 1) == 0xAA,
          "partition entered without 0x55 0xAA");
  } else if (m.result == outcome::halt) {
    // A jump to itself (the harness stops on it) or a hlt (IP past it), in
    // the relocated code.
    bool jump_to_self = in(m.ip, RELOCATED, RELOCATED + CODE_AREA_SIZE - 1) && m.byte_at(m.ip) == 0xEB &&
                        m.byte_at(m.ip + 1u) == 0xFE;
    bool hlt = in(m.ip, RELOCATED + 1, RELOCATED + CODE_AREA_SIZE + 1) && m.byte_at(m.ip - 1u) == 0xF4;
    CHECK(m.cs == 0 && (jump_to_self || hlt), "halted at %04X:%04X, not at one of the program's halts", m.cs,
          m.ip);
  }
}

void check_writes(const machine& m) {
  for (const access& a : m.accesses) {
    if (!a.write) continue;
    bool loader_copy = in(a.pc, LOADED, LOADED + LOADER_SIZE) && in(a.address, RELOCATED, RELOCATED + SECTOR_SIZE);
    bool allowed = loader_copy || in(a.address, LOADED_CONFIG, LOADED + SECTOR_SIZE) ||
                   a.address == MENU_NUMBER_AT || in(a.address, STACK_FLOOR, LOADED);
    CHECK(allowed, "write of %05X by the instruction at %04X", a.address, a.pc);
  }
}

void check_code_areas(const machine& m, const run_input& r, bool chain_read) {
  const sector& t = edition_sector(r.program);
  for (std::size_t i = 0; i < CODE_AREA_SIZE; ++i) {
    CHECK(m.byte_at(RELOCATED + i) == t[i], "relocated code area changed at offset %03zX", i);
    // A chain read puts the partition's boot sector over the loaded copy.
    if (!chain_read) CHECK(m.byte_at(LOADED + i) == t[i], "loaded code area changed at offset %03zX", i);
  }
  for (std::size_t i = CONFIG_AREA; i < SECTOR_SIZE; ++i) {
    if (i == MENU_NUMBER) continue;
    CHECK(m.byte_at(RELOCATED + i) == r.booted[i], "relocated configuration area differs at offset %03zX", i);
  }
  unsigned counted = static_cast<std::uint8_t>(m.byte_at(MENU_NUMBER_AT) - r.booted[MENU_NUMBER]);
  CHECK(counted <= BOOT_ORDER_USED, "menu number went up by %u", counted);
}

void check_write_back(const machine& m, const run_input& r, bool chain_read) {
  std::size_t attempts = 0, first_write = 0, first_read = m.service_ah.size();
  for (std::size_t i = 0; i < m.service_ah.size(); ++i) {
    if (m.service_ah[i] == 0x1303 && attempts++ == 0) first_write = i;
    if (m.service_ah[i] == 0x1302 && first_read == m.service_ah.size()) first_read = i;
  }
  CHECK(attempts <= 1, "sector 0 written %zu times", attempts);
  if (attempts == 0) return;
  CHECK(first_write < first_read, "sector 0 written after a chain read");
  if (m.writes.empty()) return;  // the write failed: nothing reached the disk
  const sector& w = m.writes.front();
  const sector& t = edition_sector(r.program);
  CHECK(std::equal(t.begin(), t.begin() + CODE_AREA_SIZE, w.begin()), "written sector lost the code area");
  std::vector<bool> written(SECTOR_SIZE, false);
  for (const access& a : m.accesses) {
    if (a.write && in(a.address, LOADED, LOADED + SECTOR_SIZE)) written[a.address - LOADED] = true;
  }
  for (std::size_t i = 0; i < SECTOR_SIZE; ++i) {
    CHECK(w[i] == r.booted[i] || written[i], "written sector differs at offset %03zX, which the program never wrote",
          i);
  }
  if (!chain_read) {
    for (std::size_t i = 0; i < SECTOR_SIZE; ++i)
      CHECK(w[i] == m.byte_at(LOADED + i), "written sector is not the loaded copy at offset %03zX", i);
  }
}

// True when the header line, item_prefix and the four names each hold a NUL.
bool texts_end(const sector& s) {
  auto ends = [&](std::size_t offset, std::size_t size) {
    return std::find(s.begin() + static_cast<std::ptrdiff_t>(offset),
                     s.begin() + static_cast<std::ptrdiff_t>(offset + size), 0) !=
           s.begin() + static_cast<std::ptrdiff_t>(offset + size);
  };
  bool all = ends(DEFAULT_SLOT, 1 + HEADER_TAIL_SIZE) && ends(ITEM_PREFIX, ITEM_PREFIX_SIZE);
  for (std::size_t p = 0; p < PARTITION_COUNT; ++p) all = all && ends(entry_offset(p) + ENTRY_NAME, ENTRY_NAME_SIZE);
  return all;
}

void check_reads(const machine& m) {
  for (const access& a : m.accesses) {
    if (a.write) continue;
    bool copies = in(a.address, RELOCATED, RELOCATED + SECTOR_SIZE) || in(a.address, LOADED, LOADED + SECTOR_SIZE);
    bool bios_data = a.address == BDA_DISPLAY_PAGE || a.address == BDA_TICKS || a.address == BDA_TICKS + 1;
    bool stack = in(a.address, STACK_FLOOR, LOADED);
    CHECK(copies || bios_data || stack, "read of %05X by the instruction at %04X", a.address, a.pc);
  }
}

// KORVANE_BOOT_FUZZ_VERBOSE=1: one line per input (for reading a corpus).
void describe_run(const machine& m) {
  static const bool verbose = [] {
    const char* v = std::getenv("KORVANE_BOOT_FUZZ_VERBOSE");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  }();
  if (!verbose) return;
  unsigned booted = 0;
  if (m.result == outcome::chain && m.byte_at(LOADED) >= 0xB1 && m.byte_at(LOADED) <= 0xB4)
    booted = m.byte_at(LOADED) - 0xB0u;
  std::printf("%-8s partition %u, %zu write(s), %d read(s), %ld clock read(s), %llu instructions, screen \"",
              outcome_name(m.result), booted, m.writes.size(), m.read_calls, m.clock_reads,
              static_cast<unsigned long long>(m.instructions));
  for (char ch : m.screen) {
    auto c = static_cast<unsigned char>(ch);
    std::printf((c >= 0x20 && c < 0x7F) ? "%c" : "\\x%02X", c);
  }
  std::printf("\"\n");
  // What the inputs so far reached of the emulated program.
  static std::vector<bool> instruction_seen(0x400, false);
  for (const access& a : m.accesses) instruction_seen[guest_slot(a.pc)] = true;
  std::printf("  so far: %zu guest counters set, %zu data-accessing instructions reached\n",
              static_cast<std::size_t>(std::count_if(std::begin(guest_counters), std::end(guest_counters),
                                                     [](std::uint8_t c) { return c != 0; })),
              static_cast<std::size_t>(std::count(instruction_seen.begin(), instruction_seen.end(), true)));
}

}  // namespace
}  // namespace korvane::boot_test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::boot_test;
  run_input r = decode(data, size);
  machine m;
  set_up(m, r);
  current_input = &r;
  current_machine = nullptr;
  m.run();
  current_machine = &m;
  // Chain reads that succeeded: the harness fails the first read_failures.
  bool chain_read = m.read_calls > r.read_failures;
  check_end(m);
  check_writes(m);
  check_code_areas(m, r, chain_read);
  check_write_back(m, r, chain_read);
  if (r.program == edition::lba || texts_end(r.booted)) check_reads(m);
  record_guest_coverage(m);
  describe_run(m);
  current_input = nullptr;
  current_machine = nullptr;
  return 0;
}
