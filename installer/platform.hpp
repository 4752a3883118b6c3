// SPDX-License-Identifier: MIT
// The seam between the installer and the machine it runs on: the BIOS disk
// services, the decision to write, the two output streams, the local date
// and where a buffer lies in memory. Each platform (platform/posix,
// platform/dos) supplies these functions; the unit tests link fakes of
// their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// BIOS disk functions the installer issues (interrupt 13h numbering).
inline constexpr std::uint8_t DISK_RESET = 0x00;
inline constexpr std::uint8_t DISK_READ = 0x02;
inline constexpr std::uint8_t DISK_WRITE = 0x03;

// One BIOS disk request on cylinder 0, head 0, sector 1 of `drive`:
// DISK_READ fills the 512 bytes at `buffer`, DISK_WRITE writes them,
// DISK_RESET resets the disk system (`buffer` unused). Returns true on
// success (the BIOS's carry clear).
bool platform_disk(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer);

// Asked just before sector 0 is written, with the sector as the run read it
// and the sector about to be written. Returns 0 to go on with the write, or
// the exit code to end the run with: nothing is then written, and the
// platform has said why on standard error.
int platform_decide_write(const std::uint8_t* as_read, const std::uint8_t* to_write);

inline constexpr int STDOUT_STREAM = 1;
inline constexpr int STDERR_STREAM = 2;

// Writes `length` bytes of text to standard output or standard error. Each
// '\n' leaves as the platform's line end.
void platform_write(int stream, const char* text, std::size_t length);

// The local date: year (four digits) and month (1-12). Returns false when
// the clock cannot be read.
bool platform_local_date(int* year, int* month);

// The paragraph (16-byte unit, 0x000-0xFFF) within its 64 KiB page at which
// `address` lies in the machine's own addressing: real-mode segment * 16 +
// offset on DOS, the linear address elsewhere. The core places its disk
// buffer with it so that no transfer crosses a page boundary.
unsigned platform_paragraph_in_page(const std::uint8_t* address);

}  // namespace korvane
