// SPDX-License-Identifier: MIT
// Kinds of run, the argument loop's prefix and key rules, the default's
// reconciliation, the closing texts and exit codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver.hpp"
#include "expected_texts.hpp"
#include "fake_platform.hpp"
#include "layout_report.hpp"
#include "menu_sector.hpp"

namespace korvane {
namespace {

using testing::machine;
using testing::run;

using testing::expected_text;

// These references are bound during static initialization, before any test runs, so expected_text
// must already work by then. The tests build whole expected outputs by joining these texts, so
// order and count matter as much as wording.
const std::string& banner = expected_text("banner");
const std::string& usage = expected_text("usage");
const std::string& read_error = expected_text("read_failed");
const std::string& write_error = expected_text("write_failed");
const std::string& report_closing = expected_text("report_closing");
const std::string& no_change = expected_text("no_change");
const std::string& unknown_option = expected_text("unknown_option");
const std::string& rewritten = expected_text("rewritten");

// What the layout report prints for this sector.
std::string report_of(const std::vector<std::uint8_t>& sector) {
  // print_layout writes to the same captured output that the tests check. That output is set aside
  // and put back, so report_of can stand inside an expectation about machine().out without
  // disturbing it.
  std::string saved = machine().out;
  machine().out.clear();
  print_layout(sector.data());
  std::string text = machine().out;
  machine().out = saved;
  return text;
}

// An installed sector: the template's configuration with these changes.
void make_installed_disk(std::uint8_t default_slot, std::initializer_list<std::uint16_t> order) {
  // The whole template is copied first, so everything not set below, the timeout for one, keeps
  // the template's value. An order list shorter than four words would leave the remaining words as
  // the template has them.
  std::memcpy(machine().disk, menu_template_image, SECTOR_SIZE);
  machine().disk[DEFAULT_SLOT] = default_slot;
  std::size_t i = 0;
  for (std::uint16_t w : order) set_le16(machine().disk + order_word_offset(i++), w);
  // Partition 1 gets the same type in the partition table and in its saved copy, so the two agree
  // before the run.
  machine().disk[partition_offset(0) + PART_SYSTEM_TYPE] = 0x0C;
  machine().disk[entry_offset(0) + ENTRY_SAVED_TYPE] = 0x0C;
}

// A copy, not a view: a snapshot taken before a run still holds the old bytes after the run has
// written to the fake disk.
std::vector<std::uint8_t> disk_bytes() { return {machine().disk, machine().disk + SECTOR_SIZE}; }

// Gives each test a reset fake machine and a disk that does not hold the menu sector. SetUp runs
// once per test, not once per loop pass, so tests that loop over cases reset the machine
// themselves where counters, output or queued results would carry over.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_machine();
    testing::make_foreign_disk({0x0C, 0x83, 0x07, 0x00});
  }
};

TEST_F(Driver, HelpOnlyRunsNeverTouchTheDisk) {
  for (const char* arg : {"?", "/?", "-?", "h", "H", "/h", "-H"}) {
    testing::reset_machine();
    // Reads and resets are set to fail, so a help run that did go to the disk would also show it
    // in its exit code or error text, not just in the counters.
    machine().read_results = {false, false, false};
    machine().reset_results = {false};
    EXPECT_EQ(0, run({arg})) << arg;
    EXPECT_EQ(banner + usage, machine().out) << arg;
    EXPECT_EQ("", machine().err) << arg;
    EXPECT_EQ(0, machine().reads + machine().writes + machine().resets) << arg;
  }
}

TEST_F(Driver, HelpNotAloneOrDoublePrefixedReadsTheDisk) {
  // "//?" loses one prefix in the pre-check and one in the loop.
  EXPECT_EQ(0, run({"//?"}));
  EXPECT_EQ(1, machine().reads);
  EXPECT_EQ(banner + usage + no_change, machine().out);
  EXPECT_EQ(0, machine().writes);

  // The read counter and the captured output add up over runs, so without this reset the checks
  // below would see two reads and both outputs.
  testing::reset_machine();
  testing::make_foreign_disk({0x0C});
  EXPECT_EQ(0, run({"/?x"}));  // not exactly "?": an editing run
  EXPECT_EQ(1, machine().reads);
  EXPECT_EQ(banner + usage + no_change, machine().out);
}

TEST_F(Driver, ReportRunShowsTheLayoutAndWritesNothing) {
  // Even a default_slot that the boot order does not back is left alone.
  make_installed_disk('2', {0x83BC, 0x03C4, 0x03CC, 0x03D4});
  auto before = disk_bytes();
  EXPECT_EQ(0, run({}));
  // The expected report is made from the sector the run works on: the template's code area
  // followed by the configuration and partition table read from the disk.
  std::vector<std::uint8_t> working(menu_template_image, menu_template_image + CODE_AREA_SIZE);
  working.insert(working.end(), before.begin() + CONFIG_AREA, before.end());
  EXPECT_EQ(banner + expected_text("current_layout") + report_of(working) + report_closing, machine().out);
  EXPECT_EQ(0, machine().writes);
  EXPECT_EQ(before, disk_bytes());
}

TEST_F(Driver, ReadFailureStopsBeforeTheBanner) {
  // Three failed reads use up the attempts. The banner is missing from standard output because the
  // read comes before it.
  machine().read_results = {false, false, false};
  EXPECT_EQ(1, run({"/1:A"}));
  EXPECT_EQ("", machine().out);
  EXPECT_EQ(read_error, machine().err);
  EXPECT_EQ(3, machine().reads);
  EXPECT_EQ(0, machine().writes);

  // When the reset after a failed read fails too, there is no second attempt: one read, then the
  // same error text and exit code.
  testing::reset_machine();
  machine().read_results = {false};
  machine().reset_results = {false};
  EXPECT_EQ(1, run({}));
  EXPECT_EQ(read_error, machine().err);
  EXPECT_EQ(1, machine().reads);
}

TEST_F(Driver, UnrecognisedOptionsEndTheRunWithoutWriting) {
  const std::vector<std::vector<std::string>> cases = {
      {"/"},         {"-"},    {""},          {"/5:A"}, {"/0"},   {"/x"},  {"Z"},
      {"\xC1"},      {"/h", "//1:A"},         {"/1:A", "/x"},  {"/h", "-/h"},
      {"/d-", "/t:5", "/q", "/y"},
  };
  for (const auto& args : cases) {
    testing::reset_machine();
    make_installed_disk('2', {0x83BC, 0x03C4, 0x03CC, 0x03D4});  // reconciliation would write
    auto before = disk_bytes();
    const std::string& label = args.back();
    EXPECT_EQ(1, run(args)) << label;
    std::string expected = banner;
    // Options before the unknown one are still carried out in order, so a leading "/h" has printed
    // the usage once. Edits made before it, such as the name in "/1:A", are dropped with the
    // unwritten sector.
    if (args.front() == "/h") expected += usage;
    expected += unknown_option + usage;
    EXPECT_EQ(expected, machine().out) << label;
    EXPECT_EQ("", machine().err) << label;
    EXPECT_EQ(0, machine().writes) << label;
    EXPECT_EQ(before, disk_bytes()) << label;
  }
}

TEST_F(Driver, FirstArgumentMayCarryTwoPrefixes) {
  for (const char* arg : {"//?", "-/?", "/-?", "--?"}) {
    testing::reset_machine();
    testing::make_foreign_disk({0x0C});
    EXPECT_EQ(0, run({arg})) << arg;
    EXPECT_EQ(banner + usage + no_change, machine().out) << arg;
  }
}

TEST_F(Driver, DoublePrefixNamesAPartitionOnlyInTheFirstArgument) {
  EXPECT_EQ(0, run({"//1:A"}));
  EXPECT_EQ(1, machine().writes);
  // Four bytes are compared, so the literal's terminating zero counts too: the name must be stored
  // as A, CR, LF, 0.
  EXPECT_EQ(0, std::memcmp(machine().disk + entry_offset(0), "A\r\n", 4));

  testing::reset_machine();
  testing::make_foreign_disk({0x0C});
  // The second argument loses one prefix, and the slash left over is no known key. The valid
  // "/2:B" before it is not written either.
  EXPECT_EQ(1, run({"/2:B", "//1:A"}));
  EXPECT_EQ(0, machine().writes);
}

TEST_F(Driver, KeysFoldToUpperCaseOnly) {
  std::vector<std::uint8_t> sectors[2];
  // The second spelling mixes lower case with a slash, a dash and no prefix at all, so both the
  // folding and the optional prefix must lead to the same bytes.
  const std::vector<std::vector<std::string>> spellings = {{"/O:21", "/D:1", "/T:5", "/Y-"},
                                                           {"o:21", "-d:1", "/t:5", "y-"}};
  for (int i = 0; i < 2; ++i) {
    testing::reset_machine();
    testing::make_foreign_disk({0x0C, 0x83});
    ASSERT_EQ(0, run(spellings[i]));
    sectors[i] = disk_bytes();
  }
  EXPECT_EQ(sectors[0], sectors[1]);
  // Equal sectors alone would also result if both spellings were ignored. This shows that "o:21"
  // took effect, with partition 2 in the first position.
  EXPECT_EQ(order_word(2, true), get_le16(sectors[0].data() + order_word_offset(0)));
}

TEST_F(Driver, ReconciliationClearsAnUnbackedDefaultAndWrites) {
  make_installed_disk('2', {0x83BC, 0x03C4, 0x03CC, 0x03D4});
  // A single "/h" is a help run that leaves the disk alone. Two of them make an editing run whose
  // options change nothing, so the one write comes from the reconciliation.
  EXPECT_EQ(0, run({"/h", "/h"}));
  EXPECT_EQ(1, machine().writes);
  EXPECT_EQ(' ', machine().disk[DEFAULT_SLOT]);
  std::string expected = banner + usage + usage + rewritten +
                         report_of(disk_bytes());
  EXPECT_EQ(expected, machine().out);
  // The written sector is the template's code and the disk's configuration.
  EXPECT_EQ(0, std::memcmp(machine().disk, menu_template_image, CODE_AREA_SIZE));
}

TEST_F(Driver, ReconciliationKeepsABackedDefault) {
  // A default is backed when the order word at its position has the top bit set. With '2', 0x83D4
  // in the second place keeps it and 0x03C4 clears it; the position counts, not which partition
  // the word points to. With '3', a zero third word clears it. A blank default needs no backing.
  struct {
    std::uint8_t slot;
    std::initializer_list<std::uint16_t> order;
    bool writes;
    std::uint8_t slot_after;
  } const cases[] = {
      {'1', {0x83BC, 0x03C4, 0x03CC, 0x03D4}, false, '1'},
      {'2', {0x83BC, 0x83D4, 0x03CC, 0x03C4}, false, '2'},
      {' ', {0x83BC, 0x03C4, 0x03CC, 0x03D4}, false, ' '},
      {'4', {0x83BC, 0x83C4, 0x0000, 0x83D4}, false, '4'},
      {'3', {0x83BC, 0x83C4, 0x0000, 0x83D4}, true, ' '},
      {'9', {0x83BC, 0x03C4, 0x03CC, 0x03D4}, true, ' '},  // not a position
      {'0', {0x83BC, 0x03C4, 0x03CC, 0x03D4}, true, ' '},
  };
  for (auto& c : cases) {
    testing::reset_machine();
    make_installed_disk(c.slot, c.order);
    EXPECT_EQ(0, run({"/d:9", "/t", "/1", "/1x", "/o", "/dx"})) << c.slot;  // all ignored forms
    EXPECT_EQ(c.writes ? 1 : 0, machine().writes) << c.slot;
    EXPECT_EQ(c.slot_after, machine().disk[DEFAULT_SLOT]) << c.slot;
    if (!c.writes) {
      EXPECT_EQ(banner + no_change, machine().out) << c.slot;
    }
  }
}

TEST_F(Driver, WriteFailureIsReportedAndEndsTheRun) {
  make_installed_disk('2', {0x83BC, 0x03C4, 0x03CC, 0x03D4});
  // As with reads, three failures use up the attempts. The fake disk keeps its bytes when a write
  // fails, which the comparison at the end relies on.
  machine().write_results = {false, false, false};
  auto before = disk_bytes();
  EXPECT_EQ(1, run({"/h", "/h"}));
  EXPECT_EQ(write_error, machine().err);
  EXPECT_EQ(banner + usage + usage, machine().out);  // no report follows
  EXPECT_EQ(3, machine().writes);
  EXPECT_EQ(before, disk_bytes());
}

TEST_F(Driver, RefusedWriteEndsTheRunWithThePlatformsCode) {
  make_installed_disk('2', {0x83BC, 0x03C4, 0x03CC, 0x03D4});
  auto before = disk_bytes();
  // A non-zero decision stops the write and becomes the exit code of the run.
  machine().write_decision = 4;
  EXPECT_EQ(4, run({"/1:A", "/t:5"}));
  EXPECT_EQ(0, machine().writes);
  EXPECT_EQ(before, disk_bytes());
  EXPECT_EQ("", machine().err);  // the platform says why; nothing failed
  EXPECT_EQ(banner, machine().out);
  // It saw the disk as read and the sector the options made.
  EXPECT_EQ(before, machine().decided_as_read);
  EXPECT_EQ(std::string("A\r\n"), std::string(machine().decided_to_write.begin() + ENTRY_NAME + entry_offset(0),
                                              machine().decided_to_write.begin() + entry_offset(0) + 3));
  // Five seconds at the BIOS timer's rate of about 18.2 ticks a second come to 91 ticks.
  EXPECT_EQ(91, get_le16(machine().decided_to_write.data() + TIMEOUT_TICKS));
}

TEST_F(Driver, WriteDecisionIsAskedOnlyBeforeAWrite) {
  const struct {
    std::vector<std::string> args;
    int decisions;
  } cases[] = {
      {{}, 0},              // report
      {{"/h"}, 0},          // help only
      {{"/d:9"}, 0},        // nothing changed
      {{"/1:A", "/x"}, 0},  // unknown option
      {{"/t:1e300"}, 0},    // floating-point stop
      {{"/1:A"}, 1},
  };
  for (const auto& c : cases) {
    testing::reset_machine();
    make_installed_disk('2', {0x83BC, 0x03C4, 0x03CC, 0x03D4});
    // Position 1 is backed by 0x83BC, so the reconciliation has nothing to clear. With the '2' set
    // above, the "/d:9" case would write and so ask for a decision.
    machine().disk[DEFAULT_SLOT] = '1';
    run(c.args);
    EXPECT_EQ(c.decisions, machine().decisions) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(c.decisions, machine().writes) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST_F(Driver, DiskRequestsGoToDriveEighty) {
  make_installed_disk('2', {0x83BC, 0x03C4, 0x03CC, 0x03D4});
  // The failed first read forces a retry, and the unbacked default forces a write, so the recorded
  // drives cover more than one plain read.
  machine().read_results = {false, true};
  ASSERT_EQ(0, run({"h", "h"}));
  // Without this check the loop would pass on an empty list.
  ASSERT_FALSE(machine().drives_seen.empty());
  for (auto d : machine().drives_seen) EXPECT_EQ(0x80, d);
}

// A platform's work after the read: sees the merged sector before the
// options and before the default is taken from it; its changes are written.
std::vector<std::uint8_t> seen_by_hook;
// Serves both as the switch for the hook's edit and as its return value. The test sets it before
// each run, since the hook makes no use of its pointer argument.
std::uint16_t hook_changes = 0;
std::uint16_t edit_after_read(void*, std::uint8_t* sector) {
  // Copied before the edit, so the test sees the sector as it was handed over.
  seen_by_hook.assign(sector, sector + SECTOR_SIZE);
  if (hook_changes != 0) {
    sector[entry_offset(2) + ENTRY_SAVED_TYPE] = 0x83;
    sector[DEFAULT_SLOT] = '2';
  }
  return hook_changes;
}

TEST_F(Driver, APlatformsEditAfterTheReadIsWrittenWithOrWithoutOptions) {
  const run_extras extras{edit_after_read};
  struct {
    const char* what;
    std::vector<std::string> args;
    std::uint16_t changes;
    int writes;
    const char* tail;  // how standard output ends
  } const cases[] = {
      {"an edit alone", {}, 1, 1, "Y2K fix is disabled.\n"},
      {"no edit, no options", {}, 0, 0, "No data changed.\n"},
      {"an edit and an option", {"/t:5"}, 1, 1, "Y2K fix is disabled.\n"},
  };
  for (const auto& c : cases) {
    // Order position 2 is marked here, so the default '2' that the hook sets is backed and
    // survives the reconciliation. The disk is rebuilt for each case because the previous one may
    // have written to it.
    make_installed_disk('1', {0x83BC, 0x83C4, 0x03CC, 0x03D4});
    machine().out.clear();
    machine().writes = 0;
    hook_changes = c.changes;
    EXPECT_EQ(0, run(c.args, extras)) << c.what;
    EXPECT_EQ(std::vector<std::uint8_t>(menu_template_image, menu_template_image + CONFIG_AREA),
              std::vector<std::uint8_t>(seen_by_hook.begin(), seen_by_hook.begin() + CONFIG_AREA))
        << c.what << ": the merged sector";
    EXPECT_EQ(c.writes, machine().writes) << c.what;
    EXPECT_TRUE(machine().out.ends_with(c.tail)) << c.what << ":\n" << machine().out;
    if (c.writes == 1) {
      EXPECT_EQ(0x83, machine().disk[entry_offset(2) + ENTRY_SAVED_TYPE]) << c.what;
      EXPECT_EQ('2', machine().disk[DEFAULT_SLOT]) << c.what << ": the edited default is the one kept";
      // The template's timeout of 0 stays unless "/t:5" sets 91 ticks, so the hook's edit and the
      // option must both reach the same written sector.
      EXPECT_EQ(c.args.empty() ? 0 : 91, get_le16(machine().disk + TIMEOUT_TICKS)) << c.what;
    }
  }
}

// Whole texts, line by line, so that a failure names the line that differs.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // The newline stays with its line, so a missing last newline shows as a difference. "a\nb"
    // gives "a\n" and "b"; a text ending in a newline gets no extra empty line, and an empty text
    // gives no lines.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

TEST(DriverTexts, UsageTextIsTheExpectedSeventeenLines) {
  const std::vector<std::string> expected = lines_of(usage);
  // Checks the expected text itself first, so a cut or padded one is not mistaken for a fault in
  // usage_text.
  ASSERT_EQ(17u, expected.size());
  EXPECT_EQ(expected, lines_of(usage_text));
}

TEST(DriverTexts, BannerIsTheExpectedOne) {
  EXPECT_EQ(lines_of(banner), lines_of(banner_text));
}

}  // namespace
}  // namespace korvane
