// SPDX-License-Identifier: MIT
// The option handlers, called directly on a working sector and through whole
// runs: what each stores, what it counts, its warnings, and the
// floating-point stop of the timeout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver.hpp"
#include "expected_texts.hpp"
#include "fake_platform.hpp"
#include "menu_sector.hpp"
#include "options.hpp"

namespace korvane {
namespace {

using testing::machine;
using testing::run;

using order_list = std::vector<std::uint16_t>;

// Shorthands for order words: partition p, shown or not.
std::uint16_t S(unsigned p) { return order_word(p, true); }
std::uint16_t U(unsigned p) { return order_word(p, false); }

const std::string& warn_empty = testing::expected_text("warn_empty");
const std::string& warn_extended = testing::expected_text("warn_extended");
const std::string& warn_hide_itself = testing::expected_text("warn_hide_itself");
const std::string& rewritten = testing::expected_text("rewritten");

// Counts hits at each starting position: the search resumes one byte past the last hit, so
// overlapping hits count too ("aa" in "aaa" gives 2).
int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Decodes only the BOOT_ORDER_USED words, four as the expected lists show, so the sentinel in the
// fifth word stays out of the comparisons and is checked in TearDown instead.
order_list order_of(const std::uint8_t* sector) {
  order_list words;
  for (std::size_t i = 0; i < BOOT_ORDER_USED; ++i) words.push_back(get_le16(sector + order_word_offset(i)));
  return words;
}

// A working sector as the handlers see it: the template, with partitions
// whose saved types are ordinary ones unless a test says otherwise, and a
// sentinel in the fifth order word that no handler may touch.
class Handlers : public ::testing::Test {
 protected:
  // GoogleTest calls this once per test, and the table loops call it again before each case. It
  // therefore has to restore the fake machine, the run state and the whole sector, or one case
  // would leak into the next.
  void SetUp() override {
    testing::reset_machine();
    state = run_state{};
    std::memcpy(sector, menu_template_image, SECTOR_SIZE);
    set_types({0x06, 0x0C, 0x83, 0x07});
    set_le16(sector + order_word_offset(4), 0x5A5A);
  }
  // The first type goes to partition 1, the second to partition 2 and so on; entries past the end
  // of the list keep their bytes. The count is not checked, so pass at most four.
  void set_types(std::initializer_list<std::uint8_t> types) {
    std::size_t i = 0;
    for (std::uint8_t t : types) sector[entry_offset(i++) + ENTRY_SAVED_TYPE] = t;
  }
  // Writes from the first order word on, as many words as given. A fifth word would overwrite the
  // sentinel and make TearDown fail.
  void set_order(const order_list& words) {
    for (std::size_t i = 0; i < words.size(); ++i) set_le16(sector + order_word_offset(i), words[i]);
  }
  // Returns a copy, so a snapshot taken before a handler runs is not changed by it and can be
  // compared with a second one afterwards.
  std::vector<std::uint8_t> bytes() const { return {sector, sector + SECTOR_SIZE}; }
  void TearDown() override { EXPECT_EQ(0x5A5A, get_le16(sector + order_word_offset(4))); }

  std::uint8_t sector[SECTOR_SIZE];
  run_state state;
};

// The name field holds 13 bytes: at most ten characters, then CR, LF and at least one zero.
// ":ABCDEFGHIJKLM" is cut after J and fills the field exactly, while ":DOS" takes five bytes and
// needs eight zeros behind them.
TEST_F(Handlers, EntryNameStoresTenCharactersThenCrLfAndZeros) {
  struct {
    const char* rest;
    std::vector<std::uint8_t> name;  // all 13 bytes
  } const cases[] = {
      {":DOS", {'D', 'O', 'S', 13, 10, 0, 0, 0, 0, 0, 0, 0, 0}},
      {":ABCDEFGHIJKLM", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 13, 10, 0}},
      {":0123456789", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 13, 10, 0}},
      {":", {13, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // stored as typed: case kept, nothing tested or changed
      {":win\x01\xE9:-/", {'w', 'i', 'n', 0x01, 0xE9, ':', '-', '/', 13, 10, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SetUp();
    // a longer earlier name must not show through
    std::memset(sector + entry_offset(2), 'x', ENTRY_NAME_SIZE);
    // Handlers take the partition number counted from 1 and entry_offset counts from 0, so
    // partition 3 is looked up at entry 2.
    set_entry_name(state, sector, 3, c.rest);
    std::vector<std::uint8_t> name(sector + entry_offset(2), sector + entry_offset(2) + ENTRY_NAME_SIZE);
    EXPECT_EQ(c.name, name) << c.rest;
    EXPECT_EQ(1, state.change_count) << c.rest;
    EXPECT_EQ(S(3), order_of(sector)[0]) << c.rest;
    // The boot drive from the template and the saved type from SetUp share the entry with the
    // name; a name written past its 13 bytes could run into them.
    EXPECT_EQ(0x80, sector[entry_offset(2) + ENTRY_BOOT_DRIVE]);
    EXPECT_EQ(0x83, sector[entry_offset(2) + ENTRY_SAVED_TYPE]);
  }
}

// Shown words keep their relative order at the front, and each naming leaves the hidden words
// behind them reversed. Naming 2 in 1, 2, 3, 4 gives 2*, 4, 3, 1, where the star means shown.
// Naming 1 next marks it in place and reverses the two still hidden, giving 2*, 1*, 3, 4. That is
// why the expected tails run down after one naming and up after two.
TEST_F(Handlers, NamingShowsThePartitionAndKeepsShownWordsInFront) {
  struct {
    order_list before;
    std::vector<unsigned> named;
    order_list after;
  } const cases[] = {
      // the menu follows the order of naming
      {{U(1), U(2), U(3), U(4)}, {2, 1}, {S(2), S(1), U(3), U(4)}},
      {{U(1), U(2), U(3), U(4)}, {4, 2, 3}, {S(4), S(2), S(3), U(1)}},
      // naming a shown partition again only re-sorts: 1, 2*, 3, 4
      {{U(1), S(2), U(3), U(4)}, {2}, {S(2), U(4), U(3), U(1)}},
      {{S(3), S(1), U(2), U(4)}, {1}, {S(3), S(1), U(4), U(2)}},
      // a list ended early takes the partition in its first free word
      {{S(1), 0x0000, 0x0000, 0x0000}, {3}, {S(1), S(3), 0x0000, 0x0000}},
      {{S(1), 0x8000, U(2), U(3)}, {4}, {S(1), S(4), U(3), U(2)}},
      // a full list without the partition stays, only sorted
      {{S(1), S(1), U(2), U(3)}, {4}, {S(1), S(1), U(3), U(2)}},
  };
  for (const auto& c : cases) {
    SetUp();
    set_order(c.before);
    // The list is carried from one naming to the next without a reset, because the expected order
    // depends on how many namings came before.
    for (unsigned p : c.named) set_entry_name(state, sector, p, ":n");
    EXPECT_EQ(c.after, order_of(sector)) << "case with " << c.named.size() << " names, first "
                                         << c.named[0];
  }
}

// The pending default is a position in the menu, not a partition number: naming partition 2 first
// gives '1', as it then heads the menu. A value already pending, here '3', survives later namings.
TEST_F(Handlers, NamingSetsAPendingDefaultOnlyWhenThereIsNone) {
  set_entry_name(state, sector, 2, ":A");
  EXPECT_EQ('1', state.pending_default);
  state.pending_default = '3';
  set_entry_name(state, sector, 1, ":B");
  EXPECT_EQ('3', state.pending_default);
  EXPECT_EQ(2, state.change_count);
  EXPECT_EQ("", machine().out);
}

// Digit d from 1 to 4 sets bit d-1, so "-34" gives 0x04 + 0x08 = 0x0C. Reading stops at the first
// other character: "-2x4" keeps only partition 2, and "-0" hides nothing. The warning is given for
// each digit that names the entry's own partition, repeats included, so "-11" on partition 1 sets
// one bit but warns twice.
TEST_F(Handlers, HideMaskTakesTheLeadingPartitionDigits) {
  struct {
    unsigned partition;
    const char* rest;
    std::uint8_t mask;
    int self_warnings;
  } const cases[] = {
      {1, "-", 0x00, 0},      {1, "-x3", 0x00, 0},  {2, "-34", 0x0C, 0},   {1, "-1", 0x01, 1},
      {1, "-11", 0x01, 2},    {3, "-4321", 0x0F, 1}, {4, "-12345", 0x0F, 1}, {1, "-2x4", 0x02, 0},
      {2, "-0", 0x00, 0},     {4, "-444", 0x08, 3}, {3, "-2-3", 0x02, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    set_entry_name(state, sector, c.partition, ":keep");
    // Starting with all four bits set shows that the new set replaces the old one instead of being
    // added to it; "-" must bring it down to 0x00.
    sector[entry_offset(c.partition - 1) + ENTRY_HIDE_MASK] = 0x0F;
    std::vector<std::uint8_t> before = bytes();
    machine().out.clear();
    // Naming the partition above has already counted a change and set a pending default. Both are
    // cleared here so that the checks below see the effect of set_hide_mask alone.
    state = run_state{};

    set_hide_mask(state, sector, c.partition, c.rest);

    std::size_t mask_at = entry_offset(c.partition - 1) + ENTRY_HIDE_MASK;
    EXPECT_EQ(c.mask, sector[mask_at]) << c.rest;
    // Patching the one byte that may differ into the snapshot turns the comparison of the whole
    // sector into a check that name, order and the other entries are untouched.
    before[mask_at] = c.mask;
    EXPECT_EQ(before, bytes()) << c.rest << ": only the hide set may change";
    EXPECT_EQ(1, state.change_count) << c.rest;
    EXPECT_EQ(0, state.pending_default) << c.rest;
    EXPECT_EQ(c.self_warnings, occurrences(machine().out, warn_hide_itself)) << c.rest;
    // The output must be exactly as long as the expected number of warnings, which rules out
    // further text beside them.
    EXPECT_EQ(machine().out.size(), c.self_warnings * warn_hide_itself.size()) << c.rest;
  }
}

// The leading digits 1 to 4 fill the slots as shown words, at most four of them. The slots left
// take the partitions not yet placed, lowest first and hidden. Repeats are kept and use up slots:
// ":11" fills two with partition 1, then come 2 and 3, and partition 4 gets no place. The fifth
// digit of ":43211" is ignored.
TEST_F(Handlers, BootOrderFillsSlotsFromDigitsThenLowestUnplaced) {
  struct {
    const char* rest;
    order_list after;
  } const cases[] = {
      {":3", {S(3), U(1), U(2), U(4)}},     {":42", {S(4), S(2), U(1), U(3)}},
      {":1x2", {S(1), U(2), U(3), U(4)}},   {":", {U(1), U(2), U(3), U(4)}},
      {":11", {S(1), S(1), U(2), U(3)}},    {":4444", {S(4), S(4), S(4), S(4)}},
      {":43211", {S(4), S(3), S(2), S(1)}}, {":1234", {S(1), S(2), S(3), S(4)}},
      {":0", {U(1), U(2), U(3), U(4)}},     {":24 3", {S(2), S(4), U(1), U(3)}},
  };
  for (const auto& c : cases) {
    SetUp();
    set_order({S(2), S(1), U(4), U(3)});  // any earlier list
    set_boot_order(state, sector, c.rest);
    EXPECT_EQ(c.after, order_of(sector)) << c.rest;
    EXPECT_EQ(1, state.change_count) << c.rest;
    // The default becomes pending even for ":" and ":0", which show nothing. For "/o:" the
    // whole-run table below expects the stored slot to end as a blank, so the pending value is not
    // yet the final one.
    EXPECT_EQ('1', state.pending_default) << c.rest;
  }
}

// The order and the timeout act only on text that starts with a colon; the default takes a colon
// with a digit from 1 to 4, or a minus. Anything else must leave no trace, not even a counted
// change. Order and pending default start with values of their own so that an overwrite would
// show.
TEST_F(Handlers, FormsWithoutTheirMarkChangeNothing) {
  set_order({S(2), U(1), U(3), U(4)});
  state.pending_default = '2';
  std::vector<std::uint8_t> before = bytes();
  set_boot_order(state, sector, "");
  set_boot_order(state, sector, "3");
  set_boot_order(state, sector, "-3");
  for (const char* rest : {"", "x", ":", ":5", ":0", "+1", "1"}) set_default(state, sector, rest);
  set_timeout(state, sector, "");
  set_timeout(state, sector, "5");
  set_timeout(state, sector, "=5");
  EXPECT_EQ(before, bytes());
  EXPECT_EQ(0, state.change_count);
  EXPECT_EQ('2', state.pending_default);
  EXPECT_EQ(0, machine().clock_reads);
  EXPECT_EQ("", machine().out + machine().err);
}

// Only the first character after the colon counts, so ":31" means position 3. A leading minus
// clears the pending default whatever follows, so "-:2" does not select 2. Clearing counts as a
// change just as setting does.
TEST_F(Handlers, DefaultTakesAMenuPositionOrNone) {
  struct {
    const char* rest;
    char pending;
  } const cases[] = {
      {":1", '1'}, {":4", '4'}, {":2x", '2'}, {":31", '3'}, {"-", 0}, {"-3", 0}, {"-:2", 0},
  };
  for (const auto& c : cases) {
    SetUp();
    state.pending_default = '2';
    std::vector<std::uint8_t> before = bytes();
    set_default(state, sector, c.rest);
    EXPECT_EQ(c.pending, state.pending_default) << c.rest;
    EXPECT_EQ(1, state.change_count) << c.rest;
    EXPECT_EQ(before, bytes()) << c.rest << ": default_slot is settled by the driver";
  }
}

// The table fits about 18.2065 ticks per second, cut toward zero and then reduced to 16 bits. 5
// seconds give 91.03, stored as 91; 3600 give 65543, stored as 65543 - 65536 = 7; -1 gives -18,
// stored as 65518. Cutting toward zero matters for -0.01, which must give 0 and not 65535. Text
// that does not begin with a number counts as 0, and so do the words inf and nan.
TEST_F(Handlers, TimeoutStoresTheLowSixteenBitsOfTheTicks) {
  struct {
    const char* rest;
    std::uint16_t ticks;
  } const cases[] = {
      {":1", 18},       {":0.5", 9},        {":5", 91},         {":3599.5", 65534},
      {":3600", 7},     {":-1", 65518},     {":3599.6", 0},     {":abc", 0},
      {":", 0},         {":10", 182},       {": +2e1s", 364},   {":0x10", 0},
      {":1e-400", 0},   {":-0.01", 0},      {":7200", 14},      {":.25", 4},
      {":inf", 0},      {":nan", 0},
      // just inside the signed 64-bit range of the product
      {":5.0659825827377e17", 39936},      {":-5.0659825827377e17", 25600},
  };
  for (const auto& c : cases) {
    SetUp();
    // A value that none of the cases expects, so that a stored 0 can be told from a field that was
    // never written.
    set_le16(sector + TIMEOUT_TICKS, 0x1234);
    set_timeout(state, sector, c.rest);
    EXPECT_EQ(c.ticks, get_le16(sector + TIMEOUT_TICKS)) << c.rest;
    EXPECT_EQ(1, state.change_count) << c.rest;
    EXPECT_EQ(0, state.stop_code) << c.rest;
    EXPECT_EQ("", machine().err) << c.rest;
  }
}

// The first two values differ from the last accepted ones of the test above only in the final
// digit, which pins the limit on both sides of zero. 1e400 is too large for a double and must stop
// as well, although the word inf is taken as 0.
TEST_F(Handlers, TimeoutOutsideTheSixtyFourBitRangeIsTheDomainStop) {
  for (const char* rest : {":5.0659825827378e17", ":-5.0659825827378e17", ":5.066e17", ":1e18",
                           ":1e308", ":1e400", ":-1e400", ":1e99999999999"}) {
    SetUp();
    set_le16(sector + TIMEOUT_TICKS, 0x1234);
    std::vector<std::uint8_t> before = bytes();
    set_timeout(state, sector, rest);
    // The handler records the stop in the state and returns; it does not end the process itself,
    // which is what lets this loop go on to the next text.
    EXPECT_EQ(EXIT_FLOATING_POINT, state.stop_code) << rest;
    EXPECT_EQ("Floating point error: Domain.", machine().err) << rest;
    EXPECT_EQ("", machine().out) << rest;
    EXPECT_EQ(before, bytes()) << rest;
  }
}

// Two decimal digits go into one byte, so 2026 becomes 0x26 and month 11 becomes 0x11. A year
// typed after the colon wins over the clock's, but the month still comes from the clock. A clock
// year outside 2000-2099 is stored as 0x00 with its month kept, whereas an unreadable clock gives
// month 1. Text without a leading colon or minus is treated as if no year had been typed.
TEST_F(Handlers, Y2kStoresYearAndMonthAsBcd) {
  struct {
    const char* rest;
    bool clock_ok;
    int year, month;
    std::uint8_t y2k_year, y2k_month;  // 0xEE, 0x77: left as they were
  } const cases[] = {
      {"", true, 2003, 11, 0x03, 0x11},
      {":2005", true, 2026, 3, 0x05, 0x03},
      {"", true, 1999, 12, 0x00, 0x12},
      {"", true, 2100, 6, 0x00, 0x06},
      {":2042", true, 1980, 2, 0x42, 0x02},
      {"", true, 2099, 1, 0x99, 0x01},
      {":2099", true, 2026, 12, 0x99, 0x12},
      {":2000", true, 2026, 10, 0x00, 0x10},
      {"x", true, 2026, 12, 0x26, 0x12},
      {"x:2005", true, 2026, 12, 0x26, 0x12},
      {":  +2017z", true, 2026, 4, 0x17, 0x04},
      {"", false, 2026, 12, 0x00, 0x01},
      {":2005", false, 2026, 12, 0x05, 0x01},
      // a month the calendar does not have counts as an unreadable clock
      {"", true, 2026, 13, 0x00, 0x01},
      {":2005", true, 2026, 0, 0x05, 0x01},
      // out of range: nothing stored
      {":1999", true, 2026, 5, 0xEE, 0x77},
      {":2100", true, 2026, 5, 0xEE, 0x77},
      {":abc", true, 2026, 5, 0xEE, 0x77},
      {":", true, 2026, 5, 0xEE, 0x77},
      {":-2005", true, 2026, 5, 0xEE, 0x77},
      // beyond 16 bits, not wrapped into 2000-2099 (67536 - 65536 = 2000)
      {":67536", true, 2026, 5, 0xEE, 0x77},
      {":-63536", true, 2026, 5, 0xEE, 0x77},
      {":99999999999999999999", true, 2026, 5, 0xEE, 0x77},
      // switched off: the month stays
      {"-", true, 2026, 5, 0xFF, 0x77},
      {"-:2005", true, 2026, 5, 0xFF, 0x77},
      {"-", false, 2026, 5, 0xFF, 0x77},
  };
  for (const auto& c : cases) {
    SetUp();
    machine().clock_ok = c.clock_ok;
    machine().year = c.year;
    machine().month = c.month;
    // 0xEE is not valid BCD and 0x77 is no month, so neither can be mistaken for a stored date.
    sector[Y2K_YEAR] = 0xEE;
    sector[Y2K_MONTH] = 0x77;
    std::vector<std::uint8_t> expected = bytes();
    expected[Y2K_YEAR] = c.y2k_year;
    expected[Y2K_MONTH] = c.y2k_month;
    set_y2k(state, sector, c.rest);
    EXPECT_EQ(expected, bytes()) << c.rest << " clock " << c.year << "-" << c.month;
    // A rejected year counts as a change too, which is why a run with only "/y:1999" still writes
    // the sector, as tested further down.
    EXPECT_EQ(1, state.change_count) << c.rest;
    EXPECT_EQ("", machine().out + machine().err) << c.rest;
  }
}

// Whole runs: the sector that reaches the disk, the streams, the exit code.
class Runs : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_machine(); }
  // A foreign record with these partition types, installed once so that the
  // disk holds a plain menu sector.
  void install(std::initializer_list<std::uint8_t> types) {
    testing::make_foreign_disk(types);
    // "/t:0" counts as a change, so the menu gets written, yet it names and lists no partition. A
    // failed ASSERT_EQ returns from this helper only, and it needs the helper to be void.
    ASSERT_EQ(0, run({"/t:0"}));
    installed.assign(machine().disk, machine().disk + SECTOR_SIZE);
    std::uint8_t keep[SECTOR_SIZE];
    std::memcpy(keep, machine().disk, SECTOR_SIZE);
    // Clears the output and the write count of the installing run, so that a test can expect
    // exactly one write from its own. The disk is carried across the reset in `keep`.
    testing::reset_machine();
    std::memcpy(machine().disk, keep, SECTOR_SIZE);
  }
  std::vector<std::uint8_t> disk() const { return {machine().disk, machine().disk + SECTOR_SIZE}; }
  std::vector<std::uint8_t> installed;
};

// The options work on one sector in turn: the names show 1 and 2, then "/o:21" rebuilds the list
// with 2 in front. "/d:1" therefore selects Linux, the first menu line, and not partition 1. Seven
// options still make a single write.
TEST_F(Runs, ACompleteMenuFromTheCommandLine) {
  install({0x06, 0x83, 0x00, 0x00});
  machine().year = 2026;
  machine().month = 7;
  ASSERT_EQ(EXIT_OK, run({"/1:DOS", "/2:Linux", "/1-2", "/o:21", "/d:1", "/t:5", "/y"}));

  std::vector<std::uint8_t> expected = installed;
  const std::uint8_t dos[] = {'D', 'O', 'S', 13, 10};
  const std::uint8_t linux_name[] = {'L', 'i', 'n', 'u', 'x', 13, 10};
  // Only the characters and CR LF are patched in; the rest of the expected name field comes from
  // the installed sector and has to be zero there.
  std::memcpy(&expected[entry_offset(0)], dos, sizeof dos);
  std::memcpy(&expected[entry_offset(1)], linux_name, sizeof linux_name);
  expected[entry_offset(0) + ENTRY_HIDE_MASK] = 0x02;
  const std::uint16_t order[] = {S(2), S(1), U(3), U(4)};
  for (std::size_t i = 0; i < 4; ++i) set_le16(&expected[order_word_offset(i)], order[i]);
  expected[DEFAULT_SLOT] = '1';
  set_le16(&expected[TIMEOUT_TICKS], 91);
  expected[Y2K_YEAR] = 0x26;
  expected[Y2K_MONTH] = 0x07;
  EXPECT_EQ(expected, disk());
  EXPECT_EQ(1, machine().writes);
  EXPECT_EQ(0, occurrences(machine().out, "WARNING"));
  EXPECT_EQ("", machine().err);
}

// "/o" rebuilds the whole list, so a name given before it loses its place in the menu, while a
// name given after it is added behind the shown words. In the same way "/d-" counts only when no
// later naming sets the default again. A default beyond the shown words is stored as a blank:
// "/d:3" with two partitions shown.
TEST_F(Runs, NamesAndOrderInEitherSequence) {
  struct {
    std::vector<std::string> args;
    order_list order;
    std::uint8_t default_slot;
  } const cases[] = {
      {{"/1:A", "/o:2"}, {S(2), U(1), U(3), U(4)}, '1'},
      {{"/o:2", "/1:A"}, {S(2), S(1), U(4), U(3)}, '1'},
      {{"/2:A", "/1:B"}, {S(2), S(1), U(3), U(4)}, '1'},
      {{"/d-", "/1:A"}, {S(1), U(4), U(3), U(2)}, '1'},
      {{"/1:A", "/d-"}, {S(1), U(4), U(3), U(2)}, ' '},
      {{"/1:A", "/2:B", "/d:3"}, {S(1), S(2), U(3), U(4)}, ' '},
      {{"/1:A", "/2:B", "/d:2"}, {S(1), S(2), U(3), U(4)}, '2'},
      {{"/o:"}, {U(1), U(2), U(3), U(4)}, ' '},
      {{"/o:34", "/o:1"}, {S(1), U(2), U(3), U(4)}, '1'},
      {{"/o:2", "/d:1", "/1:x", "/d:2"}, {S(2), S(1), U(4), U(3)}, '2'},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    install({0x06, 0x0C, 0x83, 0x07});
    ASSERT_EQ(EXIT_OK, run(c.args)) << label;
    EXPECT_EQ(c.order, order_of(machine().disk)) << label;
    EXPECT_EQ(c.default_slot, machine().disk[DEFAULT_SLOT]) << label;
    EXPECT_EQ(1, machine().writes) << label;
  }
}

// Later values replace earlier ones and are not merged: "/2-34" then "/2-1" leaves 0x01, not 0x0D.
TEST_F(Runs, LaterOptionsOverrideEarlierOnes) {
  install({0x06, 0x0C, 0x83, 0x07});
  ASSERT_EQ(EXIT_OK, run({"/1:First", "/1:Second", "/2-34", "/2-1", "/t:5", "/t:10", "/y", "/y-",
                          "/d:2", "/d:1"}));
  // The unlisted bytes of the array are zero, so the comparison covers the padding of the name
  // field as well.
  const std::uint8_t second[ENTRY_NAME_SIZE] = {'S', 'e', 'c', 'o', 'n', 'd', 13, 10};
  EXPECT_EQ(0, std::memcmp(machine().disk + entry_offset(0), second, sizeof second));
  EXPECT_EQ(0x01, machine().disk[entry_offset(1) + ENTRY_HIDE_MASK]);
  EXPECT_EQ(182, get_le16(machine().disk + TIMEOUT_TICKS));
  EXPECT_EQ(0xFF, machine().disk[Y2K_YEAR]);
  EXPECT_EQ('1', machine().disk[DEFAULT_SLOT]);

  // No install in between: this run starts from the sector the first one wrote. The option letter
  // is accepted in either case, and the last of the two still wins.
  ASSERT_EQ(EXIT_OK, run({"/y-", "/Y:2010"}));
  EXPECT_EQ(0x10, machine().disk[Y2K_YEAR]);
  ASSERT_EQ(EXIT_OK, run({"/Y-"}));
  EXPECT_EQ(0xFF, machine().disk[Y2K_YEAR]);
}

// Partition 2 is extended and partition 3 empty here. "/o:32" followed by naming both lists each
// of them twice, yet each warning appears once. "/1-11" with "/3-3" gives 2 + 1 = 3 hide warnings.
TEST_F(Runs, EachListWarningOncePerRunTheHideWarningEachTime) {
  struct {
    std::vector<std::string> args;
    int empty, extended, hide_itself;
  } const cases[] = {
      {{"/3:A", "/o:3"}, 1, 0, 0},
      {{"/2:A", "/o:2", "/o:22"}, 0, 1, 0},
      {{"/o:32", "/3:A", "/2:B"}, 1, 1, 0},
      {{"/o:1234"}, 1, 1, 0},
      {{"/1:A", "/4:B", "/o:14"}, 0, 0, 0},
      {{"/1-11", "/3-3"}, 0, 0, 3},
      {{"/3-3"}, 0, 0, 1},
      // hide sets name no partition to list
      {{"/1-23"}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    install({0x06, 0x05, 0x00, 0x0C});
    ASSERT_EQ(EXIT_OK, run(c.args)) << label;
    EXPECT_EQ(c.empty, occurrences(machine().out, warn_empty)) << label;
    EXPECT_EQ(c.extended, occurrences(machine().out, warn_extended)) << label;
    EXPECT_EQ(c.hide_itself, occurrences(machine().out, warn_hide_itself)) << label;
    EXPECT_EQ("", machine().err) << label;
    EXPECT_EQ(1, machine().writes) << label;
  }
}

TEST_F(Runs, WarningsComeBeforeTheClosingTexts) {
  install({0x00, 0x06, 0x06, 0x06});
  ASSERT_EQ(EXIT_OK, run({"/1:A", "/o:1"}));
  std::size_t warning = machine().out.find(warn_empty);
  // The test ends here if the warning is missing, because npos is not a position that can be
  // ordered against the others.
  ASSERT_NE(std::string::npos, warning);
  EXPECT_LT(warning, machine().out.find(rewritten));
  EXPECT_GT(warning, machine().out.find(banner_text));
  EXPECT_EQ(S(1), order_of(machine().disk)[0]);  // listed all the same
}

// The rejected year leaves both date bytes alone, so the sector written equals the one read. The
// disk needs no new install between the two arguments, only the write count and the output are
// cleared.
TEST_F(Runs, AYearOutOfRangeStillWritesTheSector) {
  install({0x06, 0x0C, 0x83, 0x07});
  for (const char* arg : {"/y:1999", "/y:67536"}) {
    machine().writes = 0;
    machine().out.clear();
    ASSERT_EQ(EXIT_OK, run({arg})) << arg;
    EXPECT_EQ(installed, disk()) << arg;
    EXPECT_EQ(1, machine().writes) << arg;
    EXPECT_NE(std::string::npos, machine().out.find(rewritten))
        << arg;
  }
}

TEST_F(Runs, TimeoutDomainStopEndsTheRunBeforeAnyWrite) {
  install({0x06, 0x0C, 0x83, 0x07});
  // a later unknown option is never reached: the stop's code wins
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/1:A", "/t:1e400"}, {"/t:-1e18", "/x"}, {"/y", "/t:1e300", "/o:1"}}) {
    machine().out.clear();
    machine().err.clear();
    EXPECT_EQ(EXIT_FLOATING_POINT, run(args)) << args[1];
    EXPECT_EQ("Floating point error: Domain.", machine().err) << args[1];
    // "/1:A" was already carried out when the stop came, but only on the working sector; the disk
    // must not show it.
    EXPECT_EQ(installed, disk()) << args[1];
    EXPECT_EQ(0, machine().writes) << args[1];
    EXPECT_EQ(std::string::npos, machine().out.find(testing::expected_text("unknown_option"))) << args[1];
    EXPECT_EQ(std::string::npos, machine().out.find(testing::expected_text("no_change"))) << args[1];
    EXPECT_EQ(std::string::npos, machine().out.find(rewritten)) << args[1];
  }
}

}  // namespace
}  // namespace korvane
