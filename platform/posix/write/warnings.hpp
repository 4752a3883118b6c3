// SPDX-License-Identifier: MIT
// Warnings before a write: options that the installer's rules drop without
// a word or store out of range, and menu entries the boot program cannot
// start or leaves out. Each is one line for standard error; none changes what is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform.hpp"

namespace korvane {

// The warnings of what the installer told its options did, in order.
std::vector<std::string> option_warnings(const std::vector<option_outcome>& outcomes);

// Each shown entry whose partition the boot program in `to_write` may not
// reach. The classic edition starts the partition through the
// cylinder/head/sector start of its table entry, so a start beyond cylinder
// 1023, or one that no disk geometry makes agree with the entry's start
// sector, fails at boot. The LBA edition reads the start sector, and the
// CHS start only on a BIOS without the extensions: a start sector of 0, or
// one that disagrees with a CHS start short of cylinder 1023, is worth a
// word.
std::vector<std::string> unreachable_partitions(const std::uint8_t* to_write);

// One sector of the disk into `out` (512 bytes); false when it cannot be read.
using sector_reader = std::function<bool(std::uint64_t lba, std::uint8_t* out)>;

// Each shown entry that the classic edition in `to_write` would not start
// on a BIOS that gives the disk of `disk_sectors` the geometry of
// bios_geometry(): its start address was written for another geometry, so
// the boot reads another sector than the partition's first. The line says
// what the boot would do, which takes a look at that sector through
// `read`. Nothing for the LBA edition, which reads the start sector.
std::vector<std::string> geometry_warnings(const std::uint8_t* to_write, std::uint64_t disk_sectors,
                                           const sector_reader& read);

// Each shown entry of the menu sector `sector` that the boot program drops
// at every boot because of its own record: its partition was recorded with
// a hidden type (0x11-0x1F), which no type it can have but 0x10 matches
// (see entry_at_boot.hpp).
std::vector<std::string> dropped_entries(const std::uint8_t* sector);

// The geometry the partition table of `sector` was written with: one under
// which every CHS field short of cylinder 1023 (start and end) agrees with
// its entry's sectors, the usual ones (255 and 63 first) before the rest;
// 255 heads and 63 sectors a track when no field tells.
struct geometry_guess {
  unsigned heads, sectors;
};
geometry_guess table_geometry(const std::uint8_t* sector);

}  // namespace korvane
