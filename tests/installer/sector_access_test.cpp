// SPDX-License-Identifier: MIT
// Reading, merging and writing sector 0: retries, the merge rules and the
// choice of transfer buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "fake_platform.hpp"
#include "platform.hpp"
#include "sector_access.hpp"

namespace korvane {
namespace {

using testing::machine;

// Two resets are needed: one for the fake machine, one for what the sector module keeps between
// calls, such as its choice of buffer. Without the second, a test could start with the buffer
// picked in the test before it.
class SectorAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_machine();
    reset_sector_access();
  }
  std::vector<std::uint8_t> working() const {
    const std::uint8_t* b = sector_buffer();
    return {b, b + SECTOR_SIZE};
  }
};

// At most three attempts are made, with a reset between two attempts but none after the last,
// hence 3 reads and 2 resets when all fail. A failing reset ends the call at once, even with
// attempts left. An empty reset script means that resets succeed, as the second case relies on.
TEST_F(SectorAccess, RetriesFollowTheScript) {
  struct {
    const char* what;
    std::deque<bool> reads, resets;
    bool ok;
    int attempts, resets_made;
  } const cases[] = {
      {"first attempt succeeds", {true}, {}, true, 1, 0},
      {"fails twice, then succeeds", {false, false, true}, {}, true, 3, 2},
      {"fails three times", {false, false, false}, {}, false, 3, 2},
      {"reset fails after the first attempt", {false}, {false}, false, 1, 1},
      {"reset fails after the second attempt", {false, false}, {true, false}, false, 2, 2},
  };
  std::uint8_t buffer[SECTOR_SIZE];
  for (auto& c : cases) {
    testing::reset_machine();
    machine().read_results = c.reads;
    machine().reset_results = c.resets;
    EXPECT_EQ(c.ok, bios_disk_call(DISK_READ, 0x80, buffer)) << c.what;
    EXPECT_EQ(c.attempts, machine().reads) << c.what;
    EXPECT_EQ(c.resets_made, machine().resets) << c.what;
    for (auto d : machine().drives_seen) EXPECT_EQ(0x80, d) << c.what;
  }
}

// Writing goes through the same three attempts; the counter includes the failed ones, so two
// failures and a success make 3. The read comes first because it prepares the working sector that
// is written.
TEST_F(SectorAccess, WriteRetriesAndReportsFailure) {
  ASSERT_NE(nullptr, read_menu_sector(0x80));
  machine().write_results = {false, false, true};
  EXPECT_EQ(0, write_menu_sector(0x80));
  EXPECT_EQ(3, machine().writes);
  machine().write_results = {false, false, false};
  EXPECT_EQ(-1, write_menu_sector(0x80));
}

// The foreign disk has types that a merge would copy into the template, so the comparison would
// notice a merge done in spite of the failed read.
TEST_F(SectorAccess, FailedReadLeavesTheTemplateAlone) {
  testing::make_foreign_disk({0x0C, 0x83});
  machine().read_results = {false, false, false};
  EXPECT_EQ(nullptr, read_menu_sector(0x80));
  EXPECT_EQ(0, std::memcmp(merged_template(), menu_template_image, SECTOR_SIZE));
}

TEST_F(SectorAccess, InstalledSectorKeepsItsWholeConfigurationArea) {
  std::uint8_t* disk = machine().disk;
  // Neighbouring bytes differ by 7, so a configuration area copied from the wrong offset would not
  // match.
  for (std::size_t i = 0; i < SECTOR_SIZE; ++i) disk[i] = static_cast<std::uint8_t>(i * 7 + 3);
  disk[MAGIC] = 'K';
  disk[MAGIC + 1] = '2';
  // Odd bytes where the template has fixed texts: all kept as on disk.
  disk[HEADER_TAIL + 1] = 0x19;
  disk[ITEM_PREFIX] = '#';
  disk[BOOT_SIGNATURE] = 0x12;
  disk[BOOT_SIGNATURE + 1] = 0x34;
  std::vector<std::uint8_t> before(disk, disk + SECTOR_SIZE);

  // The result points at the magic inside the transfer buffer, not at the start of the sector.
  std::uint8_t* magic = read_menu_sector(0x80);
  ASSERT_NE(nullptr, magic);
  EXPECT_EQ(sector_buffer() + MAGIC, magic);
  auto w = working();
  // The two bytes 'K' and '2' mark the sector as installed: its code is renewed from the template,
  // and its configuration area comes from the disk unchanged.
  EXPECT_EQ(0, std::memcmp(w.data(), menu_template_image, CODE_AREA_SIZE));
  EXPECT_EQ(0, std::memcmp(w.data() + CONFIG_AREA, before.data() + CONFIG_AREA, CONFIG_AREA_SIZE));
  EXPECT_EQ(0, std::memcmp(merged_template(), w.data(), SECTOR_SIZE));
}

// Without the full magic only the bytes from the disk id up to the boot signature are taken over;
// code, settings and signature come from the template. Each menu entry then gets its partition's
// type and a boot drive.
TEST_F(SectorAccess, ForeignRecordGivesUpItsTableAndDiskId) {
  std::uint8_t* disk = machine().disk;
  for (std::size_t i = 0; i < SECTOR_SIZE; ++i) disk[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  disk[MAGIC] = 'K';
  disk[MAGIC + 1] = '3';  // one byte of the magic matching is not enough
  const std::uint8_t flags[] = {0x00, 0x81, 0x80, 0x00};
  const std::uint8_t types[] = {0x0C, 0x00, 0x05, 0x83};
  for (std::size_t i = 0; i < 4; ++i) {
    disk[partition_offset(i) + PART_BOOT_FLAG] = flags[i];
    disk[partition_offset(i) + PART_SYSTEM_TYPE] = types[i];
  }
  std::vector<std::uint8_t> before(disk, disk + SECTOR_SIZE);

  ASSERT_NE(nullptr, read_menu_sector(0x80));
  auto w = working();
  std::vector<std::uint8_t> expected(menu_template_image, menu_template_image + SECTOR_SIZE);
  std::memcpy(expected.data() + DISK_ID, before.data() + DISK_ID, BOOT_SIGNATURE - DISK_ID);
  // A nonzero boot flag is used as the drive number as it stands, so 0x81 stays 0x81. A flag of
  // 0x00 is replaced by the drive that was read, here 0x80.
  const std::uint8_t drives[] = {0x80, 0x81, 0x80, 0x80};
  for (std::size_t i = 0; i < 4; ++i) {
    expected[entry_offset(i) + ENTRY_SAVED_TYPE] = types[i];
    expected[entry_offset(i) + ENTRY_BOOT_DRIVE] = drives[i];
  }
  EXPECT_EQ(expected, w);
}

TEST_F(SectorAccess, AllZeroSectorIsAForeignRecord) {
  std::memset(machine().disk, 0, SECTOR_SIZE);
  ASSERT_NE(nullptr, read_menu_sector(0x80));
  auto w = working();
  EXPECT_EQ(testing::template_bytes(), w);  // saved types 0, drives 0x80, 55 AA
}

TEST_F(SectorAccess, ForeignRecordTakesTheDriveNumberPassedIn) {
  testing::make_foreign_disk({0x06, 0x07});
  machine().disk[partition_offset(1) + PART_BOOT_FLAG] = 0x80;
  // Reading drive 0x81 tells the two sources apart: partition 2 keeps the 0x80 of its own flag,
  // the others take 0x81, the unused fourth one included.
  ASSERT_NE(nullptr, read_menu_sector(0x81));
  const std::uint8_t* w = sector_buffer();
  EXPECT_EQ(0x81, w[entry_offset(0) + ENTRY_BOOT_DRIVE]);
  EXPECT_EQ(0x80, w[entry_offset(1) + ENTRY_BOOT_DRIVE]);
  EXPECT_EQ(0x81, w[entry_offset(3) + ENTRY_BOOT_DRIVE]);
}

// A paragraph is 16 bytes and a page 64 KB, or 0x1000 paragraphs, so the limit of 8 KB lies at
// paragraph 0x200.
TEST(BufferChoice, SecondBufferOnlyInTheFirstEightKilobytesOfAPage) {
  struct {
    unsigned paragraph;
    int buffer;
  } const cases[] = {{0x000, 1}, {0x001, 1}, {0x1FF, 1}, {0x200, 0}, {0xE00, 0}, {0xFFF, 0}};
  for (auto c : cases) EXPECT_EQ(c.buffer, choose_buffer(c.paragraph)) << std::hex << c.paragraph;
}

TEST(BufferChoice, EitherChoiceStaysInsideOnePage) {
  // The second buffer starts at paragraph P; the first 0x20 paragraphs
  // before it. A buffer spans 0x20 paragraphs.
  for (unsigned p = 0; p < 0x1000; ++p) {
    // The mask wraps a start before the page into the end of the previous one. With p = 0x10 the
    // first buffer would start at 0xFF0 and end at 0x1010, across the boundary; the second runs
    // from 0x010 to 0x030.
    unsigned start = choose_buffer(p) ? p : (p - 0x20) & 0xFFF;
    EXPECT_LE(start + 0x20, 0x1000u) << std::hex << p;
  }
}

// Asking for the slot byte before the read already settles the buffer. The read must not change
// that choice, or the pointer handed out earlier would refer to the wrong buffer.
TEST_F(SectorAccess, BufferIsTheSameBeforeAndAfterTheRead) {
  std::uint8_t* before = default_slot_byte();
  EXPECT_EQ(sector_buffer() + DEFAULT_SLOT, before);
  ASSERT_NE(nullptr, read_menu_sector(0x80));
  EXPECT_EQ(before, default_slot_byte());
  EXPECT_TRUE(sector_buffer() == transfer_buffer(0) || sector_buffer() == transfer_buffer(1));
}

TEST_F(SectorAccess, TheBufferFollowsThePlatformsPlaceOfTheSecondOne) {
  // The platform is asked about the second buffer only; its answer picks
  // the buffer that every transfer of the run then uses.
  for (auto [paragraph, which] : {std::pair{0x1FFu, 1}, {0x200u, 0}}) {
    testing::reset_machine();
    reset_sector_access();
    // Has to be set after both resets and before the first read, because the choice made then
    // holds for the rest of the run.
    machine().paragraph_in_page = paragraph;
    ASSERT_NE(nullptr, read_menu_sector(0x80));
    ASSERT_EQ(0, write_menu_sector(0x80));
    EXPECT_EQ(transfer_buffer(which), sector_buffer()) << std::hex << paragraph;
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(machine().paragraphs_asked.empty());
    for (const std::uint8_t* asked : machine().paragraphs_asked) EXPECT_EQ(transfer_buffer(1), asked);
  }
}

TEST_F(SectorAccess, WriteSendsTheWorkingSectorAsItIsNow) {
  testing::make_foreign_disk({0x0C});
  ASSERT_NE(nullptr, read_menu_sector(0x80));
  *default_slot_byte() = '1';
  ASSERT_EQ(0, write_menu_sector(0x80));
  EXPECT_EQ(0, std::memcmp(machine().disk, sector_buffer(), SECTOR_SIZE));
  // The comparison above would hold even if the edit had missed the buffer; this shows that the
  // '1' itself reached the disk.
  EXPECT_EQ('1', machine().disk[DEFAULT_SLOT]);
}

}  // namespace
}  // namespace korvane
