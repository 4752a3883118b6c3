// SPDX-License-Identifier: MIT
// KORVANE.COM on a second engine: the Unicorn CPU emulator (QEMU's x86 with
// its 80-bit x87) under a minimal DOS and BIOS played by this file, held
// against the host build run in-process on the fake machine. DOSBox's FPU
// computes in host doubles; this one rounds as a real x87 does, so it shows
// whether the two builds compute the same doubles.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "menu_sector.hpp"

namespace {

using korvane::SECTOR_SIZE;

constexpr std::uint16_t PSP_SEGMENT = 0x1234;  // any segment; DOS picks one
constexpr std::uint32_t MEMORY = 0x100000;
constexpr int YEAR = 2024, MONTH = 7;

struct com_run {
  std::string out, err;
  int exit_code = -1;
  std::uint8_t disk[SECTOR_SIZE] = {};
  std::string trouble;  // an unexpected service or a crash
};

std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
  return static_cast<std::uint32_t>(segment) * 16 + offset;
}

std::uint16_t reg16(uc_engine* uc, int reg) {
  std::uint32_t v = 0;
  uc_reg_read(uc, reg, &v);
  return static_cast<std::uint16_t>(v);
}

void set_reg16(uc_engine* uc, int reg, std::uint16_t value) {
  std::uint32_t v = 0;
  uc_reg_read(uc, reg, &v);
  v = (v & 0xFFFF0000u) | value;
  uc_reg_write(uc, reg, &v);
}

void set_carry(uc_engine* uc, bool carry) {
  std::uint32_t flags = 0;
  uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
  flags = carry ? (flags | 1u) : (flags & ~1u);
  uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
}

// int 21h functions 09h, 40h, 2Ah and 4Ch; int 13h functions 00h, 02h and
// 03h on drive 80h. Like a real BIOS, the disk services return a status in
// AH and a count in AL.
void on_interrupt(uc_engine* uc, std::uint32_t number, void* user) {
  auto& run = *static_cast<com_run*>(user);
  std::uint16_t ax = reg16(uc, UC_X86_REG_AX);
  std::uint8_t ah = ax >> 8;
  std::uint16_t ds = reg16(uc, UC_X86_REG_DS);
  if (number == 0x21 && ah == 0x40) {
    std::uint16_t handle = reg16(uc, UC_X86_REG_BX);
    std::uint16_t count = reg16(uc, UC_X86_REG_CX);
    std::string text(count, '\0');
    uc_mem_read(uc, linear(ds, reg16(uc, UC_X86_REG_DX)), text.data(), count);
    (handle == 2 ? run.err : run.out) += text;
    set_reg16(uc, UC_X86_REG_AX, count);
    set_carry(uc, false);
  } else if (number == 0x21 && ah == 0x2A) {
    set_reg16(uc, UC_X86_REG_CX, YEAR);
    set_reg16(uc, UC_X86_REG_DX, static_cast<std::uint16_t>(MONTH << 8 | 15));
    set_reg16(uc, UC_X86_REG_AX, 0x2A01);
  } else if (number == 0x21 && ah == 0x4C) {
    run.exit_code = ax & 0xFF;
    uc_emu_stop(uc);
  } else if (number == 0x13 && (ah == 0x00 || ah == 0x02 || ah == 0x03) &&
             (reg16(uc, UC_X86_REG_DX) & 0xFF) == 0x80) {
    std::uint32_t buffer = linear(reg16(uc, UC_X86_REG_ES), reg16(uc, UC_X86_REG_BX));
    bool sector_0 = reg16(uc, UC_X86_REG_CX) == 0x0001 && (reg16(uc, UC_X86_REG_DX) >> 8) == 0 &&
                    (ax & 0xFF) == 1;
    if (ah != 0x00 && !sector_0) {
      run.trouble = "int 13h request for another sector";
      uc_emu_stop(uc);
      return;
    }
    if (ah == 0x02) uc_mem_write(uc, buffer, run.disk, SECTOR_SIZE);
    if (ah == 0x03) uc_mem_read(uc, buffer, run.disk, SECTOR_SIZE);
    set_reg16(uc, UC_X86_REG_AX, ah == 0x00 ? 0x0000 : 0x0001);
    set_carry(uc, false);
  } else {
    std::ostringstream what;
    what << "unexpected int " << std::hex << number << "h AX=" << ax;
    run.trouble = what.str();
    uc_emu_stop(uc);
  }
}

std::vector<char> read_com() {
  std::ifstream file(KORVANE_COM_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs KORVANE.COM once with `tail` as its command tail and `disk` as
// sector 0 of drive 80h.
com_run run_com(const std::vector<char>& image, const std::string& tail, const std::uint8_t* disk) {
  com_run run;
  std::memcpy(run.disk, disk, SECTOR_SIZE);
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) {
    run.trouble = "uc_open failed";
    return run;
  }
  uc_mem_map(uc, 0, MEMORY, UC_PROT_ALL);

  std::uint8_t psp[0x100] = {0xCD, 0x20};  // int 20h at PSP:0000
  psp[0x80] = static_cast<std::uint8_t>(tail.size());
  // The tail ends with a CR, not a NUL.
  std::copy(tail.begin(), tail.end(), psp + 0x81);
  psp[0x81 + tail.size()] = '\r';
  uc_mem_write(uc, linear(PSP_SEGMENT, 0), psp, sizeof psp);
  uc_mem_write(uc, linear(PSP_SEGMENT, 0x100), image.data(), image.size());

  for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) {
    std::uint32_t v = PSP_SEGMENT;
    uc_reg_write(uc, reg, &v);
  }
  std::uint32_t sp = 0xFFFE;
  uc_reg_write(uc, UC_X86_REG_ESP, &sp);

  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &run, 1, 0);
  constexpr std::uint64_t TIME_LIMIT_US = 10'000'000;
  uc_err result = uc_emu_start(uc, linear(PSP_SEGMENT, 0x100), 0, TIME_LIMIT_US, 0);
  if (result != UC_ERR_OK && run.trouble.empty()) run.trouble = uc_strerror(result);
  if (run.exit_code < 0 && run.trouble.empty()) run.trouble = "no exit within the time limit";
  uc_close(uc);
  return run;
}

std::string as_linux_text(std::string text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

std::vector<std::string> split(const std::string& tail) {
  std::vector<std::string> words;
  std::istringstream in(tail);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

struct scenario {
  const char* what;
  const char* tail;
};

// Timeouts whose exact product with the tick rate lies just below a whole
// number of ticks: with 64-bit x87 rounding they would store one tick less.
const scenario scenarios[] = {
    {"help", " /?"},
    {"report", ""},
    {"install", " /1:DOS /2:LINUX /T:5 /o:21 /d:1 /y:2005"},
    {"year from the clock", " /y /2-1"},
    {"domain stop", " /t:1e300"},
    {"unknown option", " /1:A /x"},
    {"timeout of 1 tick", " /t:0.05492549321978034"},
    {"timeout of 7 ticks", " /t:0.38447845253846236"},
    {"timeout of 4 ticks", " /t:0.21970197287912135"},
    {"long fraction", " /t:3599.94999999999999999999999999 /3:ABCDEFGHIJKLMN"},
    {"negative timeout", " /t:-0.05492549321978034"},
};

TEST(KorvaneComOnX87, EveryScenarioMatchesTheHostBuild) {
  std::vector<char> image = read_com();
  if (image.empty()) GTEST_SKIP() << "KORVANE.COM was not built (" KORVANE_COM_PATH ")";

  // A foreign record with three partitions to start from.
  korvane::testing::reset_machine();
  korvane::testing::make_foreign_disk({0x06, 0x83, 0x0B});
  std::uint8_t start[SECTOR_SIZE];
  std::memcpy(start, korvane::testing::machine().disk, SECTOR_SIZE);

  for (const scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    com_run com = run_com(image, s.tail, start);
    ASSERT_EQ(com.trouble, "");

    korvane::testing::reset_machine();
    auto& host = korvane::testing::machine();
    std::memcpy(host.disk, start, SECTOR_SIZE);
    host.year = YEAR;
    host.month = MONTH;
    int host_code = korvane::testing::run(split(s.tail));

    EXPECT_EQ(com.exit_code, host_code);
    EXPECT_EQ(as_linux_text(com.out), host.out);
    EXPECT_EQ(as_linux_text(com.err), host.err);
    EXPECT_EQ(0, std::memcmp(com.disk, host.disk, SECTOR_SIZE)) << "sector 0 differs";
  }
}

}  // namespace
