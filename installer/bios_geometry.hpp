// SPDX-License-Identifier: MIT
// The geometry a BIOS gives a hard disk for the cylinder/head/sector
// functions of int 13h, from the disk's size alone. Both the installer's
// warnings and the preview's BIOS take it, so that what the installer
// warns about is what the preview shows.
#pragma once

#include <cstdint>

namespace korvane {

struct chs_geometry {
  std::uint32_t cylinders;  // the BIOS refuses an address at or beyond this one
  unsigned heads;
  unsigned sectors;         // a track, counted from 1
};

// An ATA disk reports 16 heads and 63 sectors a track, with as many
// cylinders as fit. While those are at most 1024 the BIOS hands them on
// untranslated; a larger disk gets LBA-assisted translation, heads doubled
// by size (16, 32, 64, 128, then 255) to keep the cylinders within 1024,
// and at most 1024 cylinders of 255 heads beyond 8 GB. So a 200 MiB disk
// has 16 heads, and 255 only from about 4 GB on, whatever a partitioning
// tool assumed when it wrote the table.
constexpr chs_geometry bios_geometry(std::uint64_t disk_sectors) {
  constexpr std::uint64_t DRIVE_TRACK = 16ull * 63;
  constexpr std::uint64_t MOST_CYLINDERS = 1024;
  std::uint64_t cylinders = disk_sectors / DRIVE_TRACK;
  if (cylinders <= MOST_CYLINDERS) {
    // A drive reports two cylinders at least, however small it is.
    return {static_cast<std::uint32_t>(cylinders < 2 ? 2 : cylinders), 16, 63};
  }
  if (disk_sectors > 63ull * 255 * MOST_CYLINDERS) return {1024, 255, 63};
  const std::uint64_t tracks = disk_sectors / 63;
  const std::uint64_t wanted = tracks / MOST_CYLINDERS;
  unsigned heads = wanted > 128 ? 255 : wanted > 64 ? 128 : wanted > 32 ? 64 : wanted > 16 ? 32 : 16;
  cylinders = tracks / heads;
  return {static_cast<std::uint32_t>(cylinders > MOST_CYLINDERS ? MOST_CYLINDERS : cylinders), heads, 63};
}

// The sector that a CHS read of `cylinder`, `head`, `sector` (from 1)
// reaches under `g`, into *lba; false when the BIOS refuses the address.
constexpr bool chs_to_lba(const chs_geometry& g, unsigned cylinder, unsigned head, unsigned sector,
                          std::uint64_t* lba) {
  if (sector == 0 || sector > g.sectors || head >= g.heads || cylinder >= g.cylinders) return false;
  *lba = (std::uint64_t{cylinder} * g.heads + head) * g.sectors + sector - 1;
  return true;
}

}  // namespace korvane
