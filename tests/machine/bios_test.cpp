// SPDX-License-Identifier: MIT
// The PC model on its own: each interrupt's services as tables of
// registers in and registers, flags and memory out (SeaBIOS's answers);
// the vector table (a hooked vector, a far call and a far return into a
// stub, the program's own exception handlers, the timer); the I/O ports;
// code that rewrites itself; protected mode and back.
#include <unicorn/unicorn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bios_rows.hpp"
#include "machine.hpp"

namespace korvane {
namespace {

using namespace bios_rows;

bytes sector_file(const char* name) {
  std::ifstream f(std::string(KORVANE_TEST_SECTORS) + "/" + name + ".bin", std::ios::binary);
  bytes s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(512u, s.size()) << name;
  s.resize(512);
  return s;
}

struct test_host : pc::bios_host {
  pc::machine* m = nullptr;
  std::deque<std::uint16_t> keys;
  std::map<std::uint64_t, bytes> written;
  pc::rtc_date date{0x20, 0x26, 0x12, 0x25};
  std::optional<pc::rtc_date> date_set;
  std::string unsupported_service, exception;
  std::vector<std::string> no_hardware_seen;
  unsigned halts = 0;

  bool read_sectors(std::uint64_t lba, std::uint32_t count, std::uint8_t* out) override {
    for (std::uint32_t i = 0; i < count; ++i) {
      bytes s = disk_sector(lba + i);
      std::copy(s.begin(), s.end(), out + std::size_t{i} * 512);
    }
    return true;
  }
  bool write_sectors(std::uint64_t lba, std::uint32_t count, const std::uint8_t* in) override {
    for (std::size_t i = 0; i < count; ++i) written[lba + i] = bytes(in + i * 512, in + (i + 1) * 512);
    return true;
  }
  std::optional<std::uint16_t> key_waiting(pc::machine&) override {
    if (keys.empty()) return std::nullopt;
    return keys.front();
  }
  std::optional<std::uint16_t> read_key(pc::machine& cpu) override {
    if (keys.empty()) {
      cpu.stop();
      return std::nullopt;
    }
    std::uint16_t k = keys.front();
    keys.pop_front();
    return k;
  }
  bool read_date(pc::rtc_date& d) override {
    d = date;
    return true;
  }
  void set_date(const pc::rtc_date& d) override { date_set = d; }
  void unsupported(pc::machine& cpu, const std::string& service) override {
    unsupported_service = service;
    cpu.stop();
  }
  void cpu_exception(pc::machine& cpu, const std::string& what) override {
    exception = what;
    cpu.stop();
  }
  void no_hardware(pc::machine&, const std::string& what) override { no_hardware_seen.push_back(what); }
  void halted(pc::machine& cpu) override {
    cpu.advance_tick(1);
    if (++halts > 1000) cpu.stop();
  }
};

// A machine as the preview has it, 4 GiB of disk at 255/63 unless set.
struct pc_run {
  test_host host;
  pc::machine::config c;
  std::optional<pc::machine> cpu;

  explicit pc_run(pc::geometry g = {}, std::uint64_t sectors = std::uint64_t{1} << 23, bool extensions = true) {
    c.chs = g;
    c.disk_sectors = sectors;
    c.extensions = extensions;
    c.vector_table = true;
    cpu.emplace(host, c);
    host.m = &*cpu;
    cpu->install_bios();
    cpu->reset_bios_state(0, 0x1000);
  }
  pc::machine& operator*() { return *cpu; }
  pc::machine* operator->() { return &*cpu; }

  // Runs `code` at 0000:7C00 from `in` (SS:SP 0000:7000) to its end.
  pc::machine::end go(const bytes& code, pc::registers in = {}) {
    cpu->write(pc::LOAD_ADDRESS, code.data(), code.size());
    in.cs = 0;
    in.ip = 0x7C00;
    in.ss = 0;
    in.sp = 0x7000;
    if (in.flags == 0) in.flags = 0x0002;
    return cpu->run(in);
  }
  std::uint8_t byte(std::uint32_t at) {
    std::uint8_t v = 0;
    cpu->read(at, &v, 1);
    return v;
  }
  std::uint16_t word(std::uint32_t at) { return static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8)); }
};

// The code of a row: what sets registers the entry cannot (32-bit ones),
// the interrupt, then cli; hlt.
bytes call(std::uint8_t n, const bytes& before = {}) {
  bytes code = before;
  code.insert(code.end(), {0xCD, n, 0xFA, 0xF4});
  return code;
}

void check_row(pc_run& r, std::uint8_t n, const row& w) {
  SCOPED_TRACE(w.what);
  for (const auto& [at, b] : w.memory_in) r->write(at, b.data(), b.size());
  r.host.keys = w.keys;
  pc::machine::end how = r.go(call(n, w.before), w.in);
  if (w.out.unsupported != nullptr) {
    EXPECT_EQ(w.out.unsupported, r.host.unsupported_service);
    return;
  }
  ASSERT_EQ(pc::machine::end::halted, how) << r.host.unsupported_service << r.host.exception << r->error();
  pc::registers o = r->regs();
  auto check = [](const auto& want, auto got, const char* name) {
    if (want) {
      EXPECT_EQ(*want, got) << name << std::hex << " = " << got;
    }
  };
  check(w.out.ax, o.ax, "AX");
  check(w.out.bx, o.bx, "BX");
  check(w.out.cx, o.cx, "CX");
  check(w.out.dx, o.dx, "DX");
  check(w.out.eax, r->reg32(UC_X86_REG_EAX), "EAX");
  check(w.out.ebx, r->reg32(UC_X86_REG_EBX), "EBX");
  check(w.out.ecx, r->reg32(UC_X86_REG_ECX), "ECX");
  check(w.out.cf, (o.flags & pc::FLAG_CF) != 0, "CF");
  check(w.out.zf, (o.flags & pc::FLAG_ZF) != 0, "ZF");
  for (const auto& [at, v] : w.out.memory) EXPECT_EQ(v, r.byte(at)) << std::hex << "at " << at;
  EXPECT_EQ("", r.host.unsupported_service);
}

TEST(Bios, Int10hVideo) {
  for (const row& w : int10h_rows()) {
    pc_run r;
    check_row(r, 0x10, w);
  }
}

TEST(Bios, Int11hAnd12hEquipmentAndMemory) {
  for (const row& w : int11h_rows()) {
    pc_run r;
    check_row(r, 0x11, w);
  }
  for (const row& w : int12h_rows()) {
    pc_run r;
    check_row(r, 0x12, w);
  }
}

TEST(Bios, Int13hDisk) {
  for (const disk_row& d : int13h_rows()) {
    pc_run r(d.chs, d.sectors, d.extensions);
    check_row(r, 0x13, d.r);
  }
  pc_run w;
  w.go(call(0x13), regs(0x0301, 0x7C00, 0x0003, 0x0080));
  ASSERT_EQ(1u, w.host.written.count(2));
  EXPECT_EQ(0xCD, w.host.written[2][0]);  // the write took what ES:BX held: this code
}

// The drive's parameter table int 13h AH=48h points to from EDD 2.x on
// (where SeaBIOS keeps its own differs, so the rows leave the pointer
// open): QEMU's primary IDE master, its revision by the buffer's size, CHS
// translation when the BIOS's geometry is not the drive's, and a checksum
// that holds.
TEST(Bios, Int13hDriveParameterTable) {
  const struct {
    pc::geometry chs;
    std::uint64_t sectors;
    std::uint8_t buffer, revision;
    std::uint16_t options;
  } rows[] = {
      {{255, 63}, LARGE_DISK, 0x1E, 0x21, 0x0218},
      {{255, 63}, LARGE_DISK, 0x42, 0x30, 0x0218},
      {{16, 63}, SMALL_DISK, 0x1E, 0x21, 0x0010},
  };
  for (const auto& w : rows) {
    SCOPED_TRACE(w.buffer);
    pc_run r(w.chs, w.sectors);
    bytes b = edd_buffer(w.buffer);
    r->write(0x500, b.data(), b.size());
    ASSERT_EQ(pc::machine::end::halted, r.go(call(0x13), regs(0x4800, 0, 0, 0x0080, 0x0500)));
    std::uint32_t table = (std::uint32_t{r.word(0x51C)} << 4) + r.word(0x51A);
    ASSERT_NE(0u, table);
    EXPECT_EQ(0x1F0, r.word(table));
    EXPECT_EQ(0x3F6, r.word(table + 2));
    EXPECT_EQ(0xE0, r.byte(table + 4)) << "master, LBA";
    EXPECT_EQ(14, r.byte(table + 6)) << "IRQ";
    EXPECT_EQ(w.options, r.word(table + 10));
    EXPECT_EQ(w.revision, r.byte(table + 14));
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < 16; ++i) sum = static_cast<std::uint8_t>(sum + r.byte(table + i));
    EXPECT_EQ(0, sum);
  }
}

TEST(Bios, Int15hSystem) {
  for (const row& w : int15h_rows()) {
    pc_run r;
    check_row(r, 0x15, w);
  }
}

TEST(Bios, Int16hKeyboard) {
  for (const row& w : int16h_rows()) {
    pc_run r;
    check_row(r, 0x16, w);
  }
  // A key the BIOS showed as waiting is the host's until taken: taking it
  // from the buffer takes it from the host, once.
  pc_run r;
  r.host.keys = {0x0231, 0x0332};
  r.go({0xB4, 0x01, 0xCD, 0x16, 0xB4, 0x00, 0xCD, 0x16, 0x89, 0xC3, 0xB4, 0x00, 0xCD, 0x16, 0xFA, 0xF4});
  EXPECT_EQ(0x0231, r->regs().bx);
  EXPECT_EQ(0x0332, r->regs().ax);
  EXPECT_TRUE(r.host.keys.empty());
}

TEST(Bios, Int1AhClock) {
  for (const row& w : int1Ah_rows()) {
    pc_run r;
    check_row(r, 0x1A, w);
  }
  pc_run r;
  r.go(call(0x1A), regs(0x0500, 0, 0x2027, 0x0101));
  ASSERT_TRUE(r.host.date_set);
  EXPECT_EQ((pc::rtc_date{0x20, 0x27, 0x01, 0x01}), *r.host.date_set);
}

// The ports boot code reads and writes: AL after each sequence.
TEST(Bios, Ports) {
  for (const port_row& w : port_rows()) {
    SCOPED_TRACE(w.what);
    pc_run r;
    r->set_tick(PORTS_TICK);
    bytes code = w.code;
    code.insert(code.end(), {0xFA, 0xF4});
    ASSERT_EQ(pc::machine::end::halted, r.go(code));
    EXPECT_EQ(w.al, r->regs().ax & 0xFF);
    bool unknown = std::string(w.what).rfind("1F7h", 0) == 0;
    EXPECT_EQ(unknown ? 1u : 0u, r.host.no_hardware_seen.size());
  }
}

// A program that hooks a vector sees its handler run, and the BIOS's
// answer comes however its stub is reached; exceptions go to the
// program's handlers; the timer reaches a hooked int 1Ch.
TEST(BiosVectors, HooksCallsAndExceptions) {
  pc_run r;
  r.host.keys = {0x1C0D};
  pc::registers in;
  in.flags = 0x0202;
  pc::machine::end how = r.go(sector_file("vectors"), in);
  ASSERT_EQ(pc::machine::end::halted, how) << r.host.unsupported_service << r.host.exception << r->error();
  EXPECT_EQ(1, r.word(0x600)) << "the hooked int 10h ran once";
  EXPECT_EQ('H', r.byte(cell(0, 0))) << "and chained to the BIOS's";
  EXPECT_EQ('F', r.byte(cell(0, 1))) << "a far call through the vector";
  EXPECT_EQ(0x0E46, r.word(0x602));
  EXPECT_EQ(0xDEDE, r.word(0x604)) << "the program's divide error handler";
  EXPECT_EQ(0xABCD, r.word(0x608)) << "back from the stub entered by retf";
  EXPECT_GE(r.word(0x60A), 3) << "timer ticks through int 1Ch";
  EXPECT_EQ(0x1C0D, r.word(0x60C)) << "the key, in the BIOS's buffer";
  EXPECT_EQ(0xBEEF, r.word(0x60E)) << "the program's invalid opcode handler";
  EXPECT_EQ("", r.host.exception);
  // The divide error pushed the address of the div itself.
  bytes s = sector_file("vectors");
  std::uint16_t div_at = r.word(0x606);
  ASSERT_GE(div_at, 0x7C00);
  ASSERT_LT(div_at, 0x7E00);
  EXPECT_EQ(0xF6, s[div_at - 0x7C00]);
}

// The CPU counts an exception as in flight until it has delivered it: a
// second divide error after the first was handled is a divide error again,
// not a double fault (which in real mode would be int 08h, the timer's).
TEST(BiosVectors, ASecondDivideErrorIsADivideError) {
  const bytes code = {
      0x31, 0xC0, 0x8E, 0xD8,                    // xor ax, ax; mov ds, ax
      0xC7, 0x06, 0x00, 0x00, 0x20, 0x7C,        // mov word [0], 7C20h
      0xC7, 0x06, 0x02, 0x00, 0x00, 0x00,        // mov word [2], 0
      0x31, 0xC9, 0xF6, 0xF1, 0xF6, 0xF1,        // xor cx, cx; div cl; div cl
      0xFA, 0xF4,                                // cli; hlt
      0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
      0xFF, 0x06, 0x00, 0x06,                    // 7C20h: inc word [600h]
      0x55, 0x89, 0xE5, 0x83, 0x46, 0x02, 0x02,  // push bp; mov bp, sp; add word [bp+2], 2
      0x5D, 0xCF,                                // pop bp; iret
  };
  pc_run r;
  ASSERT_EQ(pc::machine::end::halted, r.go(code)) << r.host.exception << r->error();
  EXPECT_EQ(2, r.word(0x600));
  EXPECT_EQ("", r.host.exception);
}

// Exceptions nobody handles reach the BIOS's default handler and are named
// by what they are and where they came from, not as services.
TEST(BiosVectors, UnhandledExceptionsAreNamed) {
  const struct {
    bytes code;
    const char* said;
  } rows[] = {
      {{0x31, 0xC9, 0xF6, 0xF1}, "#DE at 0000:7C02"},  // xor cx, cx; div cl
      {{0x90, 0x0F, 0x0B}, "#UD at 0000:7C01"},        // nop; ud2
      {{0xCC}, "#BP at 0000:7C01"},                    // int3: a trap, past it
  };
  for (const auto& w : rows) {
    pc_run r;
    EXPECT_EQ(pc::machine::end::stopped, r.go(w.code));
    EXPECT_EQ(w.said, r.host.exception);
    EXPECT_EQ("", r.host.unsupported_service);
    EXPECT_EQ(0u, r->requests());
  }
}

// Code that writes beside itself and over itself runs as written, the
// instruction after the write included.
TEST(BiosCpu, CodeThatRewritesItself) {
  pc_run r;
  ASSERT_EQ(pc::machine::end::halted, r.go(sector_file("code_writes"))) << r.host.exception << r->error();
  pc::registers o = r->regs();
  EXPECT_EQ(0x42, o.ax & 0xFF) << "the rewritten immediate";
  EXPECT_EQ(150, o.bx) << "the add rewritten halfway through its loop";
  EXPECT_EQ(0xC0DE, o.dx) << "the routine copied over itself";
  EXPECT_EQ(0xC0DE, o.bp) << "the routine copied over another, in a page of their own";
}

TEST(BiosProtectedMode, MemoryAbove1MiBAndBackToTheBios) {
  pc_run r;
  ASSERT_EQ(pc::machine::end::halted, r.go(sector_file("protected"))) << r.host.exception << r->error();
  EXPECT_EQ('P', r.byte(cell(0, 0)));
  EXPECT_EQ('M', r.byte(cell(0, 1)));
  EXPECT_EQ('!', r.byte(cell(0, 2)));
  EXPECT_EQ('P', r.byte(0x200000));
  EXPECT_EQ(3u, r->requests());
  EXPECT_STREQ("real", r->cpu_mode());
}

// A program with an IDT of its own in 32-bit protected mode sees its
// handlers run, with the frame and the flags the CPU gives them, and goes
// on after each iret.
TEST(BiosProtectedMode, TheProgramsOwnIdt) {
  pc_run r;
  ASSERT_EQ(pc::machine::end::halted, r.go(sector_file("idt"))) << r.host.exception << r->error();
  auto dword = [&](std::uint32_t at) { return r.word(at) | (std::uint32_t{r.word(at + 2)} << 16); };
  EXPECT_EQ(0x30303030u, dword(0x600)) << "int 30h";
  EXPECT_NE(0u, dword(0x604) & pc::FLAG_IF) << "a trap gate keeps IF";
  EXPECT_EQ(0xDEDEDEDEu, dword(0x608)) << "the divide error";
  EXPECT_EQ(0x28u, dword(0x60C)) << "#GP's error code: the selector without its RPL";
  EXPECT_EQ(0u, dword(0x610) & pc::FLAG_IF) << "an interrupt gate clears IF";
  EXPECT_EQ(0x08, r.word(0x616)) << "a 16-bit gate's frame: CS";
  bytes s = sector_file("idt");
  std::uint16_t ip = r.word(0x614);
  ASSERT_GE(ip, 0x7C02);
  ASSERT_LT(ip, 0x7E00);
  EXPECT_EQ(0x31, s[ip - 1 - 0x7C00]) << "and IP, past the int 31h";
  EXPECT_EQ(0xCD, s[ip - 2 - 0x7C00]);
  EXPECT_EQ(0x656E6F64u, dword(0x618)) << "on to the end";
  EXPECT_STREQ("protected", r->cpu_mode());
  EXPECT_EQ(0u, r->requests());
}

// A vector the IDT has no usable gate for ends the run, named.
TEST(BiosProtectedMode, NoGateIsNamed) {
  const struct {
    const char* sector;
    const char* starts;
    const char* ends;
  } rows[] = {
      {"idt_beyond", "no handler for int 40h in protected mode at 0008:", "(beyond the IDT's limit)"},
      {"idt_not_present", "no handler for int 32h in protected mode at 0008:", "(the gate is not present)"},
      {"idt_no_de", "no handler for #DE in protected mode at 0008:", "(the gate is not present)"},
  };
  for (const auto& w : rows) {
    SCOPED_TRACE(w.sector);
    pc_run r;
    EXPECT_EQ(pc::machine::end::stopped, r.go(sector_file(w.sector)));
    const std::string& said = r.host.exception;
    EXPECT_EQ(0u, said.rfind(w.starts, 0)) << said;
    EXPECT_TRUE(said.size() > std::strlen(w.ends) && said.compare(said.size() - std::strlen(w.ends), std::string::npos, w.ends) == 0)
        << said;
  }
}

// With paging on (4 KiB pages, and PAE's 2 MiB ones), a page fault reaches
// its handler with its error code and CR2, and the program goes on.
TEST(BiosProtectedMode, PagingAndPageFaults) {
  for (const char* sector : {"paging", "paging_pae"}) {
    SCOPED_TRACE(sector);
    pc_run r;
    ASSERT_EQ(pc::machine::end::halted, r.go(sector_file(sector))) << r.host.exception << r->error();
    auto dword = [&](std::uint32_t at) { return r.word(at) | (std::uint32_t{r.word(at + 2)} << 16); };
    EXPECT_EQ(0x30303030u, dword(0x600)) << "int 30h";
    EXPECT_EQ(0x02u, dword(0x620)) << "a write to a page not present";
    EXPECT_EQ(0x01000000u, dword(0x624)) << "CR2";
    EXPECT_EQ(0x00u, dword(0x628)) << "a read";
    EXPECT_EQ(0x01800000u, dword(0x62C)) << "CR2";
    EXPECT_EQ(0x656E6F64u, dword(0x618)) << "on to the end";
  }
}

}  // namespace
}  // namespace korvane
