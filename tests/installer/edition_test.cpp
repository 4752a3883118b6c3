// SPDX-License-Identifier: MIT
// Which edition of the boot program a run writes: the one installed unless
// the platform asks for another, the classic one on a foreign record; what
// the report and the Y2K options say about the LBA edition.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver.hpp"
#include "expected_texts.hpp"
#include "fake_platform.hpp"
#include "menu_sector.hpp"
#include "sector_access.hpp"

namespace korvane {
namespace {

using testing::machine;
using testing::run;

// Prepares sector 0 as a foreign record or as a menu sector of one edition, runs the installer
// with an edition choice, and tells which edition is on the disk by comparing its code area with
// the two template images. A table covers the combinations of disk, choice and options. Separate
// tests cover the report's extra line, the warning for year options, and installed_edition called
// directly on a buffer. make_disk resets the fake machine, so output needed later must be copied
// before the next call.
const std::string& LBA_LINE = testing::expected_text("lba_edition_line");
const std::string& Y2K_WARNING = testing::expected_text("lba_y2k_warning");

enum class disk_kind { foreign, classic, lba };

// Sector 0 before the run: a foreign record, or a menu sector of either
// edition with partition 1 shown.
void make_disk(disk_kind kind) {
  testing::reset_machine();
  // Done for each kind, since the menu sectors below take over this partition table.
  testing::make_foreign_disk({0x0C, 0x83, 0x07, 0x00});
  if (kind == disk_kind::foreign) return;
  // Holds everything from DISK_ID to the end of the sector. The template copy overwrites the full
  // sector, so without this the partition types just set would be lost.
  std::uint8_t table[SECTOR_SIZE - DISK_ID];
  std::memcpy(table, machine().disk + DISK_ID, sizeof table);
  std::memcpy(machine().disk, kind == disk_kind::lba ? menu_template_lba_image : menu_template_image, SECTOR_SIZE);
  std::memcpy(machine().disk + DISK_ID, table, sizeof table);
  // Matches the first type in the table above, so partition 1's saved type agrees with it.
  machine().disk[entry_offset(0) + ENTRY_SAVED_TYPE] = 0x0C;
  set_order_word(machine().disk, 0, order_word(1, true));
}

bool code_area_is(const std::uint8_t* image) {
  // Only the code area is compared, so options that change the configuration do not affect the
  // answer.
  return std::memcmp(machine().disk + CODE_AREA, image + CODE_AREA, CODE_AREA_SIZE) == 0;
}

struct edition_case {
  const char* what;
  disk_kind before;
  edition_choice choice;
  std::vector<std::string> args;
  bool written;
  bool lba_after;  // the code area on disk afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the description for a failing case
// instead of the struct's raw bytes.
void PrintTo(const edition_case& c, std::ostream* os) { *os << c.what; }

class Edition : public ::testing::TestWithParam<edition_case> {};

TEST_P(Edition, IsKeptUnlessAnotherIsChosen) {
  const edition_case& c = GetParam();
  make_disk(c.before);
  // Copied before the run because a write lands in the same array.
  const std::vector<std::uint8_t> before(machine().disk, machine().disk + SECTOR_SIZE);
  run_extras extras;
  extras.edition = c.choice;
  EXPECT_EQ(0, run(c.args, extras));
  EXPECT_EQ(c.written ? 1 : 0, machine().writes);
  EXPECT_TRUE(code_area_is(c.lba_after ? menu_template_lba_image : menu_template_image));
  // The configuration area is the disk's (or the template's, taking over a
  // foreign record's table), whatever the edition.
  if (c.before != disk_kind::foreign && c.args.empty()) {
    EXPECT_TRUE(std::equal(before.begin() + CONFIG_AREA, before.end(), machine().disk + CONFIG_AREA));
  }
  // Comparing two truth values also demands that the line be absent otherwise. Choosing the LBA
  // edition where it is already installed writes nothing and prints no report, so the line must be
  // missing even though that edition is on the disk.
  EXPECT_EQ(c.lba_after && c.written, machine().out.find(LBA_LINE) != std::string::npos) << machine().out;
  EXPECT_EQ("", machine().err);
}

// The rows with empty arguments show that a chosen edition is reason enough to write, unless the
// disk already has it.
INSTANTIATE_TEST_SUITE_P(
    Table, Edition,
    ::testing::Values(
        edition_case{"a foreign record gets the classic edition", disk_kind::foreign,
                     edition_choice::keep_installed, {"/1:DOS"}, true, false},
        edition_case{"the classic edition stays", disk_kind::classic, edition_choice::keep_installed, {"/t:5"},
                     true, false},
        edition_case{"the LBA edition stays", disk_kind::lba, edition_choice::keep_installed, {"/t:5"}, true,
                     true},
        edition_case{"choosing LBA on a foreign record", disk_kind::foreign, edition_choice::lba, {"/1:DOS"},
                     true, true},
        edition_case{"choosing LBA, no options: written", disk_kind::classic, edition_choice::lba, {}, true,
                     true},
        edition_case{"choosing classic, no options: written", disk_kind::lba, edition_choice::classic, {},
                     true, false},
        edition_case{"choosing the edition installed, no options: nothing to write", disk_kind::lba,
                     edition_choice::lba, {}, false, true}));

TEST(Edition, TheReportNamesTheLbaEditionInOneLineAndOnlyIt) {
  make_disk(disk_kind::classic);
  ASSERT_EQ(0, run({}));
  // A copy, since the next make_disk clears the captured output.
  const std::string classic_report = machine().out;
  make_disk(disk_kind::lba);
  ASSERT_EQ(0, run({}));
  std::string lba_report = machine().out;
  std::size_t at = lba_report.find(LBA_LINE);
  // erase would throw if given npos, so a missing line has to stop the test here.
  ASSERT_NE(std::string::npos, at) << lba_report;
  EXPECT_EQ(classic_report, lba_report.erase(at, LBA_LINE.size()));
}

TEST(Edition, YearOptionsAreStoredWithAWarningOnTheLbaEdition) {
  const char* options[] = {"/y", "/y:2042", "/y-"};
  for (disk_kind kind : {disk_kind::classic, disk_kind::lba}) {
    for (const char* option : options) {
      make_disk(kind);
      ASSERT_EQ(0, run({option})) << option;
      bool off = std::string(option) == "/y-";
      // The year's last two digits are stored as hexadecimal digits: "/y:2042" gives 0x42. For
      // plain "/y", option[2] is the terminating zero, which selects 0x26.
      EXPECT_EQ(off ? Y2K_OFF : (option[2] == ':' ? 0x42 : 0x26), machine().disk[Y2K_YEAR]) << option;
      bool warned = kind == disk_kind::lba && !off;
      // The warning does not block the option: the year is stored and the exit code is 0 on both
      // editions.
      EXPECT_EQ(warned ? Y2K_WARNING : "", machine().err) << option;
    }
  }
}

TEST(Edition, RecognisedByTheWholeCodeArea) {
  std::vector<std::uint8_t> s(menu_template_lba_image, menu_template_lba_image + SECTOR_SIZE);
  EXPECT_EQ(menu_edition::lba, installed_edition(s.data()));
  // Flipping one bit changes the byte whatever its value. A single difference at the far end is
  // enough for the answer to fall back to classic.
  s[CODE_AREA_SIZE - 1] ^= 1;  // the last byte of the code area
  EXPECT_EQ(menu_edition::classic, installed_edition(s.data()));
  EXPECT_EQ(menu_edition::classic, installed_edition(menu_template_image));
}

}  // namespace
}  // namespace korvane
