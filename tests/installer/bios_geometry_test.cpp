// SPDX-License-Identifier: MIT
// The geometry a BIOS gives a disk by its size, and the sector a CHS read
// reaches under it.
#include <gtest/gtest.h>

#include <cstdint>

#include "bios_geometry.hpp"

namespace korvane {
namespace {

// The rows with a size in MiB are what int 13h AH=08h answers under QEMU
// with SeaBIOS (LBA translation) for an image of that size.
TEST(BiosGeometry, SixteenHeadsUntranslatedThenHeadsByTheSize) {
  constexpr std::uint64_t MIB = 2048;
  const struct {
    const char* what;
    std::uint64_t sectors;
    std::uint32_t cylinders;
    unsigned heads;
  } cases[] = {
      {"200 MiB: int 13h 08h answers DH=0Fh", 200 * MIB, 406, 16},
      {"1024 cylinders of 16 heads, untranslated", 1024ull * 1008, 1024, 16},
      {"one cylinder more: translated, still 16 heads", 1025ull * 1008, 1024, 16},
      {"1 GiB: 32 heads, the cylinders cut to 1024", 1024 * MIB, 1024, 32},
      {"2 GiB", 2048 * MIB, 520, 128},
      {"3000 MiB", 3000 * MIB, 761, 128},
      {"4 GiB: DH=FEh", 4096 * MIB, 522, 255},
      {"8000 MiB", 8000 * MIB, 1019, 255},
      {"past 1024 cylinders of 255 heads", 63ull * 255 * 1024 + 1, 1024, 255},
      {"2 TiB", 1ull << 32, 1024, 255},
      {"smaller than a cylinder", 100, 2, 16},
  };
  for (const auto& c : cases) {
    const chs_geometry g = bios_geometry(c.sectors);
    EXPECT_EQ(c.cylinders, g.cylinders) << c.what;
    EXPECT_EQ(c.heads, g.heads) << c.what;
    EXPECT_EQ(63u, g.sectors) << c.what;
  }
}

TEST(BiosGeometry, ACylinderHeadSectorReadOutsideTheGeometryIsRefused) {
  const chs_geometry g = bios_geometry(409600);  // 406 cylinders, 16 heads
  std::uint64_t lba = 0;
  ASSERT_TRUE(chs_to_lba(g, 2, 0, 33, &lba));
  EXPECT_EQ(2048u, lba);
  ASSERT_TRUE(chs_to_lba(g, 405, 15, 63, &lba));
  EXPECT_EQ(409247u, lba);
  EXPECT_FALSE(chs_to_lba(g, 0, 32, 33, &lba)) << "sfdisk's head 32 on a 16-head BIOS";
  EXPECT_FALSE(chs_to_lba(g, 406, 0, 1, &lba)) << "the cylinder after the last";
  EXPECT_FALSE(chs_to_lba(g, 0, 0, 0, &lba)) << "sector 0";
  EXPECT_FALSE(chs_to_lba(g, 0, 0, 64, &lba)) << "sector 64";
}

}  // namespace
}  // namespace korvane
