// SPDX-License-Identifier: MIT
// The boot program's tests on the shared machine (machine/): disks keyed by
// CHS address, keys that reach the BIOS at a given tick, scripted faults,
// and strict checks of every request against what the program may ask.
#include "boot_machine.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "machine.hpp"
#include "menu_sector.hpp"

namespace korvane::boot_test {
namespace {

constexpr std::uint32_t MEMORY_SIZE = pc::MEMORY_SIZE;
constexpr std::uint32_t LOAD = pc::LOAD_ADDRESS;

struct runner : pc::bios_host {
  machine& m;
  pc::machine* cpu = nullptr;
  bool chain_loaded = false;
  // The last sector read to 0000:7C00: its CHS key, and its first sector
  // when an extended read brought it.
  std::uint64_t loaded_key = 0;
  bool loaded_by_lba = false;
  std::uint64_t loaded_lba = 0;
  std::uint64_t last_pc = ~0ull;
  std::uint32_t executing = 0;  // the linear address of the instruction running
  bool stopping = false;
  // read_sectors is not told which service called it; this AH value lets it tell an extended read
  // (0x42) from a CHS read.
  std::uint8_t request_ah = 0;

  explicit runner(machine& mm) : m(mm) {}

  std::uint16_t reg(int r) const { return cpu->reg(r); }
  // Only the first call counts, so a later event cannot replace the outcome or reason already
  // recorded.
  void stop(outcome o, const std::string& why = {}) {
    if (stopping) return;
    stopping = true;
    m.result = o;
    m.fault_reason = why;
    cpu->stop();
  }
  void put_tick() { cpu->set_tick(m.tick); }
  // Goes one tick at a time so that midnight can fall inside the step: with midnight_at 100, two
  // ticks from 99 pass through 0 and end at 1.
  void advance_tick(std::uint32_t n) {
    while (n--) {
      ++m.tick;
      if (m.tick >= m.midnight_at) m.tick = 0;
    }
    put_tick();
  }

  // The program asks for one sector at a time, always to 0000:7C00, always
  // of drive 0x80, and writes nothing but sector 0.
  bool before_request(pc::machine&, std::uint8_t n, std::uint8_t ah) override {
    // Interrupt number in the high byte, AH in the low one: INT 13h with AH = 02h is logged as
    // 0x1302.
    m.service_ah.push_back(static_cast<std::uint16_t>((n << 8) | ah));
    request_ah = ah;
    if (n == 0x10 && ah == 0x0E) {
      m.screen.push_back(static_cast<char>(reg(UC_X86_REG_AX) & 0xFF));
      m.pages.push_back(static_cast<std::uint8_t>(reg(UC_X86_REG_BX) >> 8));
    }
    if (n != 0x13) return true;
    if ((reg(UC_X86_REG_DX) & 0xFF) != 0x80) {
      stop(outcome::fault, "disk service on a drive other than 0x80");
      return false;
    }
    if (ah == 0x00) ++m.reset_calls;
    // ES and BX are compared separately, so 07C0:0000 is a fault although it is the same linear
    // address. For a write, CX = 0001 and DH = 0 mean cylinder 0, sector 1, head 0, which is
    // sector 0 of the disk.
    if (ah == 0x02 || ah == 0x03) {
      std::uint16_t cx = reg(UC_X86_REG_CX);
      if ((reg(UC_X86_REG_AX) & 0xFF) != 1) stop(outcome::fault, "disk transfer of more than one sector");
      else if (reg(UC_X86_REG_ES) != 0 || reg(UC_X86_REG_BX) != LOAD)
        stop(outcome::fault, "disk transfer not at 0000:7C00");
      else if (ah == 0x03 && (cx != 0x0001 || (reg(UC_X86_REG_DX) >> 8) != 0))
        stop(outcome::fault, "write outside sector 0");
    }
    if (ah == 0x42 && m.extensions) {
      // The packet lies at DS:SI, made linear here. Its words are little-endian, so an accepted
      // packet has the bytes 01 00 at offset 2 for the count and 00 7C 00 00 at offset 4 for
      // offset and segment.
      std::uint32_t at = (std::uint32_t{reg(UC_X86_REG_DS)} << 4) + reg(UC_X86_REG_SI);
      std::uint8_t p[16] = {};
      cpu->read(at, p, sizeof p);
      if (p[0] < 16) stop(outcome::fault, "extended read packet shorter than 16 bytes");
      else if ((p[2] | (p[3] << 8)) != 1) stop(outcome::fault, "extended read of other than one sector");
      else if ((p[6] | (p[7] << 8)) != 0 || (p[4] | (p[5] << 8)) != LOAD)
        stop(outcome::fault, "extended read not to 0000:7C00");
    }
    return !stopping;
  }

  void after_request(pc::machine&, std::uint8_t n, std::uint8_t) override {
    if (n == 0x10) cpu->set_reg(UC_X86_REG_AX, 0x0E0D);  // teletype leaves AX changed on some BIOSes
  }

  bool reset_disk() override { return !m.reset_fails; }

  bool read_sectors(std::uint64_t lba, std::uint32_t, std::uint8_t* out) override {
    // Failing attempts are counted and logged too, so tests can see retries; the loaded_ fields
    // change only on success and keep describing the last sector that arrived.
    ++m.read_calls;
    bool by_lba = request_ah == 0x42;
    if (by_lba) m.lba_reads.push_back(lba);
    if (m.read_failures > 0) {
      --m.read_failures;
      return false;
    }
    // The map is keyed by CHS, so both kinds of read find the same stored sector. One that is not
    // in the map reads as zeros.
    std::uint64_t key = m.lba_key(lba);
    std::fill(out, out + 512, 0);
    if (auto it = m.disk.find(key); it != m.disk.end()) std::copy(it->second.begin(), it->second.end(), out);
    chain_loaded = true;
    loaded_key = key;
    loaded_by_lba = by_lba;
    loaded_lba = lba;
    return true;
  }

  bool write_sectors(std::uint64_t lba, std::uint32_t, const std::uint8_t* in) override {
    if (m.write_fails) return false;
    sector s(in, in + 512);
    // Goes to the disk as well as the log, so a later read in the same run sees what was written.
    m.disk[m.lba_key(lba)] = s;
    m.writes.push_back(s);
    return true;
  }

  // At the jump into the partition: DS:SI must be the partition_entry, in
  // the relocated copy of the table as loaded at power-on, of the sector
  // just read (by its CHS fields, or by its start_lba after an extended read).
  std::string handoff_problem() {
    std::uint16_t ds = reg(UC_X86_REG_DS), si = reg(UC_X86_REG_SI);
    char buf[128];
    // SI must point at the start of an entry in the relocated copy: TABLE + 16 is the second
    // entry, while TABLE + 8 is refused.
    constexpr std::uint16_t TABLE = RELOCATED_BASE + PARTITION_TABLE;
    if (ds != 0 || si < TABLE || si >= TABLE + PARTITION_TABLE_SIZE || (si - TABLE) % PARTITION_ENTRY_SIZE != 0) {
      std::snprintf(buf, sizeof buf, "partition entered with DS:SI = %04X:%04X, not a partition entry", ds, si);
      return buf;
    }
    std::uint8_t handed[PARTITION_ENTRY_SIZE];
    cpu->read(si, handed, sizeof handed);
    // Compared with the sector kept from power-on, all 16 bytes, so any change the program made to
    // the entry in memory shows up as a fault.
    const std::uint8_t* as_loaded = &m.booted[si - RELOCATED_BASE];
    if (!std::equal(handed, handed + PARTITION_ENTRY_SIZE, as_loaded)) {
      std::snprintf(buf, sizeof buf, "the entry at DS:SI = 0000:%04X is not the table's as loaded", si);
      return buf;
    }
    bool same = false;
    if (loaded_by_lba) {
      same = get_le32(as_loaded + PART_START_LBA) == loaded_lba;
    } else {
      const std::uint8_t* cyl_sector = as_loaded + PART_START_CYL_SECTOR;
      // Bits 6 and 7 of the sector byte are bits 8 and 9 of the cylinder: the bytes C1 05 give
      // 0x300 | 0x05 = cylinder 773, sector 1.
      unsigned cyl = cyl_sector[1] | ((cyl_sector[0] & 0xC0u) << 2);
      same = machine::chs_key(cyl, as_loaded[PART_START_HEAD], cyl_sector[0] & 0x3Fu) == loaded_key;
    }
    if (!same) {
      std::snprintf(buf, sizeof buf, "DS:SI = 0000:%04X hands over an entry other than the one read", si);
      return buf;
    }
    return {};
  }

  std::optional<std::uint16_t> key_waiting(pc::machine&) override {
    ++m.key_status_calls;
    // Time passes while the program polls, if the timer interrupt can
    // reach the CPU between the polls.
    if (reg(UC_X86_REG_FLAGS) & pc::FLAG_IF) advance_tick(1);
    // The key is only looked at and stays in the queue until read_key takes it.
    if (!m.keys.empty() && m.keys.front().at_tick <= m.tick) return m.keys.front().code;
    return std::nullopt;
  }

  std::optional<std::uint16_t> read_key(pc::machine&) override {
    // A blocking read with no key left would wait for ever, so the run ends here as key_wait.
    if (m.keys.empty()) {
      stop(outcome::key_wait);
      return std::nullopt;
    }
    key_press k = m.keys.front();
    m.keys.pop_front();
    // The program blocks until the key arrives, so the clock jumps straight to the key's tick; a
    // key already due leaves the time alone.
    if (k.at_tick > m.tick) {
      m.tick = k.at_tick;
      put_tick();
    }
    return k.code;
  }

  bool read_date(pc::rtc_date& d) override {
    ++m.clock_reads;
    if (m.clock_failures > 0) {
      --m.clock_failures;
      return false;
    }
    d = {m.clock.century, m.clock.year, m.clock.month, m.clock.day};
    return true;
  }

  void set_date(const pc::rtc_date& d) override {
    m.clock = {d.century, d.year, d.month, d.day};
    m.clock_sets.push_back(m.clock);
  }

  void unsupported(pc::machine&, const std::string& service) override {
    stop(outcome::fault, service + " is not a BIOS service the program uses");
  }

  void halted(pc::machine&) override { stop(outcome::halt); }

  void instruction(pc::machine&, std::uint32_t address) override {
    executing = address;
    if (stopping) return;
    if (chain_loaded && address == LOAD) {
      std::string problem = handoff_problem();
      return problem.empty() ? stop(outcome::chain) : stop(outcome::fault, problem);
    }
    if (address == last_pc) {
      // A rep string instruction repeats at one address; anything else that
      // does is a jump to itself: the halt.
      std::uint8_t op = 0;
      cpu->read(address, &op, 1);
      if (op != 0xF3 && op != 0xF2) return stop(outcome::halt);
      return;
    }
    last_pc = address;
    bool loaded_code = address >= LOAD && address < LOAD + m.code_size;
    bool relocated_code = address >= RELOCATED_BASE && address < RELOCATED_BASE + m.code_size;
    if (!loaded_code && !relocated_code) {
      m.stray_pc = address;
      return stop(outcome::fault, "code ran outside the program's code area");
    }
    if (++m.instructions > m.instruction_limit) stop(outcome::fault, "instruction limit");
  }

  // By the code hook's address: what IP reads in a memory hook differs
  // between Unicorn's versions when CS is not 0.
  void access(pc::machine&, std::uint32_t address, int size, bool write) override {
    for (int i = 0; i < size; ++i) m.accesses.push_back({address + i, executing, write});
  }

  void run() {
    pc::machine::config c;
    c.chs = {m.heads, m.sectors_per_track};
    c.disk_sectors = std::uint64_t{1} << 40;  // the map answers every address
    c.extensions = m.extensions;
    c.tracing = true;
    pc::machine cpu_(*this, c);
    if (!cpu_.ready()) throw std::runtime_error("uc_open");
    cpu = &cpu_;
    // Recognisable junk everywhere, the interrupt vectors included: the
    // program must read neither.
    static const std::vector<std::uint8_t> junk = [] {  // made once: fuzzing runs many machines
      std::vector<std::uint8_t> j(MEMORY_SIZE);
      // The pattern starts A5, A2 and repeats every 256 bytes.
      for (std::uint32_t i = 0; i < MEMORY_SIZE; ++i) j[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
      return j;
    }();
    // The junk covers all memory, so it must go in before the BIOS state and the boot sector,
    // which it would otherwise overwrite.
    cpu->write(0, junk.data(), junk.size());
    cpu->reset_bios_state(m.display_page, m.tick);
    // Kept apart from the disk because the program may rewrite sector 0 during the run, while
    // handoff_problem needs the table as it was at power-on.
    m.booted = m.sector0();
    cpu->write(LOAD, m.booted.data(), 512);

    // Registers as a BIOS might leave them: only CS:IP and DL are promised.
    pc::registers e;
    e.cs = m.entry.cs;
    e.ip = m.entry.ip;
    e.ds = 0x0040;
    e.es = 0xF000;
    e.ss = 0x0030;
    e.sp = 0x00F6;
    e.ax = 0xAA55;
    e.bx = 0x1357;
    e.cx = 0x2468;
    e.dx = m.entry_dl;
    e.si = 0x9BDF;
    e.di = 0x8ACE;
    e.bp = 0x7531;
    e.flags = m.entry.flags;
    pc::machine::end how = cpu->run(e);
    // When a callback has stopped the run, result and reason are already set; only a run that
    // ended by itself is judged here.
    if (!stopping) {
      m.result = how == pc::machine::end::failed ? outcome::fault : outcome::halt;
      m.fault_reason = cpu->error();
    }
    pc::registers r = cpu->regs();
    m.ax = r.ax;
    m.bx = r.bx;
    m.cx = r.cx;
    m.dx = r.dx;
    m.si = r.si;
    m.di = r.di;
    m.sp = r.sp;
    m.bp = r.bp;
    m.cs = r.cs;
    m.ds = r.ds;
    m.es = r.es;
    m.ss = r.ss;
    m.ip = r.ip;
    m.flags = r.flags;
    m.memory.resize(0x10000);
    cpu->read(0, m.memory.data(), m.memory.size());
    // cpu_ is about to go out of scope, and the pointer must not outlive it.
    cpu = nullptr;
  }
};

}  // namespace

const char* outcome_name(outcome o) {
  switch (o) {
    case outcome::chain: return "chain";
    case outcome::halt: return "halt";
    case outcome::key_wait: return "key_wait";
    case outcome::fault: return "fault";
  }
  return "?";
}

// Each call gets a fresh runner, but counters and logs live in the machine and are not cleared
// here, so a second run adds to them.
void machine::run() {
  runner r{*this};
  r.run();
}

namespace {
sector read_sector_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  sector s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as zero bytes and ends here too.
  if (s.size() != 512) {
    std::fprintf(stderr, "%s: not a 512-byte menu sector\n", path);
    std::abort();
  }
  return s;
}
}  // namespace

edition tested_edition() {
  // The environment is read once, at the first call; any value other than "lba", or none, means
  // the classic edition.
  static const edition e = [] {
    const char* v = std::getenv("KORVANE_BOOT_EDITION");
    return v != nullptr && std::string(v) == "lba" ? edition::lba : edition::classic;
  }();
  return e;
}

const char* edition_name(edition e) { return e == edition::lba ? "LBA" : "classic"; }

const sector& edition_sector(edition e) {
  // The first call loads both files whichever edition is asked for, so both must be there.
  static const sector classic = read_sector_file(KORVANE_MENU_SECTOR_BIN);
  static const sector lba = read_sector_file(KORVANE_MENU_SECTOR_LBA_BIN);
  return e == edition::lba ? lba : classic;
}

const sector& template_sector() {
  static const sector image = [] {
    const char* path = std::getenv("KORVANE_MENU_SECTOR");
    // An empty KORVANE_MENU_SECTOR counts as unset. When it names a file, that image is used
    // whatever tested_edition() says.
    return path != nullptr && *path != '\0' ? read_sector_file(path) : edition_sector(tested_edition());
  }();
  return image;
}

}  // namespace korvane::boot_test
