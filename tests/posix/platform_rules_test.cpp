// SPDX-License-Identifier: MIT
// The Linux platform's rules in-process: how the command line is sorted and
// refused, which options earn a warning, which shown entries the boot
// program cannot reach, and the record checks of the guards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "backup.hpp"
#include "command_line.hpp"
#include "disk.hpp"
#include "guards.hpp"
#include "menu_sector.hpp"
#include "platform.hpp"
#include "posix_run.hpp"
#include "runs.hpp"
#include "sector_access.hpp"
#include "seam.hpp"
#include "warnings.hpp"

namespace korvane {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A menu sector of ours with partition 1 (FAT32 at sector 2048, 255 heads
// and 63 sectors) shown at menu position 1 and chosen as the default.
std::vector<std::uint8_t> installed_sector() {
  std::vector<std::uint8_t> s(menu_template_image, menu_template_image + SECTOR_SIZE);
  set_order_word(s.data(), 0, order_word(1, true));
  s[DEFAULT_SLOT] = '1';
  std::uint8_t* part = s.data() + partition_offset(0);
  part[PART_SYSTEM_TYPE] = 0x0C;
  s[entry_offset(0) + ENTRY_SAVED_TYPE] = 0x0C;
  part[PART_START_HEAD] = 32;
  part[PART_START_CYL_SECTOR] = 33;
  part[PART_START_CYL_SECTOR + 1] = 0;
  set_le32(part + PART_START_LBA, 2048);
  return s;
}

TEST(CommandLine, SortsThePlatformsOptionsFromTheInstallers) {
  std::vector<std::string> args = {"korvane", "/1:A", "--force", "-/2:B", "--disk", "a.img", "/t:5"};
  std::vector<char*> argv(args.size());
  std::transform(args.begin(), args.end(), argv.begin(), [](std::string& a) { return a.data(); });
  command_line line = parse_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ("", line.refusal);
  EXPECT_STREQ("a.img", line.value("--disk"));
  EXPECT_TRUE(line.has("--force"));
  EXPECT_FALSE(line.has("--help"));
  ASSERT_EQ(4u, line.installer_args.size());
  EXPECT_STREQ("korvane", line.installer_args[0]);
  EXPECT_STREQ("/1:A", line.installer_args[1]);
  EXPECT_STREQ("-/2:B", line.installer_args[2]);
  EXPECT_STREQ("/t:5", line.installer_args[3]);
}

TEST(CommandLine, KeepsTheInstallersFormsAndRefusesLookAlikes) {
  char file_template[] = "/tmp/korvane-rules-XXXXXX";
  int fd = ::mkstemp(file_template);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string file = file_template;
  const struct {
    std::string arg;
    std::string refusal;  // empty: handed to the installer
  } cases[] = {
      // two prefix characters and one key: the installer's own
      {"--t:5", ""}, {"--y", ""}, {"--y2k", ""}, {"--1:DOS", ""}, {"-/1:A", ""}, {"//h", ""},
      {"--", ""}, {"-", ""}, {"/", ""}, {"/tmp", ""},  // a directory is no disk
      {"-disk=x.img", ""},
      // long options that are not the platform's
      {"--yes", "korvane: unknown option --yes (see korvane --help)"},
      {"--hide", "korvane: unknown option --hide (see korvane --help)"},
      {"--timeout=5", "korvane: unknown option --timeout (see korvane --help)"},
      {"--t=5", "korvane: unknown option --t (see korvane --help)"},
      {"--Disk=a.img", "korvane: unknown option --Disk (see korvane --help)"},
      {"--versions", "korvane: unknown option --versions (see korvane --help)"},
      // disks where an option belongs
      {"/dev/sdb", "korvane: /dev/sdb: a disk is named with --disk=PATH"},
      {"/dev/no-such-disk", "korvane: /dev/no-such-disk: a disk is named with --disk=PATH"},
      {file, "korvane: " + file + ": a disk is named with --disk=PATH"},
      // the platform's options with a wrong value
      {"--force=1", "korvane: --force takes no value"},
      {"--disk=", "korvane: --disk needs a PATH: --disk=PATH"},
  };
  for (const auto& c : cases) {
    std::string name = "korvane";
    std::string disk = "--disk=a.img";
    std::string arg = c.arg;
    char* argv[] = {name.data(), disk.data(), arg.data()};
    command_line line = parse_command_line(3, argv);
    EXPECT_EQ(c.refusal, line.refusal) << c.arg;
    if (c.refusal.empty()) {
      ASSERT_EQ(2u, line.installer_args.size()) << c.arg;
      EXPECT_EQ(c.arg, line.installer_args[1]);
    }
  }
  std::remove(file.c_str());
}

// Only --disk takes a separate value, and never an option for one: a
// forgotten value must not turn the next option into a file name.
TEST(CommandLine, ValuesAreJoinedAndNeverSwallowAnOption) {
  const struct {
    std::vector<std::string> args;
    std::string refusal;  // empty: accepted
    const char* disk;     // --disk's value when accepted
  } cases[] = {
      {{"--disk", "a.img", "/1:A"}, "", "a.img"},
      {{"--disk", "/dev/sdb"}, "", "/dev/sdb"},
      {{"--disk", "/tmp"}, "", "/tmp"},  // an existing path, whatever it is, is a path
      {{"--disk", "--force", "/1:A"}, "korvane: --disk needs a PATH: --disk=PATH", nullptr},
      {{"--disk", "-V"}, "korvane: --disk needs a PATH: --disk=PATH", nullptr},
      {{"--disk", "/t:5"}, "korvane: --disk needs a PATH: --disk=PATH", nullptr},
      {{"--disk", "/1:DOS"}, "korvane: --disk needs a PATH: --disk=PATH", nullptr},
      {{"--disk", "/h"}, "korvane: --disk needs a PATH: --disk=PATH", nullptr},
      {{"--disk", "/disk.img"}, "", "/disk.img"},  // a path, though there is none: its read will say so
      {{"/1:A", "--disk"}, "korvane: --disk needs a PATH: --disk=PATH", nullptr},
      {{"--disk=a.img", "--backup", "--dry-run", "/1:A"},
       "korvane: --backup takes its value after \"=\": --backup=FILE", nullptr},
      {{"--disk=a.img", "--backup", "/t:5"}, "korvane: --backup takes its value after \"=\": --backup=FILE",
       nullptr},
      {{"--disk=a.img", "--restore", "/1:A"}, "korvane: --restore takes its value after \"=\": --restore=FILE",
       nullptr},
      {{"--disk=a.img", "--restore-all", "x.bin"},
       "korvane: --restore-all takes its value after \"=\": --restore-all=FILE", nullptr},
      {{"--disk=a.img", "--edition", "lba"},
       "korvane: --edition takes its value after \"=\": --edition=lba|classic", nullptr},
      {{"--disk=a.img", "--edition="}, "korvane: --edition needs one of lba|classic: --edition=lba|classic",
       nullptr},
      {{"--disk=a.img", "--backup=x", "--backup=y"}, "korvane: --backup is given twice", nullptr},
      // a flag may be repeated, to the same effect
      {{"--disk=a.img", "--force", "--force", "--rescan", "--rescan", "--dry-run", "--dry-run"}, "", "a.img"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"korvane"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv(args.size());
    std::transform(args.begin(), args.end(), argv.begin(), [](std::string& a) { return a.data(); });
    command_line line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.refusal, line.refusal) << c.args[0] << " " << c.args[1];
    if (c.disk != nullptr) {
      EXPECT_STREQ(c.disk, line.value("--disk")) << c.args[1];
    }
  }
}

TEST(CommandLine, EveryPlatformOptionHasAHelpLine) {
  for (const auto& option : platform_options) {
    EXPECT_EQ(0, std::strncmp(option.name, "--", 2)) << option.name;
    EXPECT_NE(nullptr, option.help) << option.name;
    EXPECT_GT(std::strlen(option.help), 0u) << option.name;
  }
}

// The option warnings of a dry run of the installer's `args` on a disk
// that holds installed_sector(): what the core told its options did, in
// words. The run's own lines are not looked at.
std::vector<std::string> warnings_of_options(const std::vector<const char*>& args) {
  char path[] = "/tmp/korvane-rules-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return {"no image"};
  const auto sector = installed_sector();
  const bool written = ::write(fd, sector.data(), sector.size()) == static_cast<ssize_t>(sector.size());
  ::close(fd);
  run_plan plan;
  plan.kind = run_kind::edit;
  plan.disk_path = path;
  plan.dry_run = true;
  plan.edits = true;
  std::string name = "korvane";
  plan.installer_args.push_back(name.data());
  // The core reads its arguments and leaves them as they are.
  for (const char* a : args) plan.installer_args.push_back(const_cast<char*>(a));
  posix_run run(std::move(plan));
  run.out.hold_stdout();
  std::fflush(stderr);
  int saved_err = ::dup(2);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  set_current_run(&run);
  if (written) perform_run(run);
  set_current_run(nullptr);
  ::dup2(saved_err, 2);
  ::close(saved_err);
  ::close(null);
  ::unlink(path);
  return option_warnings(run.record.option_outcomes);
}

TEST(OptionWarnings, NameWhatTheRulesDropOrStoreOutOfRange) {
  const struct {
    std::vector<const char*> args;
    std::string lines;
  } cases[] = {
      // taken whole: nothing to say
      {{"/1:ABCDEFGHIJ", "/2-134", "/3-", "/o:1432", "/d:1", "/d-", "/t:5", "/t:3599.5", "/t:0",
        "/y", "/y:2005", "/y-", "/h", "-?"},
       ""},
      // the first argument may have two prefixes, a later one has one
      {{"--t5"}, "korvane: warning: \"--t5\" is ignored: expected /t:seconds\n"},
      {{"/1:A", "-/t5"}, ""},  // an unknown option: the run writes nothing
      {{"/o12"}, "korvane: warning: \"/o12\" is ignored: expected /o:nnnn\n"},
      {{"/o:12345"},
       "korvane: warning: \"/o:12345\" is read as \"/o:1234\": expected /o:nnnn, at most four digits 1 to "
       "4\n"},
      {{"/o:1213"}, "korvane: warning: \"/o:1213\" lists partition 1 more than once\n"},
      {{"/2-13x4"}, "korvane: warning: \"/2-13x4\" is read as \"/2-13\": expected /#-nnnn with digits 1 to 4\n"},
      {{"/d:1x"}, "korvane: warning: \"/d:1x\" is read as \"/d:1\": expected /d:n (n 1 to 4) or /d-\n"},
      {{"/d:"}, "korvane: warning: \"/d:\" is ignored: expected /d:n (n 1 to 4) or /d-\n"},
      // the timeout: 65535 ticks are the most, one tick the least
      {{"/t:abc"},
       "korvane: warning: \"/t:abc\" has no number and is read as \"/t:0\", no timeout: expected /t:seconds, from "
       "0 to 3599.5\n"},
      {{"/t:"},
       "korvane: warning: \"/t:\" has no number and is read as \"/t:0\", no timeout: expected /t:seconds, from 0 "
       "to 3599.5\n"},
      {{"/t:5s"}, "korvane: warning: \"/t:5s\" is read as \"/t:5\": expected /t:seconds, from 0 to 3599.5\n"},
      {{"/t:-1"},
       "korvane: warning: \"/t:-1\" stores 65518 ticks (3598.6 seconds): expected /t:seconds, from 0 to 3599.5\n"},
      {{"/t:3599.59"}, ""},  // 65535 ticks
      {{"/t:3599.6"},
       "korvane: warning: \"/t:3599.6\" stores 0 ticks: no timeout: expected /t:seconds, from 0 to 3599.5\n"},
      {{"/t:3599.99"},
       "korvane: warning: \"/t:3599.99\" stores 7 ticks (0.4 seconds): expected /t:seconds, from 0 to 3599.5\n"},
      {{"/t:0.05"},
       "korvane: warning: \"/t:0.05\" stores 0 ticks: no timeout: expected /t:seconds, from 0 to 3599.5\n"},
      {{"/t:0.055"}, ""},  // one tick
      {{"/t:-0"}, ""},
      {{"/t:-1e400"}, ""},  // the installer stops: a floating-point error
      {{"/y:99999"}, "korvane: warning: \"/y:99999\" stores nothing: expected /y:year, a year from 2000 to 2099\n"},
      {{"/y:2005x"}, "korvane: warning: \"/y:2005x\" is read as \"/y:2005\": expected /y:year\n"},
      {{"/y-x"}, "korvane: warning: \"/y-x\" is read as \"/y-\": expected /y-\n"},
      {{"/yx"}, "korvane: warning: \"/yx\" is read as \"/y\": expected /y, /y:year or /y-\n"},
      // a path not there yet is the help key with text; a name may hold a "/"
      {{"/home/u/x.img", "-?a.img", "/help", "/1:a/b"},
       "korvane: warning: \"/home/u/x.img\" is read as \"/h\": a disk is named with --disk=PATH\n"
       "korvane: warning: \"-?a.img\" is read as \"-?\": a disk is named with --disk=PATH\n"},
      // the last /d form decides; position 2 shows nothing here
      {{"/d:2"}, "korvane: warning: \"/d:2\" leaves no default: menu position 2 shows no entry\n"},
      {{"/d:2", "/d:1"}, ""},
      {{"/d:2", "/d-"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.lines, joined(warnings_of_options(c.args))) << c.args[0];
  }
}

TEST(UnreachablePartitions, ShownEntriesWhoseStartTheBootProgramCannotUse) {
  const struct {
    const char* what;
    bool lba_edition;
    std::uint8_t head, cyl_sector, cylinder_low;
    std::uint32_t lba;
    std::uint8_t type;
    bool shown;
    const char* line;
  } cases[] = {
      {"255 heads, 63 sectors", false, 32, 33, 0, 2048, 0x0C, true, nullptr},
      {"16 heads, 63 sectors", false, 0, 33, 2, 2048, 0x0C, true, nullptr},
      {"at cylinder 1023 itself", false, 0, 0xC1, 0xFF, 1023u * 255 * 63, 0x83, true, nullptr},
      {"beyond cylinder 1023", false, 254, 0xFF, 0xFF, 20971520, 0x83, true,
       "korvane: warning: partition 2 starts beyond cylinder 1023 (sector 20971520): the classic edition "
       "cannot start it; --edition=lba can"},
      {"no CHS start at all", false, 0, 0, 0, 2048, 0x83, true,
       "korvane: warning: partition 2: its start cylinder 0, head 0, sector 0 does not match its start "
       "sector 2048: the menu may not start it"},
      {"CHS behind the start sector", false, 0, 1, 5, 2048, 0x83, true,
       "korvane: warning: partition 2: its start cylinder 5, head 0, sector 1 does not match its start "
       "sector 2048: the menu may not start it"},
      {"not shown", false, 0, 0, 0, 2048, 0x83, false, nullptr},
      {"an empty partition, warned about already", false, 0, 0, 0, 0, 0x00, true, nullptr},
      {"LBA edition: beyond cylinder 1023", true, 254, 0xFF, 0xFF, 20971520, 0x83, true, nullptr},
      {"LBA edition: CHS and start sector agree", true, 32, 33, 0, 2048, 0x0C, true, nullptr},
      {"LBA edition: start sector 0", true, 32, 33, 0, 0, 0x0C, true,
       "korvane: warning: partition 2 has start sector 0 in its entry: the LBA edition would read sector 0 "
       "and start the menu again"},
      {"LBA edition: CHS behind the start sector", true, 0, 1, 5, 2048, 0x83, true,
       "korvane: warning: partition 2: its start cylinder 5, head 0, sector 1 does not match its start "
       "sector 2048: the LBA edition reads the start sector, and on a BIOS without int 13h extensions the "
       "other"},
      {"LBA edition: not shown", true, 0, 0, 0, 0, 0x83, false, nullptr},
  };
  for (const auto& c : cases) {
    auto sector = installed_sector();
    if (c.lba_edition) std::copy_n(menu_template_lba_image, CODE_AREA_SIZE, sector.begin());
    set_order_word(sector.data(), 1, order_word(2, c.shown));
    std::uint8_t* part = sector.data() + partition_offset(1);
    part[PART_START_HEAD] = c.head;
    part[PART_START_CYL_SECTOR] = c.cyl_sector;
    part[PART_START_CYL_SECTOR + 1] = c.cylinder_low;
    part[PART_SYSTEM_TYPE] = c.type;
    set_le32(part + PART_START_LBA, c.lba);
    std::string expected = c.line != nullptr ? std::string(c.line) + "\n" : "";
    EXPECT_EQ(expected, joined(unreachable_partitions(sector.data()))) << c.what;
  }
}

// The geometry the table's CHS fields were written with, starts and ends
// alike: the one a geometry warning names as the table's.
TEST(TableGeometry, TheOneTheCylinderHeadSectorFieldsWereWrittenWith) {
  struct part {
    std::uint32_t start, count;
    unsigned heads, sectors;  // the geometry its CHS fields are written in; 0: at cylinder 1023
  };
  auto field = [](std::uint8_t* f, std::uint64_t lba, unsigned heads, unsigned sectors) {
    std::uint64_t cyl = heads == 0 ? 1023 : lba / (std::uint64_t{heads} * sectors);
    f[0] = static_cast<std::uint8_t>(heads == 0 ? 254 : lba / sectors % heads);
    f[1] = static_cast<std::uint8_t>((heads == 0 ? 63 : lba % sectors + 1) | ((cyl >> 2) & 0xC0));
    f[2] = static_cast<std::uint8_t>(cyl);
  };
  const struct {
    const char* what;
    std::vector<part> parts;
    unsigned heads, sectors;
  } cases[] = {
      {"sfdisk's 255/63", {{2048, 131072, 255, 63}, {133120, 65536, 255, 63}}, 255, 63},
      {"16 heads", {{2048, 8192, 16, 63}, {10240, 8192, 16, 63}}, 16, 63},
      {"64/32, as some tools write small disks", {{32, 40928, 64, 32}}, 64, 32},
      {"an odd geometry nothing usual fits", {{63, 70000, 7, 63}, {70500, 3000, 7, 63}}, 7, 63},
      {"all beyond cylinder 1023: no field tells", {{20971520, 2048, 0, 0}}, 255, 63},
      {"an empty table", {}, 255, 63},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> s(SECTOR_SIZE, 0);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      std::uint8_t* e = s.data() + partition_offset(i);
      const part& p = c.parts[i];
      e[PART_SYSTEM_TYPE] = 0x83;
      set_le32(e + PART_START_LBA, p.start);
      set_le32(e + PART_SECTOR_COUNT, p.count);
      field(e + PART_START_HEAD, p.start, p.heads, p.sectors);
      field(e + PART_END_CHS, std::uint64_t{p.start} + p.count - 1, p.heads, p.sectors);
    }
    geometry_guess g = table_geometry(s.data());
    EXPECT_EQ(c.heads, g.heads) << c.what;
    EXPECT_EQ(c.sectors, g.sectors) << c.what;
  }
}

// On a BIOS whose geometry for the disk's size is not the table's, the
// classic edition reads another sector than the partition's first: it
// fails, finds no signature there, or starts it.
TEST(GeometryWarnings, WhatTheClassicEditionReadsByTheBiosGeometry) {
  constexpr std::uint64_t MIB_200 = 409600, GIB_4 = 8388608;
  const struct {
    const char* what;
    std::uint64_t disk_sectors;
    std::uint8_t head, cyl_sector, cylinder_low;
    std::uint32_t lba;
    bool lba_edition;
    int signed_sector;  // the sector that carries 55 AA besides the partition's own; -1 none
    const char* line;
  } cases[] = {
      {"255 heads on 200 MiB: head 32 is refused", MIB_200, 32, 33, 0, 2048, false, -1,
       "korvane: warning: partition 1: its start cylinder 0, head 32, sector 33 assumes 255 heads and 63 "
       "sectors a track; a BIOS gives this disk (409600 sectors) 16 heads and 63 sectors a track, so the "
       "classic edition would stop at \"Rd\"; the LBA edition (--edition=lba) reads by the start sector"},
      {"255 heads on 4 GiB: the BIOS agrees", GIB_4, 32, 33, 0, 2048, false, -1, nullptr},
      {"16 heads on 200 MiB: the BIOS agrees", MIB_200, 0, 33, 2, 2048, false, -1, nullptr},
      {"cylinder 1 of 255 heads read as cylinder 1 of 16, no signature there", MIB_200, 0, 1, 1, 16065, false,
       -1,
       "korvane: warning: partition 1: its start cylinder 1, head 0, sector 1 assumes 255 heads and 63 sectors "
       "a track; a BIOS gives this disk (409600 sectors) 16 heads and 63 sectors a track, so the classic "
       "edition would read sector 1008, which has no boot signature, and stop at \"!x\"; the LBA edition "
       "(--edition=lba) reads by the start sector"},
      {"the same, a signed sector there", MIB_200, 0, 1, 1, 16065, false, 1008,
       "korvane: warning: partition 1: its start cylinder 1, head 0, sector 1 assumes 255 heads and 63 sectors "
       "a track; a BIOS gives this disk (409600 sectors) 16 heads and 63 sectors a track, so the classic "
       "edition would start sector 1008, not the partition's first (16065); the LBA edition (--edition=lba) "
       "reads by the start sector"},
      {"the LBA edition reads the start sector", MIB_200, 32, 33, 0, 2048, true, -1, nullptr},
      {"beyond cylinder 1023: its own warning", MIB_200, 254, 0xFF, 0xFF, 20971520, false, -1, nullptr},
      {"no geometry explains it: its own warning", MIB_200, 0, 1, 5, 2048, false, -1, nullptr},
  };
  for (const auto& c : cases) {
    auto sector = installed_sector();
    if (c.lba_edition) std::copy_n(menu_template_lba_image, CODE_AREA_SIZE, sector.begin());
    std::uint8_t* part = sector.data() + partition_offset(0);
    part[PART_START_HEAD] = c.head;
    part[PART_START_CYL_SECTOR] = c.cyl_sector;
    part[PART_START_CYL_SECTOR + 1] = c.cylinder_low;
    set_le32(part + PART_START_LBA, c.lba);
    auto read = [&c](std::uint64_t lba, std::uint8_t* out) {
      std::fill_n(out, SECTOR_SIZE, 0);
      if (lba == c.lba || static_cast<std::int64_t>(lba) == c.signed_sector) {
        out[BOOT_SIGNATURE] = 0x55;
        out[BOOT_SIGNATURE + 1] = 0xAA;
      }
      return true;
    };
    std::string expected = c.line != nullptr ? std::string(c.line) + "\n" : "";
    EXPECT_EQ(expected, joined(geometry_warnings(sector.data(), c.disk_sectors, read))) << c.what;
  }
}

TEST(Guards, GptRecordsAndMenusThatShowNothing) {
  auto sector = installed_sector();
  EXPECT_EQ(gpt_record::none, gpt_record_kind(sector.data()));
  EXPECT_FALSE(menu_shows_no_entry(sector.data()));

  std::vector<std::uint8_t> gpt(SECTOR_SIZE);
  gpt[partition_offset(0) + PART_SYSTEM_TYPE] = 0xEE;
  EXPECT_EQ(gpt_record::protective, gpt_record_kind(gpt.data()));
  gpt[partition_offset(3) + PART_SYSTEM_TYPE] = 0x0C;
  EXPECT_EQ(gpt_record::hybrid, gpt_record_kind(gpt.data()));
  // Only a menu sector has a menu: a foreign record is not "empty".
  EXPECT_FALSE(menu_shows_no_entry(gpt.data()));

  set_order_word(sector.data(), 0, order_word(1, false));
  EXPECT_TRUE(menu_shows_no_entry(sector.data()));
  // A shown word behind the end of the list is never reached.
  set_order_word(sector.data(), 0, 0);
  set_order_word(sector.data(), 1, order_word(2, true));
  EXPECT_TRUE(menu_shows_no_entry(sector.data()));
  // A shown word that designates no entry shows nothing either.
  set_order_word(sector.data(), 0, 0xFFFF);
  EXPECT_TRUE(menu_shows_no_entry(sector.data()));
}

// An entry counts only when the boot program would list it with a partition
// to start: its type, unhidden as at boot, is the recorded one and not empty.
TEST(Guards, AnEntryCountsOnlyWithAPartitionOfItsRecordedType) {
  const struct {
    std::uint8_t type, saved;
    bool shows_nothing;
  } cases[] = {
      {0x0C, 0x0C, false},
      {0x1C, 0x0C, false},  // hidden by the menu
      {0x10, 0x07, false},  // hidden past 0x0F
      {0x00, 0x00, true},   // an empty slot: a fresh disk's /1:DOS
      {0x10, 0x00, true},   // an empty slot hidden
      {0x83, 0x0C, true},   // retyped since: it leaves the menu at boot
  };
  for (const auto& c : cases) {
    auto sector = installed_sector();
    sector[partition_offset(0) + PART_SYSTEM_TYPE] = c.type;
    sector[entry_offset(0) + ENTRY_SAVED_TYPE] = c.saved;
    EXPECT_EQ(c.shows_nothing, menu_shows_no_entry(sector.data())) << int(c.type) << "/" << int(c.saved);
    // A second shown entry with a partition makes the menu bootable.
    set_order_word(sector.data(), 1, order_word(2, true));
    sector[partition_offset(1) + PART_SYSTEM_TYPE] = 0x83;
    sector[entry_offset(1) + ENTRY_SAVED_TYPE] = 0x83;
    EXPECT_FALSE(menu_shows_no_entry(sector.data())) << int(c.type) << "/" << int(c.saved);
  }
}

// The disk reads whole sectors inside its size and nothing beyond: an image
// of four sectors and a part of one more (which no read may reach).
TEST(Disk, ReadsWholeSectorsInsideTheDiskAndRefusesAnyPastItsEnd) {
  char path[] = "/tmp/korvane-disk-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> image(4 * SECTOR_SIZE + 100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / SECTOR_SIZE + 1);
  ASSERT_EQ(static_cast<ssize_t>(image.size()), ::write(fd, image.data(), image.size()));
  ::close(fd);
  run_record record;
  streams out(record);
  disk d(path, false, out);
  EXPECT_EQ(4u, d.sector_count());

  const struct {
    std::uint64_t first;
    std::size_t count;
    bool read;
  } cases[] = {
      {0, 4, true}, {3, 1, true}, {1, 2, true},
      {4, 1, false},                 // the part of a sector at the end
      {3, 2, false},                 // runs past the end
      {0, 0, false},                 // nothing to read
      {~std::uint64_t{0}, 2, false},  // would wrap around
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer(4 * SECTOR_SIZE, 0xEE);
    record.error_line.clear();
    const bool read = d.read(c.first, c.count, buffer.data());
    EXPECT_EQ(c.read, read) << c.first << "+" << c.count;
    if (read) {
      EXPECT_EQ(0, std::memcmp(buffer.data(), image.data() + c.first * SECTOR_SIZE, c.count * SECTOR_SIZE));
      EXPECT_EQ("", record.error_line);
    } else {
      EXPECT_EQ(std::vector<std::uint8_t>(4 * SECTOR_SIZE, 0xEE), buffer) << "a refused read fills nothing";
      const std::string line = std::string("korvane: ") + path + ": cannot read " + std::to_string(c.count) +
                               (c.count == 1 ? " sector" : " sectors") + " from sector " + std::to_string(c.first) +
                               ": the disk has 4 sectors";
      EXPECT_EQ(line, record.error_line);
    }
  }
  ::unlink(path);
}

// Backups of one millisecond, one identifier and one base name: each takes
// the next free number, and a name already taken is never written over.
TEST(AutomaticBackup, ANameTakenInTheSameMillisecondGetsTheNextNumber) {
  char dir[] = "/tmp/korvane-state-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir));
  const char* saved_state = std::getenv("XDG_STATE_HOME");
  const std::string saved = saved_state != nullptr ? saved_state : "";
  ::setenv("XDG_STATE_HOME", dir, 1);
  std::vector<std::uint8_t> sector(SECTOR_SIZE, 0x11);
  const std::timespec now{1798160523, 42'000'000};
  const std::string base = std::string(dir) + "/korvane/" + backup_file_name(sector.data(), "/images/disk.img", now);
  const std::string stem = base.substr(0, base.size() - 4);
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    std::string error;
    sector[0] = static_cast<std::uint8_t>(i);
    paths.push_back(save_automatic_backup(sector.data(), "/images/disk.img", now, &error));
    EXPECT_EQ("", error);
  }
  EXPECT_EQ((std::vector<std::string>{base, stem + "-2.bin", stem + "-3.bin"}), paths);
  for (int i = 0; i < 3; ++i) {
    std::uint8_t first = 0xFF;
    FILE* f = std::fopen(paths[static_cast<std::size_t>(i)].c_str(), "rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(1u, std::fread(&first, 1, 1, f));
    std::fclose(f);
    EXPECT_EQ(i, first) << "each backup holds its own sector";
    ::unlink(paths[static_cast<std::size_t>(i)].c_str());
  }
  ::rmdir((std::string(dir) + "/korvane").c_str());
  ::rmdir(dir);
  if (saved_state != nullptr) ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_STATE_HOME");
}

// An entry recorded with a hidden type is named before a write, rescan or
// report; one the menu hid itself, or one not shown, is not.
TEST(Warnings, AnEntryRecordedWithAHiddenTypeIsNamed) {
  const struct {
    std::uint8_t saved, type;
    bool shown;
    const char* line;
  } cases[] = {
      {0x1C, 0x1C, true,
       "korvane: warning: partition 1 was recorded with the hidden type 0x1C, so the menu leaves it out at every "
       "boot; give the partition its own type first"},
      {0x1C, 0x0C, true,
       "korvane: warning: partition 1 was recorded with the hidden type 0x1C, so the menu leaves it out at every "
       "boot; give the partition its own type first"},
      {0x1C, 0x10, true, nullptr},  // 0x10 is given the recorded type back: it is listed
      {0x1C, 0x1C, false, nullptr},
      {0x0C, 0x1C, true, nullptr},  // hidden by the menu, unhidden at boot
      {0x10, 0x10, true, nullptr},
  };
  for (const auto& c : cases) {
    auto sector = installed_sector();
    sector[entry_offset(0) + ENTRY_SAVED_TYPE] = c.saved;
    sector[partition_offset(0) + PART_SYSTEM_TYPE] = c.type;
    set_order_word(sector.data(), 0, order_word(1, c.shown));
    std::string expected = c.line != nullptr ? std::string(c.line) + "\n" : "";
    EXPECT_EQ(expected, joined(dropped_entries(sector.data()))) << int(c.saved) << "/" << int(c.type);
  }
}

// What a series of writes to standard output puts out: lines end in LF, a
// CR directly before an LF is left out, also across two writes.
std::string written_to_stdout(const std::vector<std::string>& writes) {
  std::fflush(stdout);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  int saved = ::dup(1);
  ::dup2(pipe_ends[1], 1);
  for (const auto& w : writes) platform_say({message_kind::note, STDOUT_STREAM, w.data(), w.size()});
  ::dup2(saved, 1);
  ::close(saved);
  ::close(pipe_ends[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  return out;
}

TEST(PlatformWrite, LinesEndInLineFeedAlone) {
  const struct {
    std::vector<std::string> writes;
    std::string out;
  } cases[] = {
      {{"1   DOS\r\n", "2   Linux\r\n"}, "1   DOS\n2   Linux\n"},
      {{"DOS\r", "\n"}, "DOS\n"},  // the name's CR, then the line's end
      {{"x\r", "y\n"}, "x\ry\n"},   // a CR held back, then put out as it was
      {{"a\rb\n", "\r\r\n"}, "a\rb\n\r\n"},
      {{"", "\n"}, "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, written_to_stdout(c.writes)) << c.writes[0];
}

}  // namespace
}  // namespace korvane
