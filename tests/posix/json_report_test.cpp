// SPDX-License-Identifier: MIT
// The --json documents from plain inputs: the layout of a table of
// sectors, the changed fields, the warnings picked from the installer's
// texts, and the document of a run that wrote, failed, or saw bytes that
// are not UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_report.hpp"
#ifdef KORVANE_HAS_PREVIEW
#include "json_preview.hpp"
#endif
#include "menu_sector.hpp"
#include "sector_edits.hpp"
#include "standard_mbr.hpp"

namespace korvane {
namespace {

using json = json_document;
using sector = std::vector<std::uint8_t>;

// Holds `expected`'s keys (at any depth; arrays element by element and of
// the same length) against `actual`, naming the path of the first that
// differs.
void expect_within(const json& expected, const json& actual, const std::string& path = "") {
  if (expected.is_object()) {
    ASSERT_TRUE(actual.is_object()) << path << ": " << actual.dump();
    for (const auto& [key, value] : expected.items()) {
      ASSERT_TRUE(actual.contains(key)) << path << "/" << key << " missing in " << actual.dump();
      expect_within(value, actual[key], path + "/" + key);
    }
  } else if (expected.is_array() && !expected.empty() && expected[0].is_object()) {
    ASSERT_TRUE(actual.is_array()) << path;
    ASSERT_EQ(expected.size(), actual.size()) << path << ": " << actual.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) expect_within(expected[i], actual[i], path + "/" + std::to_string(i));
  } else {
    EXPECT_EQ(expected, actual) << path;
  }
}

void set_name(std::uint8_t* s, std::size_t index, const std::string& bytes) {
  std::uint8_t* name = s + entry_offset(index) + ENTRY_NAME;
  std::memset(name, 0, ENTRY_NAME_SIZE);
  std::copy_n(bytes.begin(), std::min(bytes.size(), ENTRY_NAME_SIZE), name);
}

void set_partition(std::uint8_t* s, std::size_t index, std::uint8_t flag, std::uint8_t type,
                   std::uint32_t sectors) {
  std::uint8_t* part = s + partition_offset(index);
  part[PART_BOOT_FLAG] = flag;
  part[PART_SYSTEM_TYPE] = type;
  set_le32(part + PART_START_LBA, 2048 * (index + 1));
  set_le32(part + PART_SECTOR_COUNT, sectors);
}

void set_entry(std::uint8_t* s, std::size_t index, std::uint8_t type, std::uint32_t sectors,
               std::uint8_t hides, const std::string& name) {
  set_partition(s, index, 0, type, sectors);
  s[entry_offset(index) + ENTRY_SAVED_TYPE] = type;
  s[entry_offset(index) + ENTRY_HIDE_MASK] = hides;
  set_name(s, index, name);
}

// Two named entries shown, the first the default, a timeout of 91 ticks
// and the Y2K fix at January 2000 (the report's worked example).
sector configured() {
  sector s(menu_template_image, menu_template_image + SECTOR_SIZE);
  s[DEFAULT_SLOT] = '1';
  const std::uint16_t order[] = {0x83BC, 0x83C4, 0x03D4, 0x03CC, 0x0000};
  for (std::size_t i = 0; i < BOOT_ORDER_WORDS; ++i) set_order_word(s.data(), i, order[i]);
  set_le16(s.data() + TIMEOUT_TICKS, 91);
  s[Y2K_YEAR] = 0x00;
  s[Y2K_MONTH] = 0x01;
  set_entry(s.data(), 0, 0x0C, 4192902, 0x02, "WORK\r\n");
  set_entry(s.data(), 1, 0x83, 1028160, 0x01, "GAMES\r\n");
  set_entry(s.data(), 2, 0x0E, 1024000, 0x00, "\r\n");
  set_entry(s.data(), 3, 0x00, 0, 0x00, "\r\n");
  return s;
}

// Another program's record: a partition table and nothing of the menu.
sector foreign() {
  sector s(SECTOR_SIZE, 0);
  std::memcpy(s.data(), standard_mbr_image, STANDARD_CODE_SIZE);
  set_partition(s.data(), 0, 0x00, 0x07, 409600);
  set_partition(s.data(), 1, 0x81, 0x83, 2048);  // a boot flag that names another drive
  s[BOOT_SIGNATURE] = 0x55;
  s[BOOT_SIGNATURE + 1] = 0xAA;
  return s;
}

// The LBA edition with names of the PC's own characters, one without a
// zero byte, a hide set with bits the installer never writes, and a
// default whose word is not shown (the report marks its row all the same).
sector odd_lba() {
  sector s = configured();
  std::memcpy(s.data() + CODE_AREA, menu_template_lba_image + CODE_AREA, CODE_AREA_SIZE);
  s[DEFAULT_SLOT] = '3';
  set_name(s.data(), 0, "M\x81nchen\x1F\r\n");
  set_name(s.data(), 1, "ABCDEFGHIJKLM");
  s[entry_offset(1) + ENTRY_HIDE_MASK] = 0x91;
  s[Y2K_YEAR] = 0x99;
  s[Y2K_MONTH] = 0x12;
  return s;
}

TEST(JsonLayout, ShowsEachSectorAsTheReportDoes) {
  const struct {
    const char* what;
    sector bytes;
    json expected;  // the keys held against the layout
  } cases[] = {
      {"configured", configured(), json::parse(R"j({
        "partitions": [
          {"number": 1, "type": 12, "type_name": "DOS FAT32 (0x0C)", "boot_drive": 128, "default": true,
           "size_mib": 2047, "hides": [2], "name": "WORK", "name_hex": "574f524b"},
          {"number": 2, "type": 131, "type_name": "Linux native", "boot_drive": 128, "default": false,
           "size_mib": 502, "hides": [1], "name": "GAMES", "name_hex": "47414d4553"},
          {"number": 3, "type": 14, "type_name": "Unknown (0xE)", "default": false, "size_mib": 500,
           "hides": [], "name": null, "name_hex": null},
          {"number": 4, "type": 0, "type_name": "<empty>", "size_mib": 0, "name": null}
        ],
        "order": [1, 2], "timeout_ticks": 91, "y2k": {"year": 2000, "month": 1}, "edition": "classic"})j")},
      // Taken over as a run would take it: types and drives from the table.
      {"foreign", foreign(), json::parse(R"j({
        "partitions": [
          {"number": 1, "type": 7, "type_name": "HPFS / NTFS", "boot_drive": 128, "default": false,
           "size_mib": 200, "hides": [], "name": null},
          {"number": 2, "type": 131, "boot_drive": 129, "size_mib": 1},
          {"number": 3, "type": 0}, {"number": 4, "type": 0}
        ],
        "order": [], "timeout_ticks": 0, "y2k": null, "edition": "none"})j")},
      {"odd lba", odd_lba(), json::parse(R"j({
        "partitions": [
          {"number": 1, "default": false, "name": "München▼", "name_hex": "4d816e6368656e1f"},
          {"number": 2, "hides": [1, 5, 8], "name": "ABCDEFGHIJKLM", "name_hex": "4142434445464748494a4b4c4d"},
          {"number": 3, "default": false},
          {"number": 4, "default": true}
        ],
        "order": [1, 2], "y2k": {"year": 2099, "month": 12}, "edition": "lba"})j")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_within(c.expected, layout_json(c.bytes.data()));
  }
}

TEST(JsonLayout, AnUnlistedMenuHasNoOrderWhateverItsFifthWordSays) {
  sector s = configured();
  for (std::size_t i = 0; i < BOOT_ORDER_USED; ++i) set_order_word(s.data(), i, order_word(static_cast<unsigned>(i + 1), false));
  set_order_word(s.data(), BOOT_ORDER_USED, order_word(1, true));
  json layout = layout_json(s.data());
  EXPECT_EQ(json::array(), layout["order"]);
  EXPECT_EQ("classic", layout["edition"]);
}

TEST(JsonChanges, NamesEachFieldWithItsFirstAndLastByte) {
  const sector before = configured();
  sector after = before;
  set_le16(after.data() + TIMEOUT_TICKS, 182);
  set_name(after.data(), 1, "GAMEZ\r\n");
  after[partition_offset(2) + PART_BOOT_FLAG] = 0x80;
  auto change = [](const char* field, std::size_t offset) {
    return json{{"field", field}, {"first", offset}, {"last", offset}};
  };
  // 91 to 182 ticks leaves the high byte; GAMES to GAMEZ is one byte.
  const json expected = {change("timeout_ticks", TIMEOUT_TICKS),
                         change("entry 2 name", entry_offset(1) + ENTRY_NAME + 4),
                         change("partition 3 boot_flag", partition_offset(2) + PART_BOOT_FLAG)};
  EXPECT_EQ(expected, changes_json(before.data(), after.data()));
  EXPECT_EQ(json::array(), changes_json(before.data(), before.data()));

  // A foreign record taken over is named by area, as in the dry run's line.
  json takeover = changes_json(foreign().data(), configured().data());
  ASSERT_GE(takeover.size(), 3u);
  EXPECT_EQ("code area", takeover[0]["field"]);
  EXPECT_EQ("settings", takeover[1]["field"]);
  EXPECT_EQ("entries 1-4", takeover[2]["field"]);
}

TEST(JsonWarnings, ACoreTextIsOneLineItsContinuationJoined) {
  const struct {
    std::string text, line;
  } cases[] = {
      {"WARNING: You have selected to list an extended partition!\n"
       "         Extended partitions are generally not bootable.\n",
       "WARNING: You have selected to list an extended partition! Extended partitions are generally not bootable."},
      {"Error reading partition table.\n", "Error reading partition table."},
      {"Floating point error: Domain.", "Floating point error: Domain."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, one_line(c.text)) << c.text;
}

TEST(JsonRun, WrittenOrRefusedRunsHoldTheirKeys) {
  const sector as_read = foreign();
  const sector written = configured();
  const struct {
    const char* what;
    run_report run;
    json expected;
    std::vector<const char*> absent;
  } cases[] = {
      {"written, with a backup",
       {written.data(), false, true, "/state/sector0.bin", as_read.data(), written.data(), {"WARNING: x"}, 0, ""},
       json::parse(R"j({"dry_run": false, "written": true, "backup": "/state/sector0.bin",
                       "warnings": ["WARNING: x"], "layout": {"edition": "classic"}})j"),
       {"error", "exit_code"}},
      {"refused before reading",
       {nullptr, false, false, "", nullptr, nullptr, {}, 2, "korvane: no disk named"},
       json::parse(R"j({"written": false, "backup": null, "changes": [], "warnings": [],
                       "error": "korvane: no disk named", "exit_code": 2})j"),
       {"layout"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json document = run_json(c.run);
    expect_within(c.expected, document);
    for (const char* key : c.absent) EXPECT_FALSE(document.contains(key)) << key;
  }
  EXPECT_EQ(changes_json(as_read.data(), written.data()), run_json(cases[0].run)["changes"]);

  // A path is bytes: what is not UTF-8 is replaced, and the text still parses.
  run_report odd;
  odd.exit_code = 1;
  odd.error = "korvane: /tmp/\xff.img: cannot read sector 0";
  std::string text = json_text(run_json(odd));
  ASSERT_EQ('\n', text.back());
  EXPECT_EQ("korvane: /tmp/\xEF\xBF\xBD.img: cannot read sector 0", json::parse(text)["error"]);
}

#ifdef KORVANE_HAS_PREVIEW
// The preview's object from a real run of the LBA edition (it reads a
// partition by its start sector, which the sectors here set): a start, and
// a menu that waits for a key.
TEST(JsonPreview, ShowsTheRunAndTheWriteBack) {
  sector s0 = configured();
  std::memcpy(s0.data() + CODE_AREA, menu_template_lba_image + CODE_AREA, CODE_AREA_SIZE);
  sector no_timeout = s0;
  set_le16(no_timeout.data() + TIMEOUT_TICKS, 0);
  const struct {
    const char* what;
    const sector& bytes;
    const char* keys;
    json expected;
  } cases[] = {
      {"a start", s0, "2", json::parse(R"j({"outcome": "start", "partition": 2, "rtc_written": null,
                                            "boot_sector": {"lba": 4096, "signature": true},
                                            "handover": {"dl": 128, "ds": 0, "si": 1998}})j")},
      {"a wait", no_timeout, "", json::parse(R"j({"outcome": "waits_for_key", "partition": null,
                                                   "sector0_written": null, "rtc_written": null})j")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pc::preview_input in;
    std::copy(c.bytes.begin(), c.bytes.end(), in.sector0.begin());
    in.disk_sectors = 1 << 20;
    in.read = [&c](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
      std::fill_n(out, std::size_t{SECTOR_SIZE} * count, 0);
      if (lba == 0) std::copy(c.bytes.begin(), c.bytes.end(), out);
      if (lba != 0 && lba % 2048 == 0) {  // each partition's boot sector
        out[BOOT_SIGNATURE] = 0x55;
        out[BOOT_SIGNATURE + 1] = 0xAA;
      }
      return true;
    };
    std::string bad;
    ASSERT_TRUE(pc::parse_key_list(c.keys, in.keys, bad)) << bad;
    const pc::preview_result result = pc::run_preview(in);
    const json document = preview_json(result);
    expect_within(c.expected, document);
    ASSERT_EQ(25u, document["screen"].size());
    EXPECT_NE(std::string::npos, document["screen"].dump().find("2. GAMES")) << document["screen"].dump();
    EXPECT_EQ(result.result == pc::outcome::start, document.contains("handover"));
    if (!result.sector0_written) continue;
    // The write-back in hex, and by field: the started partition made active.
    EXPECT_EQ(hex_text(result.sector0_written->data(), SECTOR_SIZE), document["sector0_written"]);
    const json& changes = document["sector0_changes"];
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(),
                            [](const json& change) { return change["field"] == "partition 2 boot_flag"; }))
        << changes.dump();
  }
}
#endif

}  // namespace
}  // namespace korvane
