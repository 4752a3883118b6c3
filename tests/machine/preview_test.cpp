// SPDX-License-Identifier: MIT
// The preview against the boot programs of the tree (both editions of the
// menu, the standard record) and against small hostile sectors: what it
// shows, how the run ends, what it says the boot would write, and that a
// run that would not end is ended in time.
#include "preview.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "preview_terminal.hpp"
#include "scenario.hpp"

namespace korvane {
namespace {

using boot_test::edition;
using boot_test::menu_disk;
using pc::outcome;

// A disk of 8 GiB whose sectors are zero unless set; reads of `failing`
// sectors fail.
struct fake_disk {
  std::map<std::uint64_t, boot_test::sector> sectors;
  std::set<std::uint64_t> failing;
  int reads = 0;

  pc::sector_reader reader() {
    return [this](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
      ++reads;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (failing.count(lba + i) != 0) return false;
        auto it = sectors.find(lba + i);
        for (unsigned b = 0; b < 512; ++b) out[i * 512 + b] = it == sectors.end() ? 0 : it->second[b];
      }
      return true;
    };
  }
};

struct run {
  fake_disk disk;
  pc::preview_input in;

  explicit run(const boot_test::sector& s0) {
    std::copy(s0.begin(), s0.end(), in.sector0.begin());
    disk.sectors[0] = s0;
    in.disk_sectors = std::uint64_t{1} << 24;
    pc::parse_rtc_date("2026-12-25", in.date);
  }
  run& keys(const char* list) {
    std::string bad;
    EXPECT_TRUE(pc::parse_key_list(list, in.keys, bad)) << bad;
    return *this;
  }
  pc::preview_result go() {
    in.read = disk.reader();
    return pc::run_preview(in);
  }
};

std::uint32_t start_of(unsigned p) {
  std::uint16_t cs = boot_test::cyl_sector_of(p);
  return boot_test::lba_of((cs >> 8) | ((cs & 0xC0) << 2), boot_test::head_of(p), cs & 0x3F);
}

// The usual menu disk of the boot tests, with each partition's boot sector
// where its table entry says.
run menu_run(edition e, const menu_disk& d) {
  boot_test::sector s = d.s;
  std::copy(boot_test::edition_sector(e).begin(), boot_test::edition_sector(e).begin() + CONFIG_AREA, s.begin());
  run r(s);
  for (unsigned p = 1; p <= 4; ++p) r.disk.sectors[start_of(p)] = boot_test::boot_sector(p);
  return r;
}

std::string lines(const pc::preview_result& r, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += r.screen[i] + "\n";
  return s;
}

class PreviewMenu : public ::testing::TestWithParam<edition> {};

// Keys, timeout and default decide which partition starts; the screen is
// the menu in the PC font; the boot's write-back is reported, and only
// reported.
TEST_P(PreviewMenu, KeysChooseThePartition) {
  const struct {
    const char* keys;
    char default_slot;
    std::uint16_t timeout;
    outcome result;
    unsigned partition;
  } cases[] = {
      {"3", '1', 91, outcome::start, 3},
      {"wait", '2', 91, outcome::start, 2},           // the timeout runs: the default
      {"", '2', 91, outcome::start, 2},               // no keys at all: the same
      {"wait", ' ', 91, outcome::waits_for_key, 0},   // no default: waits
      {"", '1', 0, outcome::waits_for_key, 0},        // no timeout: waits
      {"wait,4", ' ', 91, outcome::start, 4},         // a key after the timeout ran out
      {"9,F2", '1', 91, outcome::start, 2},           // a key not in the table ends the timed wait
      {"KP3,Enter", '1', 91, outcome::start, 3},
      {"Enter", '4', 91, outcome::start, 4},
  };
  for (const auto& c : cases) {
    menu_disk d = boot_test::four_partitions().default_slot(c.default_slot).timeout(c.timeout);
    run r = menu_run(GetParam(), d);
    pc::preview_result p = r.keys(c.keys).go();
    SCOPED_TRACE(std::string("keys ") + c.keys);
    ASSERT_EQ(c.result, p.result) << pc::preview_text(p);
    EXPECT_EQ(std::string(1, c.default_slot == ' ' ? ' ' : c.default_slot) + " \u25BC\n  1. DOS\n  2. NT\n"
                  "  3. Win98\n  4. Linux\n",
              lines(p, 5));
    EXPECT_EQ(c.partition == 0 ? std::nullopt : std::optional<unsigned>(c.partition), p.partition);
    EXPECT_EQ(c.result == outcome::start ? 0 : 7, pc::preview_exit_code(p));
    if (c.partition == 0) continue;
    EXPECT_EQ(start_of(c.partition), p.start_sector);
    EXPECT_TRUE(p.signature);
    EXPECT_EQ(0x80, p.dl);
    EXPECT_EQ(0x0000, p.ds);
    EXPECT_EQ(0x07BE + 16 * (c.partition - 1), p.si);
    // The chosen partition becomes active in the sector written back.
    ASSERT_TRUE(p.sector0_written);
    EXPECT_EQ(0x80, (*p.sector0_written)[0x1BE + 16 * (c.partition - 1)]);
  }
}

// What stops the menu: a boot sector without 55 AA, one that cannot be
// read, and a partition whose type no longer matches (not listed).
TEST_P(PreviewMenu, StopsAreNamed) {
  {
    run r = menu_run(GetParam(), boot_test::four_partitions());
    r.disk.sectors[start_of(2)] = boot_test::boot_sector(2, false);
    pc::preview_result p = r.keys("2").go();
    EXPECT_EQ(outcome::no_signature, p.result);
    EXPECT_EQ(2u, p.partition.value_or(0));
    EXPECT_FALSE(p.jumped);
    EXPECT_EQ("!x", p.screen[5]);
  }
  {
    run r = menu_run(GetParam(), boot_test::four_partitions());
    r.disk.failing.insert(start_of(3));
    pc::preview_result p = r.keys("3").go();
    EXPECT_EQ(outcome::read_error, p.result);
    EXPECT_EQ(3u, p.partition.value_or(0));
    EXPECT_EQ("Rd", p.screen[5]);
    EXPECT_NE(std::string::npos, pc::preview_text(p).find("(partition 3) could not be read"));
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, PreviewMenu, ::testing::Values(edition::classic, edition::lba),
                         [](const auto& info) { return std::string(boot_test::edition_name(info.param)); });

// A partition beyond the reach of CHS (cylinder 1023 and up): the classic
// edition reads where the table's CHS fields point, the LBA edition by its
// linear address; and without the int 13h extensions the LBA edition
// falls back to CHS as well.
TEST(PreviewReach, BeyondCylinder1023) {
  constexpr std::uint32_t FAR = 1100u * 255 * 63;  // cylinder 1100
  const struct {
    edition e;
    bool extensions;
    outcome result;
  } cases[] = {
      {edition::classic, true, outcome::no_signature},
      {edition::lba, true, outcome::start},
      {edition::lba, false, outcome::no_signature},
  };
  for (const auto& c : cases) {
    // CHS fields at their maximum, as partitioning tools write them beyond
    // their reach: cylinder 1023, head 254, sector 63.
    menu_disk d = boot_test::four_partitions();
    d.part(4, {0x00, 0x83, 254, 0xFFFF, FAR});
    run r = menu_run(c.e, d);
    r.disk.sectors[FAR] = boot_test::boot_sector(4);
    r.in.disk_sectors = FAR + 2048;
    r.in.extensions = c.extensions;
    pc::preview_result p = r.keys("4").go();
    SCOPED_TRACE(boot_test::edition_name(c.e) + std::string(c.extensions ? "" : " without extensions"));
    EXPECT_EQ(c.result, p.result) << pc::preview_text(p);
    if (c.result == outcome::start) EXPECT_EQ(4u, p.partition.value_or(0));
    else EXPECT_EQ(1023ull * 255 * 63 + 254ull * 63 + 62, p.start_sector);
  }
}

// The classic edition's Y2K fix: the date written to the clock is reported.
TEST(PreviewClock, Y2kFixSetsTheDate) {
  menu_disk d = boot_test::four_partitions().y2k(0x26, 0x12);
  run r = menu_run(edition::classic, d);
  pc::parse_rtc_date("1926-01-03", r.in.date);  // a clock that lost its century, a new month
  pc::preview_result p = r.keys("1").go();
  ASSERT_EQ(outcome::start, p.result);
  ASSERT_TRUE(p.rtc_written);
  char text[11];
  pc::format_rtc_date(*p.rtc_written, text);
  EXPECT_STREQ("2027-01-03", text);
  EXPECT_NE(std::string::npos, pc::preview_text(p).find("y2k_year"));
}

// A geometry other than the one the table was written with sends the
// classic edition's CHS read elsewhere: no partition starts there.
TEST(PreviewGeometry, ADisagreeingBiosReadsAnotherSector) {
  run r = menu_run(edition::classic, boot_test::four_partitions());
  r.in.chs = {16, 63};
  pc::preview_result p = r.keys("1").go();
  EXPECT_EQ(outcome::no_signature, p.result);
  EXPECT_FALSE(p.partition);
  EXPECT_EQ((100ull * 16 + 3) * 63, p.start_sector);
}

const boot_test::sector& standard_record() {
  static const boot_test::sector s = [] {
    std::ifstream f(KORVANE_STANDARD_MBR_BIN, std::ios::binary);
    return boot_test::sector((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }();
  return s;
}

// The standard record of --uninstall, which has no menu: it starts the
// active partition, or stops with its own message.
TEST(PreviewStandardRecord, StartsTheActivePartitionOrSaysWhy) {
  const struct {
    std::uint8_t flag;
    bool extensions;
    outcome result;
    const char* screen;
  } cases[] = {
      {0x80, true, outcome::start, ""},
      {0x80, false, outcome::start, ""},
      {0x00, true, outcome::halt, "No active partition"},
  };
  for (const auto& c : cases) {
    boot_test::sector s = standard_record();
    std::uint8_t* e = &s[0x1CE];  // partition 2 at LBA 4096 = CHS 0/65/2
    e[0] = c.flag;
    e[1] = 65;
    e[2] = 2;
    e[3] = 0;
    e[4] = 0x83;
    e[8] = 0x00;
    e[9] = 0x10;
    run r(s);
    r.disk.sectors[4096] = boot_test::boot_sector(2);
    r.in.extensions = c.extensions;
    pc::preview_result p = r.go();
    EXPECT_EQ(c.result, p.result) << pc::preview_text(p);
    EXPECT_EQ(c.screen, p.screen[0]);
    if (c.result != outcome::start) continue;
    EXPECT_EQ(2u, p.partition.value_or(0));
    EXPECT_EQ(0x0000, p.ds);
    EXPECT_EQ(0x07CE, p.si);
    EXPECT_FALSE(p.sector0_written);
  }
}

// Hand-assembled sectors, a few bytes each, for what no boot program of
// the tree does.
boot_test::sector program(std::initializer_list<std::uint8_t> code) {
  boot_test::sector s(512, 0);
  std::copy(code.begin(), code.end(), s.begin());
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// The teletype: CR, LF, BS, BEL, the last column, and scrolling.
TEST(PreviewScreen, Teletype) {
  // 7C00: mov si, 7C20h / 7C03: lodsb / test al, al / jz 7C0Eh / mov ah, 0Eh /
  //       int 10h / jmp 7C03h / 7C0E: cli / hlt       (the text at 7C20h)
  boot_test::sector s = program(
      {0xBE, 0x20, 0x7C, 0xAC, 0x84, 0xC0, 0x74, 0x06, 0xB4, 0x0E, 0xCD, 0x10, 0xEB, 0xF5, 0xFA, 0xF4});
  std::string text = "abc\bX\x07\r\nline 2\rL";
  for (int i = 3; i <= 26; ++i) text += "\r\n" + std::to_string(i);
  text += "\r\n" + std::string(80, '=') + "\x1F";
  std::copy(text.begin(), text.end(), s.begin() + 0x20);
  ASSERT_LT(0x20 + text.size(), 510u);
  pc::preview_result p = run(s).go();
  EXPECT_EQ(outcome::halt, p.result);
  // 28 rows written: the first three scrolled away.
  EXPECT_EQ("4", p.screen[0]);
  EXPECT_EQ("26", p.screen[22]);
  EXPECT_EQ(std::string(80, '='), p.screen[23]);
  EXPECT_EQ("\u25BC", p.screen[24]);
  EXPECT_EQ(24u, p.cursor_row);
  EXPECT_EQ(1u, p.cursor_column);
  boot_test::sector t = s;
  std::string short_text = "abc\bX\x07\r\nline 2\rL";
  std::copy(short_text.begin(), short_text.end(), t.begin() + 0x20);
  t[0x20 + short_text.size()] = 0;
  pc::preview_result q = run(t).go();
  EXPECT_EQ("abX", q.screen[0]);
  EXPECT_EQ("Line 2", q.screen[1]);
}

// Sectors that would run for ever, or run off the machine, end with
// "limit"; those that ask for what the model lacks end at once, naming it.
TEST(PreviewHostile, EndsInTime) {
  struct {
    const char* what;
    boot_test::sector s;
    outcome result;
    const char* says;
  } cases[] = {
      {"a loop without requests", program({0x40, 0xEB, 0xFD}), outcome::limit, "no BIOS request"},  // inc ax; jmp
      {"a jump into the ROM", program({0xEA, 0xF0, 0xFF, 0x00, 0xF0}), outcome::limit, "ROM area"},
      {"a jump past the 1 MiB", program({0xEA, 0x10, 0x00, 0xFF, 0xFF}), outcome::limit, ""},
      {"prints for ever", program({0xB8, 0x41, 0x0E, 0xCD, 0x10, 0xEB, 0xF9}), outcome::limit, ""},
      {"an invalid instruction", program({0x0F, 0xFF}), outcome::limit, ""},
      {"cli and hlt", program({0xFA, 0xF4}), outcome::halt, ""},
      {"sti, hlt, for ever", program({0xFB, 0xF4, 0xEB, 0xFD}), outcome::halt, ""},
      {"a service the model lacks", program({0xB4, 0x0A, 0xCD, 0x13, 0xEB, 0xFE}), outcome::unsupported,
       "int 13h AH=0Ah"},
      {"int 19h", program({0xCD, 0x19}), outcome::unsupported, "int 19h"},
      {"a key check with no key, for ever", program({0xB4, 0x01, 0xCD, 0x16, 0xEB, 0xFA}),
       outcome::waits_for_key, ""},
  };
  for (auto& c : cases) {
    run r(c.s);
    // The endless key check ends by its count of polls, not by the host's
    // clock: on a loaded machine the clock's limit would come first.
    if (c.result == outcome::waits_for_key) r.in.limits.run_ms = 60'000;
    auto t0 = std::chrono::steady_clock::now();
    pc::preview_result p = r.go();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(c.result, p.result) << c.what << ": " << pc::preview_text(p);
    // Never hangs; how soon it ends is the bench's to measure.
    EXPECT_LT(seconds, 10.0) << c.what;
    std::string told = p.result == outcome::unsupported ? p.unsupported_service : p.limit_reason;
    EXPECT_NE(std::string::npos, told.find(c.says)) << c.what << ": " << told;
    EXPECT_EQ(7, pc::preview_exit_code(p));
  }
}

// A stretch of code without BIOS requests longer than the host-time limit:
// a boot record is stopped by it, a followed run (a loader's work, on a
// slow or loaded host) goes on to its next request.
TEST(PreviewHostile, AFollowedRunIsNotStoppedByTheHostsClockAlone) {
  // mov dx, 16 / 7C03: mov cx, FFFFh / 7C06: loop 7C06h / dec dx / jnz 7C03h /
  // mov ax, 0E78h / int 10h / xor ax, ax / int 16h / jmp $
  boot_test::sector s = program({0xBA, 0x10, 0x00, 0xB9, 0xFF, 0xFF, 0xE2, 0xFE, 0x4A, 0x75, 0xF8, 0xB8, 0x78,
                                 0x0E, 0xCD, 0x10, 0x31, 0xC0, 0xCD, 0x16, 0xEB, 0xFE});
  for (bool follow : {false, true}) {
    run r(s);
    r.in.limits.quiet_ms = 1;
    r.in.follow = follow;
    pc::preview_result p = r.go();
    if (follow) {
      EXPECT_EQ(outcome::waits_for_key, p.result) << p.limit_reason;
      EXPECT_EQ("x", p.screen[0]);
    } else {
      EXPECT_EQ(outcome::limit, p.result);
      EXPECT_EQ("no BIOS request for 1 ms", p.limit_reason);
    }
  }
}

// The whole text of a preview, once: screen, outcome, write-back.
TEST(PreviewText, ScreenThenWhatTheBootDoes) {
  menu_disk d = boot_test::four_partitions().default_slot('1');
  pc::preview_result p = menu_run(edition::classic, d).keys("2").go();
  EXPECT_EQ(
      "1 \u25BC\n  1. DOS\n  2. NT\n  3. Win98\n  4. Linux\n\n"
      "korvane: preview: partition 2 would start (type 0x07, first sector " +
          std::to_string(start_of(2)) +
          "); it has 55 AA; DL = 0x80, DS:SI = 0000:07CE\n"
          "korvane: preview: the boot would write sector 0, changing partition 2 boot_flag 0x1CE\n",
      pc::preview_text(p));
}

TEST(PreviewOptions, KeysAndDates) {
  std::vector<pc::scripted_key> keys;
  std::string bad;
  ASSERT_TRUE(pc::parse_key_list("1,f4,Enter,ESC,space,kp_1,KP0,wait,0", keys, bad));
  const std::uint16_t codes[] = {0x0231, 0x3E00, 0x1C0D, 0x011B, 0x3920, 0x4F00, 0x5200, 0, 0x0B30};
  ASSERT_EQ(std::size(codes), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(codes[i], keys[i].code) << i;
  EXPECT_TRUE(keys[7].wait);
  // The keys a loader's menu takes, as int 16h 00h returns them with Num
  // Lock off; the keypad's names and the gray keys' give the same codes.
  const struct {
    const char* name;
    std::uint16_t code;
  } named[] = {
      {"Up", 0x4800},   {"down", 0x5000}, {"LEFT", 0x4B00}, {"Right", 0x4D00}, {"Home", 0x4700},
      {"End", 0x4F00},  {"PgUp", 0x4900}, {"pg_dn", 0x5100}, {"Ins", 0x5200},  {"Del", 0x5300},
      {"Tab", 0x0F09},  {"Backspace", 0x0E08}, {"KP8", 0x4800}, {"KP6", 0x4D00}, {"KP7", 0x4700},
      {"KP9", 0x4900},
  };
  for (const auto& k : named) {
    ASSERT_TRUE(pc::parse_key_list(k.name, keys, bad)) << k.name;
    ASSERT_EQ(1u, keys.size()) << k.name;
    EXPECT_EQ(k.code, keys[0].code) << k.name;
    EXPECT_FALSE(keys[0].wait) << k.name;
  }
  for (const char* wrong : {"1,,2", "F5", "1,x", ",", "Back", "Up,"}) {
    EXPECT_FALSE(pc::parse_key_list(wrong, keys, bad)) << wrong;
  }
  ASSERT_FALSE(pc::parse_key_list("2,PrtSc", keys, bad));
  EXPECT_EQ("PrtSc", bad);

  pc::rtc_date d;
  ASSERT_TRUE(pc::parse_rtc_date("2000-02-29", d));
  EXPECT_EQ((pc::rtc_date{0x20, 0x00, 0x02, 0x29}), d);
  for (const char* wrong : {"1900-02-29", "2026-13-01", "2026-04-31", "2026-1-01", "26-01-01", "2026-01-01x",
                            "0999-01-01", "2026/01/01"}) {
    EXPECT_FALSE(pc::parse_rtc_date(wrong, d)) << wrong;
  }
}

// What a terminal sends for a key, as the BIOS's key: the sequences of
// xterm, the vt and the Linux console, the keypad in application mode and
// as cursor keys, a lone Esc only once nothing follows it, and bytes of no
// key skipped whole.
TEST(PreviewTerminal, KeysFromTheTerminalsBytes) {
  const struct {
    const char* bytes;
    int key;
    std::size_t used;  // 0: wait for more
  } cases[] = {
      {"2", 0x0332, 1},        {"0", 0x0B30, 1},        {"\r", 0x1C0D, 1},        {" ", 0x3920, 1},
      {"\x03", -1, 1},         {"x", 0, 1},             {"\x1bOP", 0x3B00, 3},    {"\x1b[14~", 0x3E00, 5},
      {"\x1b[[B", 0x3C00, 4},  {"\x1bOq", 0x4F00, 3},   {"\x1bOp", 0x5200, 3},    {"\x1bOM", 0x1C0D, 3},
      {"\x1b[F", 0x4F00, 3},   {"\x1b[B", 0x5000, 3},   {"\x1b[6~", 0x5100, 4},   {"\x1b[D", 0x4B00, 3},
      {"\x1b[2~", 0x5200, 4},  {"\x1b", 0, 0},          {"\x1b[1", 0, 0},         {"\x1bO", 0, 0},
      {"\x1b[15~", 0, 5},      {"\x1bx", 0x011B, 1},    {"\x1b[A2", 0x4800, 3},      {"\t", 0x0F09, 1},
      {"\x1b[5~", 0x4900, 4},  {"\x1b[H", 0x4700, 3},   {"\x1b[C", 0x4D00, 3},
  };
  for (const auto& c : cases) {
    std::size_t used = 99;
    EXPECT_EQ(c.key, pc::terminal_keys::key_of(c.bytes, used)) << c.bytes + 1;
    EXPECT_EQ(c.used, used) << c.bytes + 1;
  }
}

// The line below the PC's rows on a terminal: the disk, the stage, the
// PC's clock, the way out; cut to the terminal's width.
TEST(PreviewTerminal, StatusLineNamesTheDiskTheStageAndTheClock) {
  const pc::boot_stage entry{0, std::nullopt, 0x80, 0, 0};
  const pc::boot_stage partition2{10240, 2u, 0x80, 0, 0x7CE};
  const pc::boot_stage elsewhere{63, std::nullopt, 0x80, 0, 0};
  const std::uint32_t noon = 786521;  // 12:00:00, at 18.2065 ticks a second
  const struct {
    const char* disk;
    bool menu;
    std::vector<pc::boot_stage> chain;
    std::uint32_t ticks;
    unsigned width;
    const char* line;
  } cases[] = {
      {"disk.img", true, {entry}, noon, 80, "korvane: disk.img | menu | 12:00:00 | Ctrl-C ends the preview"},
      {"disk.img", false, {entry}, 0, 80, "korvane: disk.img | sector 0 | 00:00:00 | Ctrl-C ends the preview"},
      {"disk.img", true, {entry, partition2}, noon + 183, 80,
       "korvane: disk.img | loader (partition 2) | 12:00:10 | Ctrl-C ends the preview"},
      {"disk.img", false, {entry, elsewhere}, 1573039, 80,
       "korvane: disk.img | loader (sector 63) | 23:59:59 | Ctrl-C ends the preview"},
      // The disk's name gives way first, then the line is cut.
      {"/srv/images/disk.img", true, {entry}, noon, 62,
       "korvane: ...sk.img | menu | 12:00:00 | Ctrl-C ends the preview"},
      {"disk.img", true, {entry}, noon, 30, "korvane: disk.img | menu | 12:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.line, pc::terminal_keys::status_line(c.disk, c.menu, c.chain, c.ticks, c.width));
  }
}

}  // namespace
}  // namespace korvane
