// SPDX-License-Identifier: MIT
// Whether the CPU emulator sees a program's writes over code it has
// translated. Unicorn 2.1.1 (Debian 13's) does for the first write to a
// page that holds code and then stops watching the page: a boot sector
// that copies itself over the menu's copy at 0000:0600 went on running the
// menu's old blocks there. A memory write hook, even one that does
// nothing, makes Unicorn watch every write again (at a cost: its writes
// leave the fast path). Found once, by a program of a few bytes, in an
// engine of its own.
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstring>

#include "bios.hpp"

namespace korvane::pc {
namespace {

// At 0000:7C00 the first stage, at 0000:7E00 the second, each copying 64
// bytes over 0000:0600 and jumping to 0000:0620; the first's copy leaves a
// block at 0600 (a jump to 0620) and one at 0620 (AL = 1, then the second
// stage), the second's leaves AL = 2 and a hlt at 0620.
bool probe_code_writes() {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) return true;
  uc_mem_map(uc, 0, 0x10000, UC_PROT_ALL);
  auto stage = [uc](std::uint32_t at, std::uint8_t from_page) {
    // xor cx, cx; mov ds, cx; mov es, cx; mov si, from; mov di, 0600h;
    // mov cl, 64; cld; rep movsb; jmp 0:0620h
    const std::uint8_t code[] = {0x31, 0xC9, 0x8E, 0xD9, 0x8E, 0xC1, 0xBE, 0x00, from_page, 0xBF, 0x00,
                                 0x06, 0xB1, 0x40, 0xFC, 0xF3, 0xA4, 0xEA, 0x20, 0x06, 0x00, 0x00};
    uc_mem_write(uc, at, code, sizeof code);
  };
  stage(0x7C00, 0x7D);
  stage(0x7E00, 0x7F);
  std::uint8_t first[64], second[64];
  std::memset(first, 0x90, sizeof first);
  std::memset(second, 0x90, sizeof second);
  const std::uint8_t to_0620[] = {0xEA, 0x20, 0x06, 0x00, 0x00};             // jmp 0:0620h
  const std::uint8_t al_1[] = {0xB0, 0x01, 0xEA, 0x00, 0x7E, 0x00, 0x00};  // mov al, 1; jmp 0:7E00h
  const std::uint8_t al_2[] = {0xB0, 0x02, 0xF4};                          // mov al, 2; hlt
  std::memcpy(first, to_0620, sizeof to_0620);
  std::memcpy(first + 0x20, al_1, sizeof al_1);
  std::memcpy(second + 0x20, al_2, sizeof al_2);
  uc_mem_write(uc, 0x7D00, first, sizeof first);
  uc_mem_write(uc, 0x7F00, second, sizeof second);
  uc_emu_start(uc, 0x7C00, 0x10000, 0, 400);
  std::uint64_t ax = 0;
  uc_reg_read(uc, UC_X86_REG_AX, &ax);
  uc_close(uc);
  return (ax & 0xFF) == 2;
}

}  // namespace

bool unicorn_sees_code_writes() {
  static const bool sees = probe_code_writes();
  return sees;
}

}  // namespace korvane::pc
