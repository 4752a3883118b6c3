// SPDX-License-Identifier: MIT
// The platform seam on real-mode DOS: drive 0x80 through the BIOS disk
// services (int 13h), the installer's texts through DOS handles 1 and 2
// with CR LF line ends, the date through int 21h, and the command line
// from the PSP.
//
// Tiny model: CS = DS = ES = SS, and every pointer is an offset into that
// one segment (32 bits wide in the compiled code, its upper half zero).
// Each interrupt wrapper names every register the call may change; the
// compiler keeps values in the upper halves of 32-bit registers, so the
// outputs are declared 32 bits wide.
#include <cstddef>
#include <cstdint>

#include "driver.hpp"
#include "menu_sector.hpp"
#include "platform.hpp"

namespace korvane {
namespace {

std::uint16_t offset_of(const void* p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

std::uint16_t data_segment() {
  std::uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

// int 21h AH=40h: writes `length` bytes at DS:DX to a handle. AX returns
// the count written (or an error code with carry); output errors are not
// examined, as with the standard streams elsewhere.
void dos_write(std::uint16_t handle, const char* text, std::uint16_t length) {
  std::uint32_t eax = 0x4000;
  asm volatile("int $0x21"
               : "+a"(eax)
               : "b"(handle), "c"(length), "d"(offset_of(text))
               : "cc", "memory");
}

}  // namespace

// int 13h on cylinder 0, head 0, sector 1: AH = function, AL = 1 sector,
// CH = 0, CL = 1, DH = 0, DL = drive, ES:BX = buffer. The BIOS answers in
// the carry flag (AH status and AL count are not looked at); CX and DX are
// declared changed as well, as some BIOSes do not keep them.
bool platform_disk(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer) {
  std::uint32_t eax = static_cast<std::uint32_t>(function) << 8 | 0x01;
  std::uint32_t ecx = 0x0001;
  std::uint32_t edx = drive;
  bool failed;
  asm volatile(
      "pushw %%es\n\t"
      "pushw %%ds\n\t"
      "popw %%es\n\t"
      "int $0x13\n\t"
      "popw %%es"
      : "=@ccc"(failed), "+a"(eax), "+c"(ecx), "+d"(edx)
      : "b"(offset_of(buffer))
      : "memory");
  return !failed;
}

// DOS writes whatever the options made: no guard stands between the
// installer and the BIOS here.
int platform_decide_write(const std::uint8_t*, const std::uint8_t*) { return 0; }

// Every text is printed, whatever its kind. Each '\n' leaves as CR LF, as
// DOS text mode writes it; a CR already in the text stays, so a stored
// CR LF becomes CR CR LF.
void platform_say(const message& said) {
  static char chunk[128];
  const char* text = said.text;
  const std::size_t length = said.length;
  std::uint16_t handle = said.stream == STDERR_STREAM ? 2 : 1;
  std::uint16_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (used + 2u > sizeof chunk) {
      dos_write(handle, chunk, used);
      used = 0;
    }
    if (text[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = text[i];
  }
  if (used > 0) dos_write(handle, chunk, used);
}

// The options' outcomes have no reader here: the installer's own texts
// are all that DOS prints.
void platform_option_done(const option_outcome&) {}

// int 21h AH=2Ah: CX = year, DH = month, DL = day, AL = day of the week.
bool platform_local_date(int* year, int* month) {
  std::uint32_t eax = 0x2A00;
  std::uint32_t ecx;
  std::uint32_t edx;
  asm volatile("int $0x21" : "+a"(eax), "=c"(ecx), "=d"(edx) : : "cc");
  *year = static_cast<int>(ecx & 0xFFFF);
  *month = static_cast<int>((edx >> 8) & 0xFF);
  return true;
}

// From the real segment and offset: (DS + offset / 16) mod 1000h.
unsigned platform_paragraph_in_page(const std::uint8_t* address) {
  return (data_segment() + (offset_of(address) >> 4)) & 0x0FFF;
}

}  // namespace korvane

namespace {

// The command tail in the PSP: its length at 80h, the text from 81h, ended
// by a CR. At most 126 characters, so at most 63 arguments.
constexpr std::uint16_t PSP_TAIL = 0x80;
char tail[128];
char program_name[] = "KORVANE";
char* arguments[2 + sizeof tail / 2];

const std::uint8_t* psp_byte(std::uint16_t offset) {
  // The PSP sits at offset 0 of the segment; launder the small constant
  // so that the compiler does not take it for a null pointer.
  const std::uint8_t* p;
  asm("" : "=r"(p) : "0"(static_cast<std::uintptr_t>(offset)));
  return p;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Called by the start-up code; its result is the exit code.
extern "C" int dos_main() {
  const std::uint8_t* psp = psp_byte(PSP_TAIL);
  std::size_t length = psp[0];
  if (length > sizeof tail - 2) length = sizeof tail - 2;
  std::size_t n = 0;
  for (; n < length && psp[1 + n] != '\r'; ++n) tail[n] = static_cast<char>(psp[1 + n]);
  tail[n] = '\0';

  // Split at blanks, in place.
  int count = 0;
  arguments[count++] = program_name;
  for (char* p = tail; *p != '\0';) {
    if (is_blank(*p)) {
      *p++ = '\0';
      continue;
    }
    arguments[count++] = p;
    while (*p != '\0' && !is_blank(*p)) ++p;
  }
  arguments[count] = nullptr;
  return korvane::run_installer(count, arguments);
}
