// SPDX-License-Identifier: MIT
// Fuzz target: the preview (machine/) running a sector 0 that the input
// gives, whole or as the configuration area and partition table of the
// menu sector, on a disk whose other sectors come from the input too.
// Sector 0 comes from a disk the user may not trust: whatever it holds, the
// preview must end in time with a result that makes sense. Checked after
// each run, aborting (a finding) on the first broken rule:
//
//  1. the run ends within a second of host time;
//  2. every read the disk gets is of whole sectors inside the disk;
//  3. the screen is 25 rows of valid UTF-8, at most 80 characters each,
//     without trailing blanks; the cursor is on the screen;
//  4. "start" (or, following the boot, a start on the way) has jumped into
//     a sector with 55 AA; a partition named is one of sector 0's four
//     entries, starting at the sector read, for the result and for every
//     stage of the chain; an unsupported service is named, a limit has its
//     reason, a boot that left the BIOS says where, in which mode and why;
//  5. the menu sector (the template's code area, either edition), whatever
//     its configuration area, uses only the model's services and ends by
//     itself (unless the host's clock ran out first, or the boot is
//     followed past it): at the jump, at "!x" or "Rd", or waiting for a
//     key; when it
//     starts a partition it hands over DL = 80h and DS:SI at an entry of
//     its relocated copy, the partition named when that entry starts there;
//  6. the text and exit code of the result are made without fault.
//
// Input layout (short inputs are padded with zeros):
//   byte 0         bit 0: sector 0 is bytes 8-519 as they are, else the
//                  menu sector with bytes 8-171 as its configuration area
//                  (0x15C-0x1FF); bit 1: the LBA edition; bit 2: no int 13h
//                  extensions; bit 3: reads of sectors whose LBA is odd
//                  fail; bits 4-7: the disk's size, 1 MiB << (n % 13)
//   byte 1         bits 0-1: the geometry (255/63, 16/63, 240/63, 2/18);
//                  bit 2: follow the boot past the first jump
//   bytes 2-5      the clock's date: century, year, month, day (raw BCD)
//   bytes 6-7      the fill byte of every other sector, and its stride
//                  (a sector's first byte is its LBA's low byte, so chain
//                  loads land somewhere that differs)
//   the rest       after sector 0's bytes: up to 8 keys, each byte one of
//                  the key names by its value modulo their count, or wait
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "menu_sector.hpp"
#include "preview.hpp"

namespace {

using korvane::pc::outcome;

std::vector<std::uint8_t> input_copy;

[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "preview_fuzz: %s\ninput (%zu bytes):", message, input_copy.size());
  for (std::size_t i = 0; i < input_copy.size(); ++i) std::fprintf(stderr, "%s%02x", i % 32 ? " " : "\n", input_copy[i]);
  std::fprintf(stderr, "\n");
  std::abort();
}

std::vector<std::uint8_t> read_file(const char* path) {
  std::vector<std::uint8_t> s;
  if (std::FILE* f = std::fopen(path, "rb")) {
    s.resize(512);
    if (std::fread(s.data(), 1, 512, f) != 512) s.clear();
    std::fclose(f);
  }
  if (s.size() != 512) {
    std::fprintf(stderr, "%s: not a 512-byte sector\n", path);
    std::abort();
  }
  return s;
}

const std::vector<std::uint8_t>& edition(bool lba) {
  static const std::vector<std::uint8_t> classic = read_file(KORVANE_MENU_SECTOR_BIN);
  static const std::vector<std::uint8_t> lba_edition = read_file(KORVANE_MENU_SECTOR_LBA_BIN);
  return lba ? lba_edition : classic;
}

// UTF-8 as pc_font writes it (1-3 bytes a character); returns the number of
// characters, or -1.
int utf8_characters(const std::string& s) {
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 0;
    if (len == 0 || i + len > s.size()) return -1;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return -1;
    i += len;
  }
  return n;
}

const char* const key_names[] = {"1", "2", "3", "4", "0", "F1", "F2", "F3", "F4", "Enter", "Esc",
                                 "Space", "KP0", "KP1", "KP2", "KP3", "KP4", "9", "wait"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  input_copy.assign(data, data + size);
  std::vector<std::uint8_t> in_bytes(data, data + size);
  if (in_bytes.size() < 8 + 512) in_bytes.resize(8 + 512, 0);
  const std::uint8_t* b = in_bytes.data();
  bool raw = (b[0] & 1) != 0, lba = (b[0] & 2) != 0;
  std::size_t keys_at = raw ? 8 + 512 : 8 + 164;

  pc::preview_input in;
  if (raw) {
    std::memcpy(in.sector0.data(), b + 8, 512);
  } else {
    std::memcpy(in.sector0.data(), edition(lba).data(), 512);
    std::memcpy(in.sector0.data() + CONFIG_AREA, b + 8, 512 - CONFIG_AREA);
  }
  in.extensions = (b[0] & 4) == 0;
  bool odd_fail = (b[0] & 8) != 0;
  in.disk_sectors = std::uint64_t{2048} << ((b[0] >> 4) % 13);
  static const pc::geometry geometries[] = {{255, 63}, {16, 63}, {240, 63}, {2, 18}};
  in.chs = geometries[b[1] & 3];
  in.follow = (b[1] & 4) != 0;
  in.date = {b[2], b[3], b[4], b[5]};
  std::uint8_t fill = b[6], stride = b[7];
  for (std::size_t i = keys_at; i < in_bytes.size() && i < keys_at + 8 && i < size; ++i) {
    const char* name = key_names[b[i] % std::size(key_names)];
    std::vector<pc::scripted_key> one;
    std::string bad;
    pc::parse_key_list(name, one, bad);
    in.keys.push_back(one.at(0));
  }
  // Short limits: the fuzzer runs many inputs, and the rules hold for any.
  in.limits.quiet_blocks = 200'000;
  in.limits.requests = 300'000;
  in.limits.quiet_ms = 150;
  in.limits.run_ms = 600;
  in.limits.follow_blocks = 8'000'000;  // past a quiet system's left_bios_ticks
  in.limits.follow_run_ms = 600;
  in.limits.left_bios_ticks = 18;

  const pc::sector_bytes sector0 = in.sector0;
  in.read = [&](std::uint64_t first, std::uint32_t count, std::uint8_t* out) {
    CHECK(count >= 1 && first < in.disk_sectors && in.disk_sectors - first >= count,
          "read of %u sectors at %llu, outside a disk of %llu", count, static_cast<unsigned long long>(first),
          static_cast<unsigned long long>(in.disk_sectors));
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t lba_i = first + i;
      if (odd_fail && (lba_i & 1) != 0) return false;
      std::uint8_t* s = out + std::size_t{i} * 512;
      if (lba_i == 0) {
        std::memcpy(s, sector0.data(), 512);
        continue;
      }
      for (unsigned k = 0; k < 512; ++k) s[k] = stride != 0 && k % stride == 0 ? fill : 0;
      s[0] = static_cast<std::uint8_t>(lba_i);
      if ((lba_i & 2) == 0) {
        s[510] = 0x55;
        s[511] = 0xAA;
      }
    }
    return true;
  };

  auto t0 = std::chrono::steady_clock::now();
  pc::preview_result r = pc::run_preview(in);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The limits above end every run in well under a second; a run that
  // slipped past them would go on for many. The margin is for a loaded
  // machine (the sanitizers, parallel tests), not for the limits.
  CHECK(seconds < 3.0, "the run took %.2f s (%s)", seconds, pc::outcome_name(r.result));

  for (unsigned i = 0; i < pc::SCREEN_ROWS; ++i) {
    const std::string& row = r.screen[i];
    int n = utf8_characters(row);
    CHECK(n >= 0 && n <= 80, "screen row %u is not 80 characters of UTF-8", i);
    CHECK(row.empty() || row.back() != ' ', "screen row %u ends in a blank", i);
  }
  CHECK(r.cursor_row < pc::SCREEN_ROWS && r.cursor_column < pc::SCREEN_COLUMNS, "cursor off the screen");

  if (r.result == outcome::start || r.started)
    CHECK(r.jumped && r.signature, "start without a jump into a signed sector");
  CHECK(in.follow || r.started == (r.result == outcome::start), "started, but the run went on without follow");
  CHECK(in.follow || (r.result != outcome::left_bios && r.chain.size() <= 2), "followed the boot unasked");
  CHECK(!in.follow || r.result != outcome::start, "start as the end of a followed boot");
  CHECK(!r.chain.empty() && r.chain[0].lba == 0 && !r.chain[0].partition && r.chain[0].dl == 0x80,
        "the chain does not begin with the BIOS's entry to sector 0");
  CHECK(r.jumped == (r.chain.size() >= 2), "a jump, but %zu stages", r.chain.size());
  for (const pc::boot_stage& st : r.chain) {
    if (!st.partition) continue;
    unsigned k = *st.partition - 1;
    CHECK(k < 4 && get_le32(&r.sector0[PARTITION_TABLE + k * PARTITION_ENTRY_SIZE] + PART_START_LBA) == st.lba,
          "a stage names partition %u, which does not start at sector %llu", k + 1,
          static_cast<unsigned long long>(st.lba));
  }
  if (r.result == outcome::left_bios)
    CHECK(!r.left_reason.empty() && !r.left_where.empty() && !r.left_mode.empty(), "left the BIOS, unsaid how");
  if (r.partition) {
    unsigned k = *r.partition - 1;
    const std::uint8_t* e = &r.sector0[PARTITION_TABLE + k * PARTITION_ENTRY_SIZE];
    CHECK(k < 4 && get_le32(e + PART_START_LBA) == r.start_sector && r.read_boot_sector,
          "partition %u named, but it does not start at sector %llu", k + 1,
          static_cast<unsigned long long>(r.start_sector));
  }
  if (r.result == outcome::unsupported) CHECK(!r.unsupported_service.empty(), "unsupported, but nothing named");
  if (r.result == outcome::limit) CHECK(!r.limit_reason.empty(), "limit without a reason");

  if (!raw && !in.follow) {
    // The whole run's host-time limit may cut a long timed wait short on a
    // loaded machine: that says nothing of the program.
    bool out_of_time = r.result == outcome::limit && r.limit_reason.rfind("the run took longer", 0) == 0;
    bool ends_by_itself = r.result == outcome::start || r.result == outcome::no_signature ||
                          r.result == outcome::read_error || r.result == outcome::waits_for_key || out_of_time;
    CHECK(ends_by_itself, "the menu sector ended with %s (%s%s)", pc::outcome_name(r.result),
          r.unsupported_service.c_str(), r.limit_reason.c_str());
  }
  if (!raw && r.started) {
    CHECK(r.dl == 0x80 && r.ds == 0 && r.si >= RELOCATED_BASE + PARTITION_TABLE &&
              r.si < RELOCATED_BASE + PARTITION_TABLE + PARTITION_TABLE_SIZE &&
              (r.si - RELOCATED_BASE - PARTITION_TABLE) % PARTITION_ENTRY_SIZE == 0,
          "the menu handed over DL = %02X, DS:SI = %04X:%04X", r.dl, r.ds, r.si);
    // The entry handed over names the partition when it starts at the
    // sector read (a CHS read may have gone elsewhere).
    unsigned handed = (r.si - RELOCATED_BASE - PARTITION_TABLE) / PARTITION_ENTRY_SIZE;
    const std::uint8_t* e = &r.sector0[PARTITION_TABLE + handed * PARTITION_ENTRY_SIZE];
    if (get_le32(e + PART_START_LBA) == r.start_sector && e[PART_SYSTEM_TYPE] != 0)
      CHECK(r.partition && *r.partition == handed + 1, "started partition %u, DS:SI at entry %u",
            r.partition.value_or(0), handed + 1);
  }

  std::string text = pc::preview_text(r);
  CHECK(!text.empty(), "no text");
  int code = pc::preview_exit_code(r);
  CHECK(code == (r.started ? 0 : 7), "exit code %d for %s", code, pc::outcome_name(r.result));
  return 0;
}
