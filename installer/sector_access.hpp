// SPDX-License-Identifier: MIT
// Sector 0 of a BIOS drive: reading it, merging it into the built-in
// template, and writing the working sector back. The installer's only
// contact with the disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menu_sector.hpp"

namespace korvane {

// Puts the template, the buffers and the buffer choice back into their
// state at program start (a new run in the same process starts from there).
void reset_sector_access();

// Puts the code area of edition `e` into the template and the working
// sector; what the last read found on the disk stays as it was.
void use_edition(menu_edition e);

// Merges `disk`, a sector 0 as read from `drive`, into `menu`, a menu
// sector (the template): a menu's whole configuration area, or else a
// foreign record's table and disk identifier, with each partition's type
// and boot drive recorded in its entry; and the code area of the edition
// `disk` carries. `menu` then holds what a run works on.
void merge_disk_sector(const std::uint8_t* disk, std::uint8_t drive, std::uint8_t* menu);

// Reads sector 0 of `drive`, merges it into menu_template and copies the
// result into the transfer buffer. The code area is that of the edition the
// disk's sector carries (installed_edition). Returns the address of the working
// sector's magic field (offset 0x168), or null when the read failed.
std::uint8_t* read_menu_sector(std::uint8_t drive);

// The template as the last read merged the disk's configuration into it
// (the built-in menu sector before any read).
const std::uint8_t* merged_template();

// Sector 0 exactly as the last successful read found it on the disk.
const std::uint8_t* sector_as_read();

// Writes the transfer buffer to sector 0 of `drive`. Returns 0 on success
// and -1 on failure.
int write_menu_sector(std::uint8_t drive);

// The transfer buffer in use (the same before and after a read): one of two
// sector buffers that lie back to back.
std::uint8_t* sector_buffer();

// Buffer 0 or 1 of the two.
const std::uint8_t* transfer_buffer(int which);

// The working sector's default_slot byte (offset 0x15C).
std::uint8_t* default_slot_byte();

// Which of the two buffers to use, given P, the second buffer's paragraph
// within its 64 KiB page (0x000-0xFFF): 1 for the second, 0 for the first.
// Either choice keeps the buffer inside one page.
constexpr int choose_buffer(unsigned paragraph_in_page) { return paragraph_in_page < 0x200 ? 1 : 0; }

// One BIOS disk request (DISK_READ or DISK_WRITE) on sector 0 with up to
// three attempts and a reset between them; gives up at once when a reset
// fails. Returns true on success.
bool bios_disk_call(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer);

}  // namespace korvane
