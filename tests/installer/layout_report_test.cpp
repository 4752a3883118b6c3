// SPDX-License-Identifier: MIT
// The layout report: its exact text for a configured and a taken-over
// sector, the edge cases of its arithmetic and columns, and the type names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "expected_texts.hpp"
#include "fake_platform.hpp"
#include "layout_report.hpp"
#include "menu_sector.hpp"

namespace korvane {
namespace {

using testing::machine;
using testing::reset_machine;
using testing::run;

// Most tests start from one configured sector, change a few of its bytes and pass it to
// print_layout through a helper that resets the fake machine and returns the captured output. Two
// tests instead put a sector on the fake disk and run the whole installer, then look for the
// report behind its lead line. Expected texts are compared whole where spacing and order matter,
// and line by line in the table of edge cases. The last test checks the type names directly,
// without a report.
const std::string& not_installed = testing::expected_text("not_installed");
const std::string heading =
    "\nPartitions by table order:\n"
    "#        File System  Drive Def.?  Size  Hides    Name\n";

// The wrapper lets a sector be returned and copied by value, which a bare array does not allow;
// each test can then change its own copy.
struct sector_bytes {
  std::uint8_t b[SECTOR_SIZE];
};

void set_name(std::uint8_t* sector, std::size_t index, const char* text) {
  std::uint8_t* name = sector + entry_offset(index) + ENTRY_NAME;
  std::memset(name, 0, ENTRY_NAME_SIZE);
  std::size_t n = std::strlen(text);
  std::copy(text, text + n, name);
  name[n] = '\r';
  name[n + 1] = '\n';
}

// One report row draws on two places: type, hide mask and name come from the menu entry, the size
// from the partition table. The boot drive is not set here, so it stays at the template's 0x80.
void set_entry(std::uint8_t* sector, std::size_t index, std::uint8_t saved_type,
               std::uint32_t sectors, std::uint8_t hide_mask, const char* name) {
  sector[entry_offset(index) + ENTRY_SAVED_TYPE] = saved_type;
  sector[entry_offset(index) + ENTRY_HIDE_MASK] = hide_mask;
  set_le32(sector + partition_offset(index) + PART_SECTOR_COUNT, sectors);
  set_name(sector, index, name);
}

// Only the words given are written and later ones keep their values, so a short list needs its own
// 0x0000 to end the order. The list must not exceed the five words of the field.
void set_order(std::uint8_t* sector, std::initializer_list<std::uint16_t> words) {
  std::size_t i = 0;
  for (std::uint16_t w : words) set_le16(sector + order_word_offset(i++), w);
}

// The configured sector of the worked example: two named, shown entries, a
// default, a timeout of 91 ticks and the Y2K fix on.
sector_bytes worked_example() {
  sector_bytes s;
  std::memcpy(s.b, menu_template_image, SECTOR_SIZE);
  std::uint8_t* p = s.b;
  // The digit counts positions in the boot order, not partitions; '1' selects the first word,
  // which here happens to be partition 1.
  p[DEFAULT_SLOT] = '1';
  // The top bit marks a word as shown, and the rest names the partition in steps of 8 from 0x03BC.
  // So 0x83C4 is partition 2, shown, and 0x03D4 is partition 4, not shown; partition 4 stands
  // ahead of partition 3 here.
  set_order(p, {0x83BC, 0x83C4, 0x03D4, 0x03CC, 0x0000});
  // 91 / 18.2064819336 is 4.998, which the report rounds to 5.0 seconds.
  set_le16(p + TIMEOUT_TICKS, 91);
  p[Y2K_YEAR] = 0x00;
  p[Y2K_MONTH] = 0x01;
  // Sizes are sectors / 2048 rounded down: 4192902 gives 2047Mb. Mask 0x02 has bit 1 set, so the
  // Hides column shows partition 2.
  set_entry(p, 0, 0x0C, 4192902, 0x02, "WORK");
  set_entry(p, 1, 0x83, 1028160, 0x01, "GAMES");
  // Type 0x0E has no row in the name table, so this entry covers the Unknown text along with an
  // empty name.
  set_entry(p, 2, 0x0E, 1024000, 0x00, "");
  set_entry(p, 3, 0x00, 0, 0x00, "");
  return s;
}

// The reset drops output of earlier calls, so the returned text holds this report alone. It also
// clears the fake disk and its counters, so set those up after this call, not before.
std::string report(const sector_bytes& s) {
  reset_machine();
  print_layout(s.b);
  return machine().out;
}

// The report split at its line feeds (a row's CR stays with its line).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  // Text after the last line feed is kept as a line of its own, so unterminated output is not
  // lost.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(LayoutReport, WorkedExampleByteForByte) {
  const std::string expected =
      heading +
      "1   DOS FAT32 (0x0C)   0x80 *    2047Mb  2        WORK\r\n"
      "2       Linux native   0x80       502Mb  1        GAMES\r\n"
      "3      Unknown (0xE)   0x80       500Mb  <none>   <none>\n"
      "4            <empty>   0x80         0Mb  <none>   <none>\n"
      "At boot time, partitions will be listed in the order: 1, 2\n"
      "There is a timeout of 5.0 seconds.\n"
      "Y2K fix is enabled; current year is 2000 and current month is 1.\n";
  const sector_bytes s = worked_example();
  EXPECT_EQ(expected, report(s));
  // A second, freshly built example serves as the reference for the bytes that went in.
  EXPECT_EQ(0, std::memcmp(s.b, worked_example().b, SECTOR_SIZE)) << "the report changed the sector";
  EXPECT_EQ("", machine().err);
}

TEST(LayoutReport, ForeignRecordTakenOverReportsNotInstalledLast) {
  reset_machine();
  testing::make_foreign_disk({0x06, 0x05, 0x83, 0x00});
  std::uint8_t* disk = machine().disk;
  // The boot flag in the partition table does not choose the menu default: the expected row for
  // partition 1 has no star.
  disk[partition_offset(0) + PART_BOOT_FLAG] = 0x80;
  // At 2048 sectors per Mb, the three counts give 200, 4096 and 1.
  set_le32(disk + partition_offset(0) + PART_SECTOR_COUNT, 409600);
  set_le32(disk + partition_offset(1) + PART_SECTOR_COUNT, 8388608);
  set_le32(disk + partition_offset(2) + PART_SECTOR_COUNT, 2048);

  ASSERT_EQ(0, run({}));
  const std::string expected =
      heading +
      "1   DOS FAT16 >=32Mb   0x80       200Mb  <none>   <none>\n"
      "2           Extended   0x80      4096Mb  <none>   <none>\n"
      "3       Linux native   0x80         1Mb  <none>   <none>\n"
      "4            <empty>   0x80         0Mb  <none>   <none>\n"
      "Extended partitions contain additional filesystems within.\n" +
      not_installed;
  const std::string& out = machine().out;
  const std::string& lead = testing::expected_text("current_layout");
  std::size_t at = out.find(lead);
  // The check must stop the test here, since the offset computed below would be meaningless if the
  // lead were not found.
  ASSERT_NE(std::string::npos, at) << out;
  // Only as many characters as expected are compared, so output after the report does not matter
  // here.
  EXPECT_EQ(0u, out.compare(at + lead.size(), expected.size(), expected)) << out;
  EXPECT_EQ(0, machine().writes);
}

// After a write the report shows the sector as written: here the default
// read from the disk was dropped because its menu position is not shown.
TEST(LayoutReport, WrittenRunReportsTheSectorAfterItsChanges) {
  reset_machine();
  sector_bytes s = worked_example();
  // Partition 1 loses its shown bit while the default still points at the first position; this is
  // the state that makes the run drop the default.
  set_order(s.b, {0x03BC, 0x83C4, 0x0000});
  std::memcpy(machine().disk, s.b, SECTOR_SIZE);

  ASSERT_EQ(0, run({"1"}));  // a partition key without its form: ignored
  ASSERT_EQ(1, machine().writes);
  EXPECT_EQ(' ', machine().disk[DEFAULT_SLOT]);
  const std::string& out = machine().out;
  const std::string lead = "New layout...\n";
  std::size_t at = out.find(lead);
  ASSERT_NE(std::string::npos, at) << out;
  const std::string expected =
      heading +
      "1   DOS FAT32 (0x0C)   0x80      2047Mb  2        WORK\r\n"
      "2       Linux native   0x80       502Mb  1        GAMES\r\n"
      "3      Unknown (0xE)   0x80       500Mb  <none>   <none>\n"
      "4            <empty>   0x80         0Mb  <none>   <none>\n"
      "At boot time, partitions will be listed in the order: 2\n"
      "There is a timeout of 5.0 seconds.\n"
      "Y2K fix is enabled; current year is 2000 and current month is 1.\n";
  // The comparison runs to the end of the output, so nothing may follow the report.
  EXPECT_EQ(expected, out.substr(at + lead.size()));
}

// Each case changes the worked example and names lines the report must then
// hold in full; `stars` is how many default marks it may show in all.
struct edge_case {
  const char* what;
  // Receives a fresh copy of the worked example, so a case lists only its differences from it.
  std::function<void(std::uint8_t*)> change;
  std::vector<std::string> lines;
  // The unchanged example shows one star, so 1 means the change left the mark in place or moved it
  // to another row.
  int stars;
};


TEST(LayoutReport, EdgeCasesOfMarksColumnsAndNotes) {
  const std::string order_note = "At boot time, partitions will be listed in the order: ";
  // The Hides cases read the mask bit by bit, bit 0 being partition 1: 0x05 gives 1,3 and 0x90
  // gives 5,8. Short lists are filled with spaces to keep names aligned, while eight numbers push
  // the name to the right. A report counts as installed if one of the first four order words has
  // its top bit set, even behind a zero word; the printed order, however, ends at the first word
  // that is zero apart from that bit.
  const edge_case cases[] = {
      {"default_slot space marks no row", [](std::uint8_t* p) { p[DEFAULT_SLOT] = ' '; },
       {"1   DOS FAT32 (0x0C)   0x80      2047Mb  2        WORK\r"}, 0},
      {"default_slot '3' on a zero word marks no row",
       [](std::uint8_t* p) {
         // Position 3 is the word set to zero below, which names no partition, so no row can take
         // the mark.
         p[DEFAULT_SLOT] = '3';
         set_order(p, {0x83BC, 0x83C4, 0x0000});
       },
       {order_note + "1, 2"}, 0},
      {"default on an unshown word still marks its partition",
       [](std::uint8_t* p) {
         p[DEFAULT_SLOT] = '2';
         // The default mark follows the word's partition whether or not its shown bit is set:
         // 0x03D4 puts the star on row 4, though the order lists only 1.
         set_order(p, {0x83BC, 0x03D4, 0x0000});
       },
       {"4            <empty>   0x80 *       0Mb  <none>   <none>", order_note + "1"}, 1},
      {"default_slot '5' marks no row; the order reads all five words",
       [](std::uint8_t* p) {
         // Only positions 1 to 4 can mark a row, although the order itself has a fifth word.
         p[DEFAULT_SLOT] = '5';
         // The fifth word repeats partition 1 as shown. Words three and four are not shown and are
         // skipped, which gives "1, 2, 1".
         set_le16(p + order_word_offset(4), 0x83BC);
       },
       {order_note + "1, 2, 1"}, 0},
      {"a shown word 4 alone does not count as installed",
       [](std::uint8_t* p) { set_order(p, {0x03BC, 0x03C4, 0x03CC, 0x03D4, 0x83BC}); },
       {"KORVANE 2000 is not installed, or has been disabled."}, 1},
      {"shown word behind a zero word: installed, empty order",
       [](std::uint8_t* p) { set_order(p, {0x03BC, 0x0000, 0x83CC}); },
       {order_note, "There is a timeout of 5.0 seconds."}, 1},
      {"0x8000 counts as installed and ends the order at once",
       [](std::uint8_t* p) { set_order(p, {0x8000, 0x83C4}); },
       {order_note, "Y2K fix is enabled; current year is 2000 and current month is 1."}, 0},
      {"unshown words are skipped, not the end of the order",
       [](std::uint8_t* p) { set_order(p, {0x03BC, 0x83D4, 0x03C4, 0x83CC}); },
       {order_note + "4, 3"}, 1},
      {"no shown word: not installed, nothing after",
       [](std::uint8_t* p) { set_order(p, {0x03BC, 0x03C4, 0x03CC, 0x03D4}); },
       {"KORVANE 2000 is not installed, or has been disabled."}, 1},
      {"hide 0x0F: four numbers, no fill",
       [](std::uint8_t* p) { p[entry_offset(0) + ENTRY_HIDE_MASK] = 0x0F; },
       {"1   DOS FAT32 (0x0C)   0x80 *    2047Mb  1,2,3,4  WORK\r"}, 1},
      {"hide 0x05: two numbers, two fills",
       [](std::uint8_t* p) { p[entry_offset(0) + ENTRY_HIDE_MASK] = 0x05; },
       {"1   DOS FAT32 (0x0C)   0x80 *    2047Mb  1,3      WORK\r"}, 1},
      {"hide 0x00", [](std::uint8_t* p) { p[entry_offset(0) + ENTRY_HIDE_MASK] = 0x00; },
       {"1   DOS FAT32 (0x0C)   0x80 *    2047Mb  <none>   WORK\r"}, 1},
      {"hide 0x08 alone", [](std::uint8_t* p) { p[entry_offset(0) + ENTRY_HIDE_MASK] = 0x08; },
       {"1   DOS FAT32 (0x0C)   0x80 *    2047Mb  4        WORK\r"}, 1},
      {"hide bits 4-7 print 5-8", [](std::uint8_t* p) { p[entry_offset(0) + ENTRY_HIDE_MASK] = 0x90; },
       {"1   DOS FAT32 (0x0C)   0x80 *    2047Mb  5,8      WORK\r"}, 1},
      {"hide 0xFF: eight numbers widen the column",
       [](std::uint8_t* p) { p[entry_offset(0) + ENTRY_HIDE_MASK] = 0xFF; },
       {"1   DOS FAT32 (0x0C)   0x80 *    2047Mb  1,2,3,4,5,6,7,8  WORK\r"}, 1},
      {"drive 0x05 is space-filled", [](std::uint8_t* p) { p[entry_offset(3) + ENTRY_BOOT_DRIVE] = 0x05; },
       {"4            <empty>   0x 5         0Mb  <none>   <none>"}, 1},
      {"drive 0xAB in upper case", [](std::uint8_t* p) { p[entry_offset(3) + ENTRY_BOOT_DRIVE] = 0xAB; },
       {"4            <empty>   0xAB         0Mb  <none>   <none>"}, 1},
      {"largest sector count fills the size column",
       [](std::uint8_t* p) { set_le32(p + partition_offset(3) + PART_SECTOR_COUNT, 0xFFFFFFFFu); },
       {"4            <empty>   0x80   2097151Mb  <none>   <none>"}, 1},
      {"2047 sectors are 0Mb, 2048 are 1Mb",
       [](std::uint8_t* p) {
         // The division drops the remainder, so one sector less than 2048 still counts as 0Mb.
         set_le32(p + partition_offset(2) + PART_SECTOR_COUNT, 2047);
         set_le32(p + partition_offset(3) + PART_SECTOR_COUNT, 2048);
       },
       {"3      Unknown (0xE)   0x80         0Mb  <none>   <none>",
        "4            <empty>   0x80         1Mb  <none>   <none>"},
       1},
      {"timeout 0", [](std::uint8_t* p) { set_le16(p + TIMEOUT_TICKS, 0); }, {"There is no timeout."}, 1},
      {"timeout 1 tick", [](std::uint8_t* p) { set_le16(p + TIMEOUT_TICKS, 1); },
       {"There is a timeout of 0.1 seconds."}, 1},
      {"timeout 18 ticks", [](std::uint8_t* p) { set_le16(p + TIMEOUT_TICKS, 18); },
       {"There is a timeout of 1.0 seconds."}, 1},
      {"timeout 65535 ticks", [](std::uint8_t* p) { set_le16(p + TIMEOUT_TICKS, 65535); },
       {"There is a timeout of 3599.5 seconds."}, 1},
      {"Y2K year 0x05, month 0x12",
       [](std::uint8_t* p) {
         // Year and month hold one decimal digit per half byte, so month 0x12 is 1 * 10 + 2 = 12.
         // A half byte above 9 is not refused: year 0xA5 gives 10 * 10 + 5 = 105, printed after
         // the fixed "20" as 20105.
         p[Y2K_YEAR] = 0x05;
         p[Y2K_MONTH] = 0x12;
       },
       {"Y2K fix is enabled; current year is 2005 and current month is 12."}, 1},
      {"Y2K year 0x99", [](std::uint8_t* p) { p[Y2K_YEAR] = 0x99; },
       {"Y2K fix is enabled; current year is 2099 and current month is 1."}, 1},
      {"Y2K year 0xA5 decodes past the digits", [](std::uint8_t* p) { p[Y2K_YEAR] = 0xA5; },
       {"Y2K fix is enabled; current year is 20105 and current month is 1."}, 1},
      {"Y2K off whatever the month", [](std::uint8_t* p) {
         // Year 0xFF is the off mark; the month is then not printed.
         p[Y2K_YEAR] = 0xFF;
         p[Y2K_MONTH] = 0x07;
       },
       {"Y2K fix is disabled."}, 1},
      {"type 0xFF", [](std::uint8_t* p) { p[entry_offset(3) + ENTRY_SAVED_TYPE] = 0xFF; },
       {"4                BBT   0x80         0Mb  <none>   <none>"}, 1},
      {"type 0x0F has no row", [](std::uint8_t* p) { p[entry_offset(3) + ENTRY_SAVED_TYPE] = 0x0F; },
       {"4      Unknown (0xF)   0x80         0Mb  <none>   <none>"}, 1},
      {"unknown two-digit code", [](std::uint8_t* p) { p[entry_offset(3) + ENTRY_SAVED_TYPE] = 0xAB; },
       {"4     Unknown (0xAB)   0x80         0Mb  <none>   <none>"}, 1},
      {"the longest name fills the type column",
       [](std::uint8_t* p) { p[entry_offset(3) + ENTRY_SAVED_TYPE] = 0x0A; },
       {"4  OS/2 Boot Manager   0x80         0Mb  <none>   <none>"}, 1},
      {"saved_type 0x05 brings the extended note",
       [](std::uint8_t* p) { p[entry_offset(3) + ENTRY_SAVED_TYPE] = 0x05; },
       {"4           Extended   0x80         0Mb  <none>   <none>",
        "Extended partitions contain additional filesystems within."},
       1},
      {"10-character name in full", [](std::uint8_t* p) { set_name(p, 3, "ABCDEFGHIJ"); },
       {"4            <empty>   0x80         0Mb  <none>   ABCDEFGHIJ\r"}, 1},
  };

  for (const edge_case& c : cases) {
    sector_bytes s = worked_example();
    c.change(s.b);
    const std::string text = report(s);
    const std::vector<std::string> lines = lines_of(text);
    for (const std::string& want : c.lines) {
      // Whole lines are compared, not parts of them. An expected order line with nothing after its
      // colon and space thus proves that the order was empty.
      EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), want))
          << c.what << ": no line \"" << want << "\" in\n" << text;
    }
    // Counting over the whole text catches a second mark on a row that the case does not list.
    EXPECT_EQ(c.stars, static_cast<int>(std::count(text.begin(), text.end(), '*'))) << c.what << "\n"
                                                                                     << text;
  }
}

TEST(LayoutReport, NotesFollowTheInstalledTest) {
  sector_bytes s = worked_example();
  s.b[entry_offset(1) + ENTRY_SAVED_TYPE] = 0x05;
  // None of the words is shown, so the report must end with the not-installed text, and the
  // extended note has to come before it.
  set_order(s.b, {0x03BC, 0x03C4, 0x03CC, 0x03D4});
  const std::string text = report(s);
  const std::string tail = "Extended partitions contain additional filesystems within.\n" + not_installed;
  // Without this check a short text would make the unsigned subtraction below wrap around.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;

  // Only 0x05 counts as extended.
  for (std::uint8_t type : {0x0F, 0x85, 0x15}) {
    // 0x85 and 0x15 each differ from 0x05 in a single bit, so a comparison that masked off high
    // bits would fail here.
    s.b[entry_offset(1) + ENTRY_SAVED_TYPE] = type;
    EXPECT_EQ(std::string::npos, report(s).find("Extended partitions")) << int(type);
  }
}

// Every tick count prints its quotient rounded to the tenth; the expected
// tenths come from integer arithmetic on the rate 1193180 / 65536.
TEST(LayoutReport, TimeoutOfEveryTickCountRoundsToTheTenth) {
  sector_bytes s = worked_example();
  reset_machine();
  int wrong = 0;
  // Starts at 1 because 0 prints a different sentence. The counter is wider than 16 bits so that
  // it can pass 0xFFFF and end the loop.
  for (std::uint32_t ticks = 1; ticks <= 0xFFFF; ++ticks) {
    set_le16(s.b + TIMEOUT_TICKS, static_cast<std::uint16_t>(ticks));
    // Without clearing, a line from an earlier turn could satisfy the search.
    machine().out.clear();
    print_layout(s.b);
    // tenths = round(ticks * 10 * 65536 / 1193180)
    const std::uint64_t num = std::uint64_t{ticks} * 10u * 65536u;
    // Adding half the divisor before dividing rounds to the nearest tenth; doubling both sides
    // keeps this in integers. For 91 ticks, 120468700 / 2386360 gives 50, so the text is "5.0".
    // The products exceed 32 bits, hence the 64-bit types.
    const std::uint64_t tenths = (2 * num + 1193180) / (2ULL * 1193180);
    const std::string want = "There is a timeout of " + std::to_string(tenths / 10) + "." +
                             std::to_string(tenths % 10) + " seconds.\n";
    // The count goes up only when the search fails. Five failures are printed in detail, and the
    // check after the loop still reports the total.
    if (machine().out.find(want) == std::string::npos && ++wrong <= 5) {
      ADD_FAILURE() << ticks << " ticks: want " << want << machine().out;
    }
  }
  EXPECT_EQ(0, wrong);
}

// A damaged name with no zero byte in its field prints exactly its 13
// bytes: the entry's hide mask (0x02 here) behind it must not appear.
TEST(LayoutReport, NameWithoutZeroByteStopsAtTheField) {
  sector_bytes s = worked_example();
  // The 13 letters overwrite CR, LF and the zero bytes; the literal's own ending zero is not
  // copied.
  std::memcpy(s.b + entry_offset(0) + ENTRY_NAME, "ABCDEFGHIJKLM", ENTRY_NAME_SIZE);
  const std::string text = report(s);
  // With no line feed stored in the name, row 2 starts directly after the M.
  EXPECT_NE(std::string::npos,
            text.find("2047Mb  2        ABCDEFGHIJKLM2       Linux native"))
      << text;
}

TEST(PartitionTypeName, EveryRowAndTheUnknownCodes) {
  const struct {
    std::uint16_t code;
    const char* name;
  } rows[] = {
      {0x00, "<empty>"},           {0x01, "DOS FAT12"},        {0x02, "XENIX root"},
      {0x03, "XENIX usr"},         {0x04, "DOS FAT16 <32Mb"},  {0x05, "Extended"},
      {0x06, "DOS FAT16 >=32Mb"},  {0x07, "HPFS / NTFS"},      {0x08, "AIX"},
      {0x09, "AIX bootable"},      {0x0A, "OS/2 Boot Manager"}, {0x0B, "DOS FAT32 (0x0B)"},
      {0x0C, "DOS FAT32 (0x0C)"},  {0x40, "Venix 80286"},      {0x51, "Novell?"},
      {0x52, "Microport"},         {0x63, "GNU HURD"},         {0x64, "Novell"},
      {0x75, "PC/IX"},             {0x80, "Old Minix"},        {0x81, "Linux/Minix"},
      {0x82, "Linux swap"},        {0x83, "Linux native"},     {0x93, "Amoeba"},
      {0x94, "Amoeba BBT"},        {0xA5, "BSD/386"},          {0xB7, "BSDI fs"},
      {0xB8, "BSDI swap"},         {0xC7, "Syrinx"},           {0xDB, "CP/M"},
      {0xE1, "DOS access"},        {0xE3, "DOS R/O"},          {0xF2, "DOS secondary"},
      {0xFF, "BBT"},
  };
  // A row added to the table stops the build here until it is listed in this test as well.
  static_assert(sizeof rows / sizeof rows[0] == PARTITION_TYPE_ROWS);
  for (std::size_t i = 0; i < PARTITION_TYPE_ROWS; ++i) {
    EXPECT_STREQ(rows[i].name, partition_type_name(rows[i].code)) << std::hex << rows[i].code;
    // The position is checked along with the code, so reordering the table fails even if every
    // lookup still works.
    EXPECT_EQ(rows[i].code, partition_type_table[i].code) << "row " << i;
  }
  EXPECT_EQ(nullptr, partition_type_table[PARTITION_TYPE_ROWS].name);
  // These are pointers, not texts: skipping the 7 characters of "Amoeba " must land on the very
  // address returned for 0xFF.
  EXPECT_EQ(partition_type_name(0x94) + 7, partition_type_name(0xFF)) << "0xFF shares 0x94's name";

  const struct {
    std::uint16_t code;
    const char* text;
  } unknown[] = {
      {0x0E, "Unknown (0xE)"},    {0xAB, "Unknown (0xAB)"}, {0x0100, "Unknown (0x100)"},
      {0xFFFF, "Unknown (0xFFFF)"},  // the end row's code never matches
  };
  for (auto u : unknown) {
    const char* text = partition_type_name(u.code);
    // Unknown codes share one buffer, so a returned text lasts only until the next unknown code is
    // looked up.
    EXPECT_EQ(type_name_buffer, text);
    EXPECT_STREQ(u.text, text);
  }
}

}  // namespace
}  // namespace korvane
