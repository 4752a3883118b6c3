// SPDX-License-Identifier: MIT
// A small PC for the boot-time menu program: the Unicorn CPU emulator in
// 16-bit real mode with a simulated BIOS (teletype, disk, keyboard,
// real-time clock, timer tick) and hooks that record every data access.
//
// The simulated BIOS clobbers AX the way real ones do, so that a program
// keeping state in AX across a call fails here before it fails on a PC.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "menu_sector.hpp"

namespace korvane::boot_test {

using sector = std::vector<std::uint8_t>;  // always 512 bytes

// Where the run stopped.
enum class outcome {
  chain,     // jumped to 0000:7C00 after reading a partition's boot sector,
             // with DS:SI at that partition's entry as the table was loaded
  halt,      // looping in place (or hlt)
  key_wait,  // asked for a key the queue does not hold
  fault,     // emulator error, unknown BIOS service, runaway, or a partition
             // entered without its entry in DS:SI
};
const char* outcome_name(outcome o);

struct key_press {
  std::uint16_t code;      // scan code in the high byte, character in the low
  std::uint32_t at_tick;   // the key reaches the BIOS buffer at this tick
};

// One data access by the program, with the address of the instruction.
struct access {
  std::uint32_t address;
  std::uint32_t pc;  // linear
  bool write;
};

struct clock_date {
  std::uint8_t century = 0x20, year = 0x05, month = 0x06, day = 0x15;
};

// How the BIOS enters the sector. Only linear 0x7C00 and DL are promised;
// these are the states real BIOSes are known to leave.
struct entry_state {
  std::uint16_t cs = 0x0000, ip = 0x7C00;
  std::uint16_t flags = 0x0202;  // interrupts on, direction flag clear
};

struct machine {
  // --- set up before run() -------------------------------------------------
  std::map<std::uint64_t, sector> disk;    // by chs_key(); sector 0 is chs_key(0,0,1)
  int read_failures = 0;                   // chain reads (int 13h 02h) that fail first
  bool reset_fails = false;                // int 13h 00h reports failure
  bool write_fails = false;                // int 13h 03h reports failure (nothing written)
  std::deque<key_press> keys;
  std::uint32_t tick = 0x1000;             // BIOS tick count (dword at 0040:006C)
  std::uint32_t midnight_at = 0x1800B0;    // the BIOS sets the count back to 0 here
  std::uint8_t display_page = 0;
  clock_date clock;
  long clock_failures = 0;                 // int 1Ah 04h calls that fail first
  std::uint64_t instruction_limit = 20'000'000;
  std::uint32_t code_size = CODE_AREA_SIZE;  // bytes of each copy that may run as code
  std::uint8_t entry_dl = 0x80;            // the boot drive the BIOS passes
  entry_state entry;
  // int 13h extensions: AH=41h reports them, AH=42h reads by LBA; sectors
  // are found in `disk` by the CHS address of this geometry (cylinders
  // unbounded, so an LBA beyond CHS reach has an address of its own).
  bool extensions = false;
  unsigned heads = 255, sectors_per_track = 63;

  // --- results ---------------------------------------------------------------
  outcome result = outcome::fault;
  std::string fault_reason;
  std::string screen;                      // teletype output, bytes as printed
  std::vector<std::uint8_t> pages;         // BH of every teletype call
  std::vector<sector> writes;              // sectors written to (0,0,1), in order
  int read_calls = 0, reset_calls = 0, key_status_calls = 0;  // reads of either kind
  std::vector<std::uint64_t> lba_reads;    // the first sector of every AH=42h request
  sector booted;                           // sector 0 as the BIOS loaded it
  long clock_reads = 0;
  std::vector<clock_date> clock_sets;
  std::vector<std::uint16_t> service_ah;   // (n << 8) | AH of every BIOS call
  std::vector<access> accesses;
  std::uint64_t instructions = 0;          // 0000:7C00 to the end, a rep counted once
  std::uint32_t stray_pc = 0;              // non-zero: code ran outside the code areas
  // registers at the end of the run
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, sp = 0, bp = 0;
  std::uint16_t cs = 0, ds = 0, es = 0, ss = 0, ip = 0, flags = 0;
  std::vector<std::uint8_t> memory;        // the first 64 KiB at the end

  // Runs the program from sector 0 until chain, halt or an unanswerable key
  // wait. Each machine runs once.
  void run();

  static std::uint64_t chs_key(std::uint64_t cyl, unsigned head, unsigned sec) {
    return (cyl << 16) | (head << 8) | sec;
  }
  std::uint64_t lba_key(std::uint64_t lba) const {
    std::uint64_t track = lba / sectors_per_track;
    return chs_key(track / heads, static_cast<unsigned>(track % heads),
                   static_cast<unsigned>(lba % sectors_per_track + 1));
  }
  const sector& sector0() const { return disk.at(chs_key(0, 0, 1)); }
  std::uint8_t byte_at(std::uint32_t a) const { return memory.at(a); }
};

// The two editions of the menu sector. The menu program's tests run once
// for each: KORVANE_BOOT_EDITION=lba in the environment makes the LBA
// edition the tested one.
enum class edition { classic, lba };
edition tested_edition();
const char* edition_name(edition e);

// An assembled menu sector (the build's boot/menu_sector.bin and
// boot/menu_sector_lba.bin).
const sector& edition_sector(edition e);
// The tested edition's; KORVANE_MENU_SECTOR names another image to use
// instead (for trying out a changed program before it goes into the tree).
const sector& template_sector();

}  // namespace korvane::boot_test
