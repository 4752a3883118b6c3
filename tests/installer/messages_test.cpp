// SPDX-License-Identifier: MIT
// What the core tells the platform beside its bytes: the kind of each text
// (the banner, the report, a warning, the failure), and what each option
// did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "driver.hpp"
#include "expected_texts.hpp"
#include "fake_platform.hpp"
#include "menu_sector.hpp"

namespace korvane {
namespace {

using testing::expected_text;
using testing::machine;
using testing::run;

// The messages of a run, one letter each (b banner, u usage, r report,
// n note, w warning, f failure; in capitals on standard error), a run of
// report parts as one.
std::string kinds() {
  std::string shape;
  for (const auto& m : machine().messages) {
    char letter = "burnwf"[static_cast<int>(m.kind)];
    if (m.stream == STDERR_STREAM) letter = static_cast<char>(letter - 'a' + 'A');
    if (letter == 'r' && !shape.empty() && shape.back() == 'r') continue;
    shape += letter;
  }
  return shape;
}

std::vector<std::string> texts_of(message_kind kind) {
  std::vector<std::string> texts;
  for (const auto& m : machine().messages) {
    if (m.kind == kind) texts.push_back(m.text);
  }
  return texts;
}

void make_installed_disk() {
  std::memcpy(machine().disk, menu_template_image, SECTOR_SIZE);
  machine().disk[partition_offset(0) + PART_SYSTEM_TYPE] = 0x0C;
  machine().disk[entry_offset(0) + ENTRY_SAVED_TYPE] = 0x0C;
  machine().disk[entry_offset(1) + ENTRY_SAVED_TYPE] = TYPE_EXTENDED;
}

TEST(Messages, EachTextIsToldWithItsKind) {
  const std::string& read_failed = expected_text("read_failed");
  const std::string& write_failed = expected_text("write_failed");
  const struct {
    std::vector<std::string> args;
    bool read_fails, write_fails;
    const char* shape;
    std::vector<std::string> failure;  // the failure's text, if any
    std::vector<std::string> warnings;
  } cases[] = {
      {{"/?"}, false, false, "bu", {}, {}},
      {{}, false, false, "br", {}, {}},
      {{"/1:C"}, false, false, "bnr", {}, {}},
      {{"/1x"}, false, false, "bn", {}, {}},  // "No data changed."
      {{"/x"}, false, false, "bfu", {"Unknown option.\n"}, {}},
      {{"/1:A"}, true, false, "FN", {read_failed.substr(0, read_failed.find('\n') + 1)}, {}},
      {{"/1:A"}, false, true, "bFN", {write_failed.substr(0, write_failed.find('\n') + 1)}, {}},
      {{"/t:1e300"}, false, false, "bF", {"Floating point error: Domain."}, {}},
      // a warning is one message, its continuation line included
      {{"/o:21", "/3-3"},
       false,
       false,
       "bwwnr",
       {},
       {"WARNING: You have selected to list an extended partition!\n"
        "         Extended partitions are generally not bootable.\n",
        "WARNING: You have selected to hide the partition itself!\n"}},
  };
  for (const auto& c : cases) {
    testing::reset_machine();
    make_installed_disk();
    if (c.read_fails) machine().read_results.assign(16, false);
    if (c.write_fails) machine().write_results.assign(16, false);
    int code = run(c.args);
    const std::string what = c.args.empty() ? "(report)" : c.args[0];
    EXPECT_EQ(c.shape, kinds()) << what;
    EXPECT_EQ(c.failure, texts_of(message_kind::failure)) << what;
    EXPECT_EQ(c.failure.empty(), code == EXIT_OK) << what;
    EXPECT_EQ(c.warnings, texts_of(message_kind::warning)) << what;
    // The kinds part the bytes, and lose none.
    std::string joined;
    for (const auto& m : machine().messages) joined += m.text;
    EXPECT_EQ(machine().streams, joined) << what;
  }
}

TEST(Messages, TheBannerAndTheReportAreToldWhole) {
  testing::reset_machine();
  make_installed_disk();
  ASSERT_EQ(EXIT_OK, run({}));
  EXPECT_EQ(std::vector<std::string>{expected_text("banner")}, texts_of(message_kind::banner));
  std::string report;
  for (const auto& part : texts_of(message_kind::report)) report += part;
  EXPECT_EQ(machine().out.substr(expected_text("banner").size()), report);
}

// An outcome as the table below writes it: the part of the option read,
// then what it did.
struct told {
  std::string read;
  option_form form;
  option_effect effect;
  unsigned value = 0;

  bool operator==(const told&) const = default;
};

void PrintTo(const told& t, std::ostream* os) {
  *os << "{\"" << t.read << "\", form " << static_cast<int>(t.form) << ", effect " << static_cast<int>(t.effect)
      << ", " << t.value << "}";
}

TEST(OptionOutcomes, EachOptionIsToldWhatItDidAndHowMuchOfItWasRead) {
  using f = option_form;
  using e = option_effect;
  const struct {
    std::vector<std::string> args;
    std::vector<told> outcomes;
  } cases[] = {
      {{"/1:ABCDEFGHIJ", "/2-134", "/3-", "-o:1432", "/d:1", "/d-", "/t:5", "/y", "/y:2005", "/y-", "/h"},
       {{"/1:ABCDEFGHIJ", f::name, e::taken},
        {"/2-134", f::hide_set, e::taken},
        {"/3-", f::hide_set, e::taken},
        {"-o:1432", f::order, e::taken},
        {"/d:1", f::menu_default, e::taken},
        {"/d-", f::menu_default, e::taken},
        {"/t:5", f::timeout, e::taken},
        {"/y", f::y2k_clock, e::taken},
        {"/y:2005", f::y2k_year, e::taken},
        {"/y-", f::y2k_off, e::taken},
        {"/h", f::help, e::taken}}},
      // the first argument's two prefixes are read; a later one's second is not a prefix
      {{"--t5"}, {{"--t", f::timeout, e::ignored}}},
      {{"/1x"}, {{"/1", f::entry, e::ignored}}},
      {{"/1:ABCDEFGHIJK"}, {{"/1:ABCDEFGHIJ", f::name, e::cut}}},
      {{"/2-13x4"}, {{"/2-13", f::hide_set, e::cut}}},
      {{"/o12"}, {{"/o", f::order, e::ignored}}},
      {{"/o:12134"}, {{"/o:1213", f::order, e::cut}, {"/o:1213", f::order, e::repeated, 1}}},
      {{"/d:"}, {{"/d", f::menu_default, e::ignored}}},
      {{"/d:1x"}, {{"/d:1", f::menu_default, e::cut}}},
      {{"/t:abc"}, {{"/t:", f::timeout, e::no_number}}},
      {{"/t:5s"}, {{"/t:5", f::timeout, e::cut}}},
      {{"/t:-1"}, {{"/t:-1", f::timeout, e::stored_as, 65518}}},
      {{"/t:3599.59"}, {{"/t:3599.59", f::timeout, e::taken}}},  // 65535 ticks
      {{"/t:3599.6"}, {{"/t:3599.6", f::timeout, e::stored_as, 0}}},
      {{"/t:0.05"}, {{"/t:0.05", f::timeout, e::stored_as, 0}}},
      {{"/t:-0"}, {{"/t:-0", f::timeout, e::taken}}},
      {{"/t:-1e400"}, {}},  // the floating-point stop ends the run first
      {{"/y:99999"}, {{"/y:99999", f::y2k_year, e::out_of_range}}},
      {{"/y:2005x"}, {{"/y:2005", f::y2k_year, e::cut}}},
      {{"/y-x"}, {{"/y-", f::y2k_off, e::cut}}},
      {{"/yx"}, {{"/y", f::y2k_clock, e::cut}}},
      {{"/home/u/x.img"}, {{"/h", f::help, e::cut}}},
      {{"/1:A", "/x"}, {{"/1:A", f::name, e::taken}}},  // an unknown option is not told of
      // the default asked for last, when its menu position shows no entry
      {{"/d:2"}, {{"/d:2", f::menu_default, e::taken}, {"/d:2", f::menu_default, e::no_default, 2}}},
      {{"/d:2x", "/o:1"},
       {{"/d:2", f::menu_default, e::cut}, {"/o:1", f::order, e::taken}, {"/d:2", f::menu_default, e::no_default, 2}}},
      {{"/d:2", "/d:1"}, {{"/d:2", f::menu_default, e::taken}, {"/d:1", f::menu_default, e::taken}}},
      {{"/d:2", "/d-"}, {{"/d:2", f::menu_default, e::taken}, {"/d-", f::menu_default, e::taken}}},
  };
  for (const auto& c : cases) {
    testing::reset_machine();
    make_installed_disk();
    set_le16(machine().disk + order_word_offset(0), order_word(1, true));
    run(c.args);
    std::vector<told> outcomes;
    std::transform(machine().outcomes.begin(), machine().outcomes.end(), std::back_inserter(outcomes),
                   [](const auto& o) { return told{o.arg.substr(0, o.taken), o.form, o.effect, o.value}; });
    EXPECT_EQ(c.outcomes, outcomes) << c.args[0];
    for (const auto& o : machine().outcomes) {
      EXPECT_NE(c.args.end(), std::find(c.args.begin(), c.args.end(), o.arg)) << "told of " << o.arg;
    }
  }
}

}  // namespace
}  // namespace korvane
