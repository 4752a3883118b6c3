// SPDX-License-Identifier: MIT
// The preview's side of the machine: the disk behind a reader with the
// program's writes kept in memory, scripted or interactive keys, the clock,
// the limits that end a run that would not end, and the account of how it
// ended.
#include "preview.hpp"

#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <map>
#include <numeric>

#include "machine.hpp"
#include "pc_font.hpp"

namespace korvane::pc {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::uint32_t PARTITION_TABLE_OFFSET = 0x1BE, PARTITION_ENTRY = 16;
// A scripted run starts at noon (the menu's timeout counts modulo 65,536,
// so any hour does; noon keeps midnight out of the way).
constexpr std::uint32_t NOON = TICKS_PER_DAY / 2;
// A scripted program that goes on polling the keyboard with no key left to
// press, for longer than any menu timeout (65,535 ticks), waits for a key.
constexpr std::uint32_t POLL_TICKS_WITHOUT_KEYS = 0x10010;
// A wait ends when the program stops polling, or after this many ticks.
constexpr std::uint32_t LONGEST_WAIT = 0x10000;
// Following a loader, time runs faster while it polls for keys that are
// not coming (a wait, or none left): after a minute of polls, each poll
// lets a 64th of the time polled so far pass (up to this many ticks), so
// that an hour's timeout passes in a few hundred polls more, late by at
// most a 64th.
constexpr std::uint32_t MINUTE = 1092, MOST_TICKS_A_POLL = 4096;
// hlt with interrupts on and no request for this many ticks (a minute): it
// waits for nothing.
constexpr std::uint32_t HALT_TICKS = 1092;
// A scripted program that runs without asking the BIOS anything still sees
// time pass: a tick per this many code blocks.
constexpr std::uint64_t BLOCKS_PER_TICK = 1u << 16;
// Following the boot, a system in protected mode runs longer stretches
// without the BIOS (a loader unpacking itself): its clock runs slower.
constexpr std::uint64_t PROTECTED_BLOCKS_PER_TICK = 1u << 18;
static_assert((BLOCKS_PER_TICK & (BLOCKS_PER_TICK - 1)) == 0 &&
              (PROTECTED_BLOCKS_PER_TICK & (PROTECTED_BLOCKS_PER_TICK - 1)) == 0, "taken as masks");
// Blocks between looks at the host clock (and the CPU's mode): a block may
// cost a translation (code that rewrites itself costs one each time), and
// 256 of those still take only milliseconds; a look costs more than a
// block that needs no translation.
constexpr std::uint64_t CLOCK_CHECK_BLOCKS = 256;

constexpr int MEMORY_CHECK_MS = 20;

// The process's resident memory (0 where it cannot be read).
std::uint64_t resident_bytes() {
  // Its pages in all, then those resident.
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  char line[128] = {};
  bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  char* end = nullptr;
  std::strtoull(line, &end, 10);
  unsigned long long resident = read && end != line ? std::strtoull(end, nullptr, 10) : 0;
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct preview_host : bios_host {
  const preview_input& in;
  preview_result& r;
  machine* cpu = nullptr;
  std::map<std::uint64_t, sector_bytes> written;  // the program's writes, by LBA
  std::size_t next_key = 0;
  std::deque<std::uint16_t> typed;                // interactive keys not yet taken
  rtc_date date;

  // The read that covered 0000:7C00 last.
  struct pending_read {
    bool covers_load = false;
    std::uint64_t lba = 0;
  } pending;
  bool boot_sector_loaded = false;  // a successful read put a sector at 0000:7C00
  bool boot_read_failed = false;
  bool jumped_in = false;           // reached 0000:7C00 after that read
  std::uint64_t loaded_lba = 0;     // the sector that read put there

  clock_type::time_point started = clock_type::now(), last_request = started;
  std::uint64_t blocks_since_request = 0;
  std::uint64_t run_blocks = 0;     // a scripted followed run's, all told
  static constexpr std::uint32_t NO_BLOCK = ~0u;
  std::uint32_t small_block_read = NO_BLOCK;  // where jumps_to_itself() last looked
  std::uint64_t resident_at_start = resident_bytes();
  clock_type::time_point memory_checked = started;
  std::uint32_t halts_since_request = 0;
  std::uint32_t polled_ticks = 0;   // ticks of polling since the last other request
  bool protected_at_look = false;   // the CPU's mode at the last look at the clock
  bool quiet_system = false;        // system_without_bios(), as last looked at
  bool seen_protected = false;      // ... and once true
  std::uint32_t start_tick = 0;
  std::uint32_t request_tick = 0;   // the tick count at the last request
  std::uint64_t skipped_ticks = 0;  // interactive: ticks a hlt skipped
  std::uint32_t status_second = ~0u;   // interactive: what the status line shows
  std::size_t status_stages = 0;
  bool screen_dirty = true;

  preview_host(const preview_input& i, preview_result& res) : in(i), r(res), date(i.date) {}

  bool interactive() const { return in.interactive != nullptr; }
  // Following, past the first jump or once in protected mode (a loader in
  // the sectors after sector 0): a loader runs, not the boot record.
  bool in_loader() const { return in.follow && (r.chain.size() >= 2 || seen_protected); }
  // What a program does between its key checks is part of its waiting:
  // reading the tick count (a timeout counted by int 1Ah, as GRUB's menu
  // and install-mbr's prompt count theirs) and, in a loader, its screen
  // output (a countdown).
  bool part_of_waiting(std::uint8_t n, std::uint8_t ah) const {
    return key_check(n, ah) || (n == 0x1A && ah == 0x00) || (in_loader() && n == 0x10);
  }
  unsigned run_ms() const { return in.follow ? in.limits.follow_run_ms : in.limits.run_ms; }
  static bool key_check(std::uint8_t n, std::uint8_t ah) { return n == 0x16 && (ah == 0x01 || ah == 0x11); }

  void end(outcome o) {
    if (cpu->stopped()) return;
    r.result = o;
    cpu->stop();
  }
  void end_limit(const std::string& why) {
    if (cpu->stopped()) return;
    r.limit_reason = why;
    end(outcome::limit);
  }

  unsigned elapsed_ms(clock_type::time_point since) const {
    return static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
  }

  // Interactive runs keep the tick count in step with the host's clock.
  void follow_host_clock() {
    if (!interactive()) return;
    double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    auto t = static_cast<std::uint64_t>(seconds * TICKS_PER_SECOND) + skipped_ticks + start_tick;
    const auto tick = static_cast<std::uint32_t>(t % TICKS_PER_DAY);
    cpu->set_tick(tick);
    // The status line: at each new stage, and when the clock's second moves.
    const auto second = static_cast<std::uint32_t>(tick / TICKS_PER_SECOND);
    if (second != status_second || r.chain.size() != status_stages) {
      status_second = second;
      status_stages = r.chain.size();
      in.interactive->status_changed(r.chain, tick);
    }
  }

  void show_screen() {
    if (!interactive() || !screen_dirty) return;
    screen_dirty = false;
    std::array<std::string, SCREEN_ROWS> rows;
    for (unsigned i = 0; i < SCREEN_ROWS; ++i) rows[i] = screen_row(i);
    in.interactive->screen_changed(rows, cpu->cursor_row(), cpu->cursor_column());
  }

  std::string screen_row(unsigned row) const {
    std::string bytes = cpu->screen_row_bytes(row);
    char text[SCREEN_COLUMNS * 3 + 1];
    std::size_t used = 0;
    text[0] = '\0';
    used = std::accumulate(bytes.begin(), bytes.end(), used, [&text](std::size_t n, char c) {
      return append_pc_font_utf8(text, sizeof text, n, static_cast<std::uint8_t>(c));
    });
    std::string s(text, used);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }

  // --- requests --------------------------------------------------------------

  bool before_request(machine& m, std::uint8_t n, std::uint8_t ah) override {
    blocks_since_request = 0;
    halts_since_request = 0;
    last_request = clock_type::now();
    request_tick = m.tick();
    if (!part_of_waiting(n, ah)) {
      // Any request but a key check ends a scripted wait: its timeout ran.
      if (!interactive()) drop_waits_in_progress();
      polled_ticks = 0;
    }
    if (!interactive() && m.requests() > in.limits.requests) {
      char why[64];
      std::snprintf(why, sizeof why, "more than %llu BIOS requests",
                    static_cast<unsigned long long>(in.limits.requests));
      end_limit(why);
      return false;
    }
    if (!interactive() && elapsed_ms(started) > run_ms()) {
      end_limit("the run took longer than " + std::to_string(run_ms()) + " ms");
      return false;
    }
    // Code may rewrite itself between requests that come too often for a
    // look at the clock.
    if (grown_too_much()) {
      end_limit(grown_text());
      return false;
    }
    follow_host_clock();
    if (n == 0x10) screen_dirty = true;
    if (n == 0x13 && (ah == 0x02 || ah == 0x42)) note_read(m, ah);
    return true;
  }

  // Where a read will land: whether it covers 0000:7C00, and which sector
  // goes there.
  void note_read(machine& m, std::uint8_t ah) {
    std::uint32_t buffer = 0, count = 0;
    std::uint64_t lba = 0;
    if (ah == 0x02) {
      std::uint16_t cx = m.reg(UC_X86_REG_CX);
      unsigned cyl = (cx >> 8) | ((cx & 0xC0u) << 2), sec = cx & 0x3Fu, head = m.reg(UC_X86_REG_DX) >> 8;
      buffer = (std::uint32_t{m.reg(UC_X86_REG_ES)} << 4) + m.reg(UC_X86_REG_BX);
      count = m.reg(UC_X86_REG_AX) & 0xFF;
      if (sec == 0) sec = 1;  // the read fails; the sector it meant is what counts
      lba = (std::uint64_t{cyl} * in.chs.heads + head) * in.chs.sectors_per_track + (sec - 1);
    } else {
      std::uint32_t at = (std::uint32_t{m.reg(UC_X86_REG_DS)} << 4) + m.reg(UC_X86_REG_SI);
      std::uint8_t p[16] = {};
      if (at + 16 <= MEMORY_SIZE) m.read(at, p, sizeof p);
      count = p[2] | (p[3] << 8);
      buffer = (std::uint32_t{static_cast<std::uint32_t>(p[6] | (p[7] << 8))} << 4) + (p[4] | (p[5] << 8));
      lba = le32(p + 8) | (std::uint64_t{le32(p + 12)} << 32);
    }
    pending.covers_load = buffer <= LOAD_ADDRESS && LOAD_ADDRESS < buffer + count * 512ull;
    pending.lba = pending.covers_load ? lba + (LOAD_ADDRESS - buffer) / 512 : 0;
  }

  void after_request(machine& m, std::uint8_t n, std::uint8_t ah) override {
    // The time a request let pass (a key check while the script waits) is
    // no time without the BIOS.
    request_tick = m.tick();
    if (n == 0x13 && (ah == 0x02 || ah == 0x42) && pending.covers_load) {
      bool ok = !m.result_flag(FLAG_CF);
      // What the result tells of the boot sector is the first jump's.
      if (r.chain.size() < 2) {
        r.read_boot_sector = true;
        r.start_sector = pending.lba;
      }
      loaded_lba = pending.lba;
      boot_sector_loaded = ok;
      boot_read_failed = !ok;
      pending.covers_load = false;
    }
  }

  void unsupported(machine&, const std::string& service) override {
    r.unsupported_service = service;
    end(outcome::unsupported);
  }

  void cpu_exception(machine&, const std::string& what) override { end_limit(what); }

  void no_hardware(machine& m, const std::string& what) override {
    // A system of its own drives hardware itself. In real mode, or without
    // `follow`, a port nobody has reads as an empty bus, as ever.
    if (in.follow && m.protected_mode()) left_bios(m, what + ", which the preview's PC does not have");
  }

  void left_bios(const machine& m, const std::string& why) {
    if (cpu->stopped()) return;
    r.left_mode = m.cpu_mode();
    r.left_where = m.where();
    r.left_reason = why;
    end(outcome::left_bios);
  }

  // --- disk ------------------------------------------------------------------

  bool read_sectors(std::uint64_t lba, std::uint32_t count, std::uint8_t* out) override {
    if (!in.read || !in.read(lba, count, out)) return false;
    for (std::uint32_t i = 0; i < count; ++i)
      if (auto it = written.find(lba + i); it != written.end())
        std::memcpy(out + std::size_t{i} * 512, it->second.data(), 512);
    return true;
  }

  bool write_sectors(std::uint64_t lba, std::uint32_t count, const std::uint8_t* data) override {
    for (std::uint32_t i = 0; i < count; ++i) {
      sector_bytes s;
      std::memcpy(s.data(), data + std::size_t{i} * 512, 512);
      written[lba + i] = s;
      if (lba + i == 0) r.sector0_written = s;
      else r.other_writes.push_back(lba + i);
    }
    return true;
  }

  // --- keyboard --------------------------------------------------------------

  bool script_done() const { return next_key >= in.keys.size(); }
  void drop_waits_in_progress() {
    if (next_key < in.keys.size() && in.keys[next_key].wait && polled_ticks > 0) ++next_key;
  }

  std::optional<std::uint16_t> key_waiting(machine& m) override {
    if (interactive()) {
      show_screen();
      if (typed.empty()) take_typed(10);
      follow_host_clock();
      if (typed.empty()) return std::nullopt;
      return typed.front();
    }
    // Time passes while the program polls: fast, since nothing else happens.
    std::uint32_t step = 1;
    bool idle = script_done() || in.keys[next_key].wait;
    if (in_loader() && idle && polled_ticks > MINUTE)
      step = std::min(MOST_TICKS_A_POLL, polled_ticks / 64);
    m.advance_tick(step);
    polled_ticks += step;
    if (!script_done() && in.keys[next_key].wait) {
      if (polled_ticks < LONGEST_WAIT) return std::nullopt;
      ++next_key;
    }
    if (!script_done()) return in.keys[next_key].code;
    // A loader that looks for a key when none is left waits at its menu or
    // prompt; what it would do when its timeout ran out is for a `wait`.
    if (in_loader() || polled_ticks > POLL_TICKS_WITHOUT_KEYS) end(outcome::waits_for_key);
    return std::nullopt;
  }

  std::optional<std::uint16_t> read_key(machine&) override {
    if (interactive()) {
      show_screen();
      while (typed.empty() && !cpu->stopped()) take_typed(50);
      if (typed.empty()) return std::nullopt;
      std::uint16_t k = typed.front();
      typed.pop_front();
      // The time the user took is no time the code ran without the BIOS.
      last_request = clock_type::now();
      follow_host_clock();
      return k;
    }
    while (!script_done() && in.keys[next_key].wait) ++next_key;
    if (script_done()) {
      end(outcome::waits_for_key);
      return std::nullopt;
    }
    return in.keys[next_key++].code;
  }

  void take_typed(int wait_ms) {
    key_source::event e = in.interactive->next(wait_ms);
    if (e.what == key_source::event::key) typed.push_back(e.code);
    if (e.what == key_source::event::quit) end(outcome::stopped);
  }

  // --- clock -----------------------------------------------------------------

  bool read_date(rtc_date& d) override {
    d = date;
    return true;
  }
  void set_date(const rtc_date& d) override {
    date = d;
    r.rtc_written = d;
  }

  // --- the code itself ---------------------------------------------------------

  // With `follow`, a system in protected or long mode is not held to the
  // quiet limits: it may run without the BIOS, and leaves it after a while.
  bool system_without_bios(const machine& m) const { return in.follow && m.protected_mode(); }
  // A followed run with scripted keys is bounded by the blocks it runs
  // (and the quiet blocks): a loader's long stretch of work between
  // requests, on a slow or loaded host, is no reason to stop it.
  bool scripted_follow() const { return in.follow && !interactive(); }

  void block(machine& m, std::uint32_t linear, std::uint32_t size) override {
    if (scripted_follow() && ++run_blocks > in.limits.follow_blocks)
      return end_limit("the run took longer than " + std::to_string(in.limits.follow_blocks) + " blocks of code");
    if (linear == LOAD_ADDRESS && boot_sector_loaded) return jumped(m);
    // Memory above 1 MiB only protected mode reaches (real mode no further
    // than FFFF:FFFF). A loader runs there block after block: the mode as
    // last looked at stands, and only real mode is read again.
    if (linear >= ROM_AREA &&
        (linear < MEMORY_SIZE || (linear < MEMORY_SIZE + 0x10000 && !protected_at_look && !m.protected_mode())))
      return end_limit(rom_area_text(m.regs()));
    // A block this small that runs again and again (a rep's every round is
    // a block) is read once, and again at each look at the clock.
    if (size <= 3 && linear != small_block_read) {
      if (jumps_to_itself(m, linear, size)) return halted_for_good();
      small_block_read = linear;
    }
    if (++blocks_since_request > in.limits.quiet_blocks && !quiet_system && !system_without_bios(m)) {
      return end_limit("no BIOS request for " + std::to_string(in.limits.quiet_blocks) + " blocks of code");
    }
    if (blocks_since_request % CLOCK_CHECK_BLOCKS == 0) {
      small_block_read = NO_BLOCK;
      if (grown_too_much()) return end_limit(grown_text());
      protected_at_look = m.protected_mode();
      quiet_system = in.follow && protected_at_look;
      seen_protected = seen_protected || quiet_system;
      if (quiet_system) {
        std::uint32_t quiet = (m.tick() + TICKS_PER_DAY - request_tick) % TICKS_PER_DAY;
        if (quiet >= in.limits.left_bios_ticks) {
          auto seconds = static_cast<unsigned>(std::lround(in.limits.left_bios_ticks / TICKS_PER_SECOND));
          return left_bios(m, "no BIOS request for " + std::to_string(seconds) + " s");
        }
      } else if (!scripted_follow() && elapsed_ms(last_request) > in.limits.quiet_ms) {
        return end_limit("no BIOS request for " + std::to_string(in.limits.quiet_ms) + " ms");
      }
      if (!interactive() && elapsed_ms(started) > run_ms())
        return end_limit("the run took longer than " + std::to_string(run_ms()) + " ms");
      if (interactive()) {
        follow_host_clock();
        take_typed(0);
      }
    }
    if (!interactive() && (blocks_since_request & ((quiet_system ? PROTECTED_BLOCKS_PER_TICK : BLOCKS_PER_TICK) - 1)) == 0)
      m.advance_tick(1);
  }

  // The process's size, looked at every MEMORY_CHECK_MS of the host's time
  // (a look reads a file).
  bool grown_too_much() {
    clock_type::time_point now = clock_type::now();
    if (now - memory_checked < std::chrono::milliseconds(MEMORY_CHECK_MS)) return false;
    memory_checked = now;
    std::uint64_t bytes = resident_bytes();
    return bytes > resident_at_start && bytes - resident_at_start > in.limits.grown_bytes;
  }

  std::string grown_text() const {
    return "code that rewrites itself made the preview grow by more than " +
           std::to_string(in.limits.grown_bytes >> 20) + " MiB";
  }

  static std::string rom_area_text(const registers& at) {
    char why[96];
    std::snprintf(why, sizeof why, "code ran at %04X:%04X, in the video and ROM area or above", at.cs, at.ip);
    return why;
  }

  static bool jumps_to_itself(const machine& m, std::uint32_t linear, std::uint32_t size) {
    std::uint8_t code[3] = {};
    m.read(linear, code, size);
    return (size == 2 && code[0] == 0xEB && code[1] == 0xFE) ||
           (size == 3 && code[0] == 0xE9 && code[1] == 0xFD && code[2] == 0xFF);
  }

  // hlt with interrupts on: asleep until the next tick.
  void halted(machine& m) override {
    if (++halts_since_request > HALT_TICKS) return halted_for_good();
    if (interactive()) {
      show_screen();
      take_typed(1000 / 18);
      ++skipped_ticks;
      follow_host_clock();
    } else {
      m.advance_tick(1);
    }
  }

  // Stopped for good: after a failed or an unsigned boot sector that is
  // what the stop means.
  void halted_for_good() {
    if (r.chain.size() >= 2) return end(outcome::halt);  // after the first jump: the sector stops
    if (boot_read_failed) return end(outcome::read_error);
    if (boot_sector_loaded) {
      std::uint8_t sig[2];
      cpu->read(LOAD_ADDRESS + 510, sig, 2);
      if (!(sig[0] == 0x55 && sig[1] == 0xAA)) return end(outcome::no_signature);
    }
    end(outcome::halt);
  }

  // A jump into the sector a read put at 0000:7C00: a stage. The first
  // such jump is what the result tells of; without `follow` it ends the run.
  void jumped(const machine& m) {
    boot_stage stage;
    stage.lba = loaded_lba;
    stage.dl = m.reg(UC_X86_REG_DX) & 0xFF;
    stage.ds = m.reg(UC_X86_REG_DS);
    stage.si = m.reg(UC_X86_REG_SI);
    stage.partition = partition_at(loaded_lba, (std::uint32_t{stage.ds} << 4) + stage.si, true);
    r.chain.push_back(stage);
    boot_sector_loaded = false;
    boot_read_failed = false;
    if (jumped_in) return;
    jumped_in = true;
    r.jumped = true;
    std::uint8_t sig[2];
    m.read(LOAD_ADDRESS + 510, sig, 2);
    r.signature = sig[0] == 0x55 && sig[1] == 0xAA;
    r.started = r.signature;
    r.dl = stage.dl;
    r.ds = stage.ds;
    r.si = stage.si;
    find_partition(true);
    if (!in.follow) end(r.signature ? outcome::start : outcome::no_signature);
  }

  // The entry of sector 0 starting at `lba`, preferring the one at
  // `handed` (DS:SI) when several start there.
  std::optional<unsigned> partition_at(std::uint64_t lba, std::uint32_t handed, bool at_jump) const {
    std::optional<unsigned> found;
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint8_t* e = &r.sector0[PARTITION_TABLE_OFFSET + k * PARTITION_ENTRY];
      if (e[4] == 0 || le32(e + 8) != lba) continue;
      bool pointed = at_jump && (handed % 512) == PARTITION_TABLE_OFFSET + k * PARTITION_ENTRY;
      if (!found || pointed) found = k + 1;
    }
    return found;
  }

  // The partition of sector 0 whose first sector was read.
  void find_partition(bool at_jump) {
    if (!r.read_boot_sector) return;
    const sector_bytes& now = r.sector0_written ? *r.sector0_written : r.sector0;
    r.partition = partition_at(r.start_sector, (std::uint32_t{r.ds} << 4) + r.si, at_jump);
    if (r.partition) r.partition_type = now[PARTITION_TABLE_OFFSET + (*r.partition - 1) * PARTITION_ENTRY + 4];
  }

  void run() {
    machine::config c;
    c.chs = in.chs;
    c.disk_sectors = in.disk_sectors;
    c.extensions = in.extensions;
    c.vector_table = true;
    machine m(*this, c);
    if (!m.ready()) {
      r.result = outcome::limit;
      r.limit_reason = m.error();
      return;
    }
    cpu = &m;
    r.sector0 = in.sector0;
    if (interactive()) {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
      start_tick = static_cast<std::uint32_t>(seconds * TICKS_PER_SECOND) % TICKS_PER_DAY;
    } else {
      start_tick = NOON;
    }
    set_up_memory(m);
    r.chain.push_back({0, std::nullopt, 0x80, 0, 0});
    machine::end how = m.run(seabios_entry(0x80));
    if (how == machine::end::halted) halted_for_good();
    if (how == machine::end::failed) {
      // Unicorn fails a fetch beyond the 1 MiB before the block starts.
      registers at = m.regs();
      std::uint32_t linear = (std::uint32_t{at.cs} << 4) + at.ip;
      r.result = outcome::limit;
      r.limit_reason = linear >= ROM_AREA ? rom_area_text(at) : m.error();
    }
    if (!jumped_in) find_partition(false);
    for (unsigned i = 0; i < SCREEN_ROWS; ++i) r.screen[i] = screen_row(i);
    r.cursor_row = m.cursor_row();
    r.cursor_column = m.cursor_column();
    r.requests = m.requests();
    r.ticks = (m.tick() + TICKS_PER_DAY - start_tick) % TICKS_PER_DAY;
    screen_dirty = true;
    show_screen();
    cpu = nullptr;
  }

  // Memory as SeaBIOS leaves it at the jump to the boot record, as far as
  // the model goes: zeros, the vector table and the ROM's stubs, the BIOS
  // data area (639 KiB below an extended BIOS data area), sector 0 at
  // 0000:7C00.
  void set_up_memory(machine& m) {
    m.install_bios();
    m.reset_bios_state(0, start_tick);
    m.write(LOAD_ADDRESS, in.sector0.data(), in.sector0.size());
  }
};

}  // namespace

const char* outcome_name(outcome o) {
  switch (o) {
    case outcome::start: return "start";
    case outcome::no_signature: return "no_signature";
    case outcome::read_error: return "read_error";
    case outcome::waits_for_key: return "waits_for_key";
    case outcome::unsupported: return "unsupported";
    case outcome::halt: return "halt";
    case outcome::limit: return "limit";
    case outcome::stopped: return "stopped";
    case outcome::left_bios: return "left_bios";
  }
  return "limit";
}

preview_result run_preview(const preview_input& in) {
  preview_result r;
  preview_host host(in, r);
  host.run();
  return r;
}

int preview_exit_code(const preview_result& r) {
  return r.result == outcome::start || r.started ? 0 : PREVIEW_NO_START;
}

// --- dates and keys ------------------------------------------------------------

namespace {
std::uint8_t bcd(unsigned v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }
}  // namespace

void format_rtc_date(const rtc_date& d, char out[11]) {
  std::snprintf(out, 11, "%02X%02X-%02X-%02X", d.century, d.year, d.month, d.day);
}

bool parse_rtc_date(const char* text, rtc_date& d) {
  if (std::strlen(text) != 10 || text[4] != '-' || text[7] != '-') return false;
  static const int digits[] = {0, 1, 2, 3, 5, 6, 8, 9};
  if (std::any_of(std::begin(digits), std::end(digits), [text](int i) { return text[i] < '0' || text[i] > '9'; }))
    return false;
  auto number = [text](int from, int digits) {
    unsigned v = 0;
    for (int i = from; i < from + digits; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
    return v;
  };
  unsigned y = number(0, 4), m = number(5, 2), day = number(8, 2);
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1000 || m < 1 || m > 12 || day < 1 || day > days[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  d = {bcd(y / 100), bcd(y % 100), bcd(m), bcd(day)};
  return true;
}

namespace {
struct key_name {
  const char* name;
  std::uint16_t code;
};
// Scan code high, character low, as int 16h 00h returns them; the keypad
// without Num Lock, as a BIOS starts.
const key_name key_names[] = {
    {"1", 0x0231},     {"2", 0x0332},    {"3", 0x0433},     {"4", 0x0534},  {"5", 0x0635},
    {"6", 0x0736},     {"7", 0x0837},    {"8", 0x0938},     {"9", 0x0A39},  {"0", 0x0B30},
    {"F1", 0x3B00},    {"F2", 0x3C00},   {"F3", 0x3D00},    {"F4", 0x3E00}, {"Enter", 0x1C0D},
    {"Esc", 0x011B},   {"Space", 0x3920}, {"KP0", 0x5200},  {"KP1", 0x4F00}, {"KP2", 0x5000},
    {"KP3", 0x5100},   {"KP4", 0x4B00},  {"KP5", 0x4C00},   {"KP6", 0x4D00}, {"KP7", 0x4700},
    {"KP8", 0x4800},   {"KP9", 0x4900},
    // What the keypad's keys are without Num Lock, by those names too.
    {"Ins", 0x5200},   {"End", 0x4F00},  {"Down", 0x5000},  {"PgDn", 0x5100}, {"Left", 0x4B00},
    {"Up", 0x4800},    {"Right", 0x4D00}, {"Home", 0x4700}, {"PgUp", 0x4900}, {"Del", 0x5300},
    // What a loader's menu or prompt takes besides: Tab lists the entries
    // at a prompt, Backspace edits the line.
    {"Tab", 0x0F09},   {"Backspace", 0x0E08},
};

bool same_name(const std::string& a, const char* b) {
  std::string x;
  for (char c : a)
    if (c != '_') x.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string y;
  for (const char* p = b; *p != '\0'; ++p) y.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  return x == y;
}
}  // namespace

bool parse_key_list(const char* list, std::vector<scripted_key>& keys, std::string& bad) {
  keys.clear();
  std::string text(list);
  if (text.empty()) return true;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = text.find(',', from);
    std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    bool found = false;
    if (same_name(item, "wait")) {
      keys.push_back({true, 0});
      found = true;
    }
    for (const key_name& k : key_names) {
      if (found || !same_name(item, k.name)) continue;
      keys.push_back({false, k.code});
      found = true;
    }
    if (!found) {
      bad = item;
      return false;
    }
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

const char* key_names_help() {
  return "0-9, F1-F4, Enter, Esc, Space, Tab, Backspace, KP0-KP9 (the keypad), Up, Down, Left, Right, Home, End, "
         "PgUp, PgDn, Ins, Del, wait";
}

}  // namespace korvane::pc
