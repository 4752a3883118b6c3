// The simulated PC behind the boot program's tests: one handler per BIOS
// service, a virtual clock and key queue, and access recording.
#include "boot_machine.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "menu_sector.hpp"

namespace korvane::boot_test {
namespace {

constexpr std::uint32_t MEMORY_SIZE = 1u << 20;
constexpr std::uint32_t LOAD = 0x7C00;
constexpr std::uint32_t TICK = 0x46C;
constexpr std::uint32_t PAGE = 0x462;
constexpr std::uint16_t CF = 0x0001, ZF = 0x0040, IF = 0x0200;

struct runner {
  machine& m;
  uc_engine* uc = nullptr;
  bool chain_loaded = false;
  // The last sector read to 0000:7C00: its CHS key, and its first sector
  // when an extended read brought it.
  std::uint64_t loaded_key = 0;
  bool loaded_by_lba = false;
  std::uint64_t loaded_lba = 0;
  std::uint64_t last_pc = ~0ull;
  bool stopping = false;

  std::uint16_t reg(int r) {
    std::uint64_t v = 0;
    uc_reg_read(uc, r, &v);
    return static_cast<std::uint16_t>(v);
  }
  void set(int r, std::uint16_t v) {
    std::uint64_t x = v;
    uc_reg_write(uc, r, &x);
  }
  void set_flag(std::uint16_t flag, bool on) {
    std::uint16_t f = reg(UC_X86_REG_FLAGS);
    set(UC_X86_REG_FLAGS, on ? (f | flag) : (f & ~flag));
  }
  void stop(outcome o, const std::string& why = {}) {
    if (stopping) return;
    stopping = true;
    m.result = o;
    m.fault_reason = why;
    uc_emu_stop(uc);
  }
  void put_tick() {
    std::uint32_t t = m.tick;
    uc_mem_write(uc, TICK, &t, 4);
  }
  void advance_tick(std::uint32_t n) {
    while (n--) {
      ++m.tick;
      if (m.tick >= m.midnight_at) m.tick = 0;
    }
    put_tick();
  }
  std::uint16_t linear_buffer() { return reg(UC_X86_REG_BX); }  // ES is checked to be 0

  // int 10h
  void video() {
    std::uint16_t ax = reg(UC_X86_REG_AX);
    if ((ax >> 8) != 0x0E) return stop(outcome::fault, "int 10h function not used by the program");
    m.screen.push_back(static_cast<char>(ax & 0xFF));
    m.pages.push_back(static_cast<std::uint8_t>(reg(UC_X86_REG_BX) >> 8));
    set(UC_X86_REG_AX, 0x0E0D);  // teletype leaves AX changed on some BIOSes
  }

  // int 13h
  void disk() {
    std::uint16_t ax = reg(UC_X86_REG_AX), cx = reg(UC_X86_REG_CX), dx = reg(UC_X86_REG_DX);
    std::uint8_t ah = ax >> 8, al = ax & 0xFF;
    if ((dx & 0xFF) != 0x80) return stop(outcome::fault, "disk service on a drive other than 0x80");
    auto result = [&](bool ok, std::uint8_t count) {
      set(UC_X86_REG_AX, static_cast<std::uint16_t>(((ok ? 0x00 : 0x04) << 8) | count));
      set_flag(CF, !ok);
    };
    if (ah == 0x00) {
      ++m.reset_calls;
      return result(!m.reset_fails, 0);
    }
    if (ah == 0x41) return extensions_check();
    if (ah == 0x42) return extended_read();
    if (ah != 0x02 && ah != 0x03) return stop(outcome::fault, "int 13h function not used by the program");
    if (al != 1) return stop(outcome::fault, "disk transfer of more than one sector");
    if (reg(UC_X86_REG_ES) != 0 || linear_buffer() != LOAD)
      return stop(outcome::fault, "disk transfer not at 0000:7C00");
    unsigned cyl = (cx >> 8) | ((cx & 0xC0) << 2), sec = cx & 0x3F, head = dx >> 8;
    std::uint64_t key = machine::chs_key(cyl, head, sec);
    if (ah == 0x03) {
      if (key != machine::chs_key(0, 0, 1)) return stop(outcome::fault, "write outside sector 0");
      sector s(512);
      uc_mem_read(uc, LOAD, s.data(), 512);
      if (!m.write_fails) {
        m.disk[key] = s;
        m.writes.push_back(s);
      }
      return result(!m.write_fails, m.write_fails ? 0 : 1);
    }
    ++m.read_calls;
    if (m.read_failures > 0) {
      --m.read_failures;
      return result(false, 0);
    }
    load(key);
    loaded_by_lba = false;
    result(true, 1);
  }

  void load(std::uint64_t key) {
    sector s(512, 0);
    if (auto it = m.disk.find(key); it != m.disk.end()) s = it->second;
    uc_mem_write(uc, LOAD, s.data(), 512);
    uc_ctl_remove_cache(uc, LOAD, LOAD + 512);
    chain_loaded = true;
    loaded_key = key;
  }

  // int 13h AH=41h: BX = 0x55AA in; BX = 0xAA55, CX bit 0 (packet access)
  // out when the extensions are there; carry set otherwise.
  void extensions_check() {
    if (!m.extensions || reg(UC_X86_REG_BX) != 0x55AA) {
      set(UC_X86_REG_AX, 0x0100);
      return set_flag(CF, true);
    }
    set(UC_X86_REG_AX, 0x3000);  // version 3.0
    set(UC_X86_REG_BX, 0xAA55);
    set(UC_X86_REG_CX, 0x0001);
    set_flag(CF, false);
  }

  // int 13h AH=42h: DS:SI = packet (size, reserved, count, offset, segment,
  // 64-bit first sector). A failed read leaves 0 in the packet's count.
  void extended_read() {
    if (!m.extensions) {
      set(UC_X86_REG_AX, 0x0100);
      return set_flag(CF, true);
    }
    std::uint32_t at = (static_cast<std::uint32_t>(reg(UC_X86_REG_DS)) << 4) + reg(UC_X86_REG_SI);
    std::uint8_t p[16] = {};
    uc_mem_read(uc, at, p, sizeof p);
    std::uint16_t count = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
    std::uint16_t offset = static_cast<std::uint16_t>(p[4] | (p[5] << 8));
    std::uint16_t segment = static_cast<std::uint16_t>(p[6] | (p[7] << 8));
    std::uint64_t lba = 0;
    for (int i = 7; i >= 0; --i) lba = (lba << 8) | p[8 + i];
    if (p[0] < 16) return stop(outcome::fault, "extended read packet shorter than 16 bytes");
    if (count != 1) return stop(outcome::fault, "extended read of other than one sector");
    if (segment != 0 || offset != LOAD) return stop(outcome::fault, "extended read not to 0000:7C00");
    ++m.read_calls;
    m.lba_reads.push_back(lba);
    if (m.read_failures > 0) {
      --m.read_failures;
      std::uint8_t none[2] = {0, 0};
      uc_mem_write(uc, at + 2, none, 2);
      set(UC_X86_REG_AX, 0x0400);
      return set_flag(CF, true);
    }
    load(m.lba_key(lba));
    loaded_by_lba = true;
    loaded_lba = lba;
    set(UC_X86_REG_AX, 0x0000);
    set_flag(CF, false);
  }

  // At the jump into the partition: DS:SI must be the partition_entry, in
  // the relocated copy of the table as loaded at power-on, of the sector
  // just read (by its CHS fields, or by its start_lba after an extended read).
  std::string handoff_problem() {
    std::uint16_t ds = reg(UC_X86_REG_DS), si = reg(UC_X86_REG_SI);
    char buf[128];
    constexpr std::uint16_t TABLE = RELOCATED_BASE + PARTITION_TABLE;
    if (ds != 0 || si < TABLE || si >= TABLE + PARTITION_TABLE_SIZE || (si - TABLE) % PARTITION_ENTRY_SIZE != 0) {
      std::snprintf(buf, sizeof buf, "partition entered with DS:SI = %04X:%04X, not a partition entry", ds, si);
      return buf;
    }
    std::uint8_t handed[PARTITION_ENTRY_SIZE];
    uc_mem_read(uc, si, handed, sizeof handed);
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
      unsigned cyl = cyl_sector[1] | ((cyl_sector[0] & 0xC0u) << 2);
      same = machine::chs_key(cyl, as_loaded[PART_START_HEAD], cyl_sector[0] & 0x3Fu) == loaded_key;
    }
    if (!same) {
      std::snprintf(buf, sizeof buf, "DS:SI = 0000:%04X hands over an entry other than the one read", si);
      return buf;
    }
    return {};
  }

  // int 16h
  void keyboard() {
    std::uint8_t ah = reg(UC_X86_REG_AX) >> 8;
    if (ah == 0x01) {
      ++m.key_status_calls;
      // Time passes while the program polls, if the timer interrupt can
      // reach the CPU between the polls.
      if (reg(UC_X86_REG_FLAGS) & IF) advance_tick(1);
      bool ready = !m.keys.empty() && m.keys.front().at_tick <= m.tick;
      if (ready) set(UC_X86_REG_AX, m.keys.front().code);  // else AX stays, as SeaBIOS leaves it
      set_flag(ZF, !ready);
      return;
    }
    if (ah != 0x00) return stop(outcome::fault, "int 16h function not used by the program");
    if (m.keys.empty()) return stop(outcome::key_wait);
    key_press k = m.keys.front();
    m.keys.pop_front();
    if (k.at_tick > m.tick) {
      m.tick = k.at_tick;
      put_tick();
    }
    set(UC_X86_REG_AX, k.code);
  }

  // int 1Ah
  void clock() {
    std::uint8_t ah = reg(UC_X86_REG_AX) >> 8;
    if (ah == 0x04) {
      ++m.clock_reads;
      if (m.clock_failures > 0) {
        --m.clock_failures;
        set(UC_X86_REG_AX, 0x0000);
        set_flag(CF, true);
        return;
      }
      set(UC_X86_REG_CX, static_cast<std::uint16_t>((m.clock.century << 8) | m.clock.year));
      set(UC_X86_REG_DX, static_cast<std::uint16_t>((m.clock.month << 8) | m.clock.day));
      set(UC_X86_REG_AX, m.clock.century);  // AH = 0, AL = CH, as SeaBIOS leaves them
      set_flag(CF, false);
      return;
    }
    if (ah == 0x05) {
      std::uint16_t cx = reg(UC_X86_REG_CX), dx = reg(UC_X86_REG_DX);
      m.clock = {static_cast<std::uint8_t>(cx >> 8), static_cast<std::uint8_t>(cx),
                 static_cast<std::uint8_t>(dx >> 8), static_cast<std::uint8_t>(dx)};
      m.clock_sets.push_back(m.clock);
      set(UC_X86_REG_AX, 0x0000);
      set_flag(CF, false);
      return;
    }
    stop(outcome::fault, "int 1Ah function not used by the program");
  }

  static void on_interrupt(uc_engine*, std::uint32_t n, void* self) {
    auto& r = *static_cast<runner*>(self);
    std::uint8_t ah = r.reg(UC_X86_REG_AX) >> 8;
    r.m.service_ah.push_back(static_cast<std::uint16_t>((n << 8) | ah));
    switch (n) {
      case 0x10: return r.video();
      case 0x13: return r.disk();
      case 0x16: return r.keyboard();
      case 0x1A: return r.clock();
      default: r.stop(outcome::fault, "interrupt " + std::to_string(n) + " is not a BIOS service the program uses");
    }
  }

  static void on_code(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto& r = *static_cast<runner*>(self);
    if (r.stopping) return;
    if (r.chain_loaded && address == LOAD) {
      std::string problem = r.handoff_problem();
      return problem.empty() ? r.stop(outcome::chain) : r.stop(outcome::fault, problem);
    }
    if (address == r.last_pc) {
      // A rep string instruction repeats at one address; anything else that
      // does is a jump to itself: the halt.
      std::uint8_t op = 0;
      uc_mem_read(r.uc, address, &op, 1);
      if (op != 0xF3 && op != 0xF2) return r.stop(outcome::halt);
      return;
    }
    r.last_pc = address;
    bool loaded_code = address >= LOAD && address < LOAD + r.m.code_size;
    bool relocated_code = address >= RELOCATED_BASE && address < RELOCATED_BASE + r.m.code_size;
    if (!loaded_code && !relocated_code) {
      r.m.stray_pc = static_cast<std::uint32_t>(address);
      return r.stop(outcome::fault, "code ran outside the program's code area");
    }
    if (++r.m.instructions > r.m.instruction_limit) r.stop(outcome::fault, "instruction limit");
  }

  static bool on_memory(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                        std::int64_t, void* self) {
    auto& r = *static_cast<runner*>(self);
    std::uint64_t pc = 0;
    uc_reg_read(uc, UC_X86_REG_IP, &pc);
    for (int i = 0; i < size; ++i)
      r.m.accesses.push_back({static_cast<std::uint32_t>(address + i), static_cast<std::uint16_t>(pc),
                              type == UC_MEM_WRITE});
    return true;
  }

  void run() {
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) throw std::runtime_error("uc_open");
    uc_mem_map(uc, 0, MEMORY_SIZE, UC_PROT_ALL);
    // Recognisable junk everywhere, the interrupt vectors included: the
    // program must read neither.
    static const std::vector<std::uint8_t> junk = [] {  // made once: fuzzing runs many machines
      std::vector<std::uint8_t> j(MEMORY_SIZE);
      for (std::uint32_t i = 0; i < MEMORY_SIZE; ++i) j[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
      return j;
    }();
    uc_mem_write(uc, 0, junk.data(), junk.size());
    uc_mem_write(uc, PAGE, &m.display_page, 1);
    put_tick();
    m.booted = m.sector0();
    uc_mem_write(uc, LOAD, m.booted.data(), 512);

    // Registers as a BIOS might leave them: only CS:IP and DL are promised.
    set(UC_X86_REG_CS, m.entry.cs);
    set(UC_X86_REG_DS, 0x0040);
    set(UC_X86_REG_ES, 0xF000);
    set(UC_X86_REG_SS, 0x0030);
    set(UC_X86_REG_SP, 0x00F6);
    set(UC_X86_REG_AX, 0xAA55);
    set(UC_X86_REG_BX, 0x1357);
    set(UC_X86_REG_CX, 0x2468);
    set(UC_X86_REG_DX, m.entry_dl);
    set(UC_X86_REG_SI, 0x9BDF);
    set(UC_X86_REG_DI, 0x8ACE);
    set(UC_X86_REG_BP, 0x7531);
    set(UC_X86_REG_FLAGS, m.entry.flags);

    uc_hook hi, hc, hm;
    uc_hook_add(uc, &hi, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0);
    uc_hook_add(uc, &hc, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, 1, 0);
    uc_hook_add(uc, &hm, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_memory), this,
                1, 0);

    // In 16-bit mode Unicorn takes the start as a linear address (CS * 16 + IP).
    uc_err e = uc_emu_start(uc, (std::uint32_t{m.entry.cs} << 4) + m.entry.ip, MEMORY_SIZE, 0, 0);
    if (!stopping) {
      // uc_emu_start came back by itself: hlt, or an emulator error.
      m.result = e == UC_ERR_OK ? outcome::halt : outcome::fault;
      if (e != UC_ERR_OK) m.fault_reason = uc_strerror(e);
    }
    m.ax = reg(UC_X86_REG_AX);
    m.bx = reg(UC_X86_REG_BX);
    m.cx = reg(UC_X86_REG_CX);
    m.dx = reg(UC_X86_REG_DX);
    m.si = reg(UC_X86_REG_SI);
    m.di = reg(UC_X86_REG_DI);
    m.sp = reg(UC_X86_REG_SP);
    m.bp = reg(UC_X86_REG_BP);
    m.cs = reg(UC_X86_REG_CS);
    m.ds = reg(UC_X86_REG_DS);
    m.es = reg(UC_X86_REG_ES);
    m.ss = reg(UC_X86_REG_SS);
    m.ip = reg(UC_X86_REG_IP);
    m.flags = reg(UC_X86_REG_FLAGS);
    m.memory.resize(0x10000);
    uc_mem_read(uc, 0, m.memory.data(), m.memory.size());
    uc_close(uc);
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

void machine::run() {
  runner r{*this};
  r.run();
}

namespace {
sector read_sector_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  sector s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.size() != 512) {
    std::fprintf(stderr, "%s: not a 512-byte menu sector\n", path);
    std::abort();
  }
  return s;
}
}  // namespace

edition tested_edition() {
  static const edition e = [] {
    const char* v = std::getenv("KORVANE_BOOT_EDITION");
    return v != nullptr && std::string(v) == "lba" ? edition::lba : edition::classic;
  }();
  return e;
}

const char* edition_name(edition e) { return e == edition::lba ? "LBA" : "classic"; }

const sector& edition_sector(edition e) {
  static const sector classic = read_sector_file(KORVANE_MENU_SECTOR_BIN);
  static const sector lba = read_sector_file(KORVANE_MENU_SECTOR_LBA_BIN);
  return e == edition::lba ? lba : classic;
}

const sector& template_sector() {
  static const sector image = [] {
    const char* path = std::getenv("KORVANE_MENU_SECTOR");
    return path != nullptr && *path != '\0' ? read_sector_file(path) : edition_sector(tested_edition());
  }();
  return image;
}

}  // namespace korvane::boot_test
