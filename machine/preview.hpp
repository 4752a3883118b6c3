// SPDX-License-Identifier: MIT
// The preview: sector 0 of a disk run on the host PC of machine.hpp, from
// the BIOS's jump to 0000:7C00 to the jump into a partition's boot sector
// (or whatever else ends it), with keys from a script or from the user.
// The disk is only read; what the program writes stays in a copy in memory
// and is reported.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc_types.hpp"

namespace korvane::pc {

// Reads `count` whole sectors from `lba` on into `out` (count * 512 bytes).
// False when the disk cannot: the BIOS then reports a read error.
using sector_reader = std::function<bool(std::uint64_t lba, std::uint32_t count, std::uint8_t* out)>;

// "YYYY-MM-DD" into `out` (11 bytes with the NUL); BCD digits as they are.
void format_rtc_date(const rtc_date& d, char out[11]);
// Parses "YYYY-MM-DD" (a real calendar date, years 1000-9999). False if not.
bool parse_rtc_date(const char* text, rtc_date& d);

// A scripted key: a BIOS key (scan code high, character low), or a wait,
// which lets the program's timeout run out before the next key is pressed.
struct scripted_key {
  bool wait = false;
  std::uint16_t code = 0;
};
// Parses a comma-separated list of key names: 0-9, F1-F4, Enter, Esc, Space,
// Tab, Backspace, KP0-KP9 (the keypad, without Num Lock; KP_1 as well), Up,
// Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del (what the keypad's keys
// are without Num Lock), and `wait`, in any case. An empty list holds no
// keys. On a name it does not know it returns false and sets `bad` to that
// name.
bool parse_key_list(const char* list, std::vector<scripted_key>& keys, std::string& bad);
// The names parse_key_list takes, for help texts: "1-4, F1-F4, ...".
const char* key_names_help();

// One stage of the boot: the BIOS's entry to sector 0, then each jump into
// a boot sector read to 0000:7C00.
struct boot_stage {
  std::uint64_t lba = 0;
  std::optional<unsigned> partition;  // 1-4: the entry of sector 0 starting there
  std::uint8_t dl = 0;
  std::uint16_t ds = 0, si = 0;
};

// The interactive keyboard: keys as the user presses them, in real time.
class key_source {
 public:
  struct event {
    enum kind { none, key, quit } what = none;
    std::uint16_t code = 0;  // for `key`: BIOS key, scan code high
  };
  virtual ~key_source() = default;
  // The next key, waiting up to `wait_ms` milliseconds for one (0: only
  // looks). `quit` when the user ends the preview (Ctrl-C, a signal).
  virtual event next(int wait_ms) = 0;
  // The text screen changed: rows as in preview_result::screen, the cursor
  // at (row, column).
  virtual void screen_changed(const std::array<std::string, SCREEN_ROWS>& rows, unsigned row,
                              unsigned column) = 0;
  // What runs, for a line of status: the stages entered so far (the BIOS's
  // entry to sector 0 first) and the PC's clock, in ticks since midnight.
  // Told at each new stage and once a second.
  virtual void status_changed(const std::vector<boot_stage>& chain, std::uint32_t ticks) {
    (void)chain;
    (void)ticks;
  }
};

// When a run that will not end by itself is stopped (outcome::limit). The
// figures keep hostile sectors to well under a second of host time.
struct preview_limits {
  std::uint64_t quiet_blocks = 20'000'000;  // code blocks run without a BIOS request
  std::uint64_t requests = 4'000'000;       // BIOS requests in a scripted run
  unsigned quiet_ms = 500;                  // host time without a BIOS request
  unsigned run_ms = 800;                    // host time of a scripted run
  // With `follow`, a scripted run is bounded by the PC's work, so that it
  // ends the same way on any host: the code blocks it runs. The longest
  // real boot measured, syslinux on to a Linux kernel, runs 27 million
  // (1.3 s here); GRUB to its menu 21 million, 24 million when its
  // countdown runs out. Ordinary code runs 120 million in 3 to 9 s here.
  // The host's time is a last guard.
  // A system in protected or long mode that runs left_bios_ticks without
  // a BIOS request has left the BIOS (outcome::left_bios); there the quiet
  // limits above do not apply.
  std::uint64_t follow_blocks = 120'000'000;
  unsigned follow_run_ms = 20'000;
  unsigned left_bios_ticks = 91;  // 5 seconds
  // Every run, interactive ones too: code that rewrites itself as it runs
  // costs a translation a block (6 us), and Unicorn 2.0.1 crashes when
  // those fill its 1 GiB buffer (15 s of such code here). The run ends
  // when the process has grown by this much; the longest real boot
  // measured (syslinux on to a Linux kernel) grows it by less than 32 MiB.
  std::uint64_t grown_bytes = std::uint64_t{512} << 20;
};

struct preview_input {
  sector_bytes sector0{};    // the sector the BIOS loads to 0000:7C00
  sector_reader read;        // the disk, sector 0 included; null: every read fails
  std::uint64_t disk_sectors = 0;
  geometry chs;
  bool extensions = true;    // int 13h 41h/42h present
  std::vector<scripted_key> keys;     // used when `interactive` is null
  key_source* interactive = nullptr;  // real time, keys from the user
  rtc_date date;
  preview_limits limits;
  // Goes on past the first jump into a boot sector: runs every boot sector
  // the boot enters and the loaders behind them, until the code waits for a
  // key and none is left, leaves the BIOS, or a limit, a stop or a service
  // the model lacks ends it. Without it the run ends at that jump.
  bool follow = false;
};

// How the run ended.
enum class outcome {
  start,          // jumped into a partition's boot sector, which has 55 AA
  no_signature,   // stopped after reading a boot sector without 55 AA
                  // (or jumped into one: `signature` tells)
  read_error,     // stopped after the BIOS failed to read a boot sector
  waits_for_key,  // waits for a key and the script has none left
  unsupported,    // asked for a BIOS service the model does not have
  halt,           // stopped by itself otherwise (hlt, a jump to itself)
  limit,          // ran too long without an end, or off the machine
  stopped,        // the user ended an interactive run
  left_bios,      // with `follow`: the system runs on without the BIOS (in
                  // protected or long mode: calling none of its services
                  // for a while, or driving hardware the model lacks)
};
// "start", "no_signature", ... as above.
const char* outcome_name(outcome o);


struct preview_result {
  // The visible text page: 25 rows, the PC font as UTF-8, trailing blanks
  // trimmed; the cursor where the BIOS had it.
  std::array<std::string, SCREEN_ROWS> screen;
  unsigned cursor_row = 0, cursor_column = 0;

  outcome result = outcome::limit;
  std::string unsupported_service;  // outcome::unsupported: "int 13h AH=08h"
  std::string limit_reason;         // outcome::limit: what the machine saw

  // The boot sector the program read to 0000:7C00 last (or tried to, for
  // read_error), set for start, no_signature and read_error.
  bool read_boot_sector = false;
  std::uint64_t start_sector = 0;        // its LBA
  std::optional<unsigned> partition;     // 1-4: the entry of sector 0 starting there
  std::uint8_t partition_type = 0;       // that entry's system type as the boot leaves it
  bool signature = false;                // the sector has 55 AA at 0x1FE
  // The jump to 0000:7C00 after that read, and the registers it handed
  // over (always for start; for no_signature when the program jumped
  // without checking).
  bool jumped = false;
  std::uint8_t dl = 0;
  std::uint16_t ds = 0, si = 0;
  // That jump reached a sector with 55 AA: the boot entered it (what
  // outcome::start says when the run ends there, as it does without
  // `follow`).
  bool started = false;

  // Every stage, the BIOS's entry to sector 0 first. Without `follow` the
  // run ends at the second.
  std::vector<boot_stage> chain;
  // outcome::left_bios: the CPU's mode ("protected", "long", "real"), where
  // the code was (CS:EIP), and why ("no BIOS request for 5 s", "port 1F0h").
  std::string left_mode, left_where, left_reason;

  sector_bytes sector0{};                         // as the BIOS loaded it
  std::optional<sector_bytes> sector0_written;    // the last write to it
  std::vector<std::uint64_t> other_writes;        // LBAs written besides sector 0
  std::optional<rtc_date> rtc_written;            // the last date set
  std::uint64_t requests = 0;                     // BIOS requests made
  std::uint32_t ticks = 0;                        // timer ticks that passed
};

// Runs the preview. Never throws for anything the sector does; the machine
// failing to start (Unicorn) is outcome::limit with its reason.
preview_result run_preview(const preview_input& in);

// The text of a preview: the screen, a blank line, what the boot would do,
// and the write-back and clock changes. Lines end in '\n'.
std::string preview_text(const preview_result& r);
// Its line of what the boot would do ("korvane: preview: ..."), without
// the line end.
std::string preview_outcome_line(const preview_result& r);

// 0 when the boot entered a partition's boot sector (started), PREVIEW_NO_START
// (7) when not.
inline constexpr int PREVIEW_NO_START = 7;
int preview_exit_code(const preview_result& r);

}  // namespace korvane::pc
