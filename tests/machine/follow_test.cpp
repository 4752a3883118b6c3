// SPDX-License-Identifier: MIT
// The preview with `follow`: the run goes on into the boot sector the menu
// starts and whatever that starts, each entry a stage, until the code
// waits for a key with none left, leaves the BIOS, or a limit ends it;
// without `follow` it ends at the first jump, as ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "preview.hpp"
#include "scenario.hpp"

namespace korvane {
namespace {

using pc::outcome;
using sector = boot_test::sector;

sector sector_file(const char* name) {
  std::ifstream f(std::string(KORVANE_TEST_SECTORS) + "/" + name + ".bin", std::ios::binary);
  sector s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(512u, s.size()) << name;
  s.resize(512);
  return s;
}

std::uint32_t start_of(unsigned p) {
  std::uint16_t cs = boot_test::cyl_sector_of(p);
  return boot_test::lba_of((cs >> 8) | ((cs & 0xC0) << 2), boot_test::head_of(p), cs & 0x3F);
}

// The boot tests' menu disk (classic edition, partition 1 the default
// and no timeout unless named), with `boot` as partition 2's boot sector.
struct follow_run {
  std::map<std::uint64_t, sector> disk;
  pc::preview_input in;

  explicit follow_run(const sector& s0) {
    std::copy(s0.begin(), s0.end(), in.sector0.begin());
    disk[0] = s0;
    in.disk_sectors = std::uint64_t{1} << 24;
    in.follow = true;
  }
  static follow_run menu(const sector& boot, char default_slot = '1', std::uint16_t timeout_ticks = 0) {
    boot_test::menu_disk d = boot_test::four_partitions().default_slot(default_slot).timeout(timeout_ticks);
    sector s = d.s;
    const sector& code = boot_test::edition_sector(boot_test::edition::classic);
    std::copy(code.begin(), code.begin() + CONFIG_AREA, s.begin());
    follow_run r(s);
    for (unsigned p = 1; p <= 4; ++p) r.disk[start_of(p)] = boot_test::boot_sector(p);
    r.disk[start_of(2)] = boot;
    return r;
  }
  follow_run& keys(const char* list) {
    std::string bad;
    EXPECT_TRUE(pc::parse_key_list(list, in.keys, bad)) << bad;
    return *this;
  }
  pc::preview_result go() {
    in.read = [this](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
      for (std::uint32_t i = 0; i < count; ++i) {
        auto it = disk.find(lba + i);
        for (unsigned b = 0; b < 512; ++b) out[i * 512 + b] = it == disk.end() ? 0 : it->second[b];
      }
      return true;
    };
    return pc::run_preview(in);
  }
};

bool screen_has(const pc::preview_result& r, const std::string& text) {
  return std::any_of(r.screen.begin(), r.screen.end(),
                     [&text](const std::string& row) { return row.find(text) != std::string::npos; });
}

void expect_stage(const pc::boot_stage& s, std::uint64_t lba, std::optional<unsigned> partition) {
  EXPECT_EQ(lba, s.lba);
  EXPECT_EQ(partition, s.partition);
  EXPECT_EQ(0x80, s.dl);
}

// The menu starts partition 2, whose boot sector prints and reads keys:
// the keys left after the menu's go on to it, and the run ends when it
// waits with none left. The result still tells of the menu's jump.
TEST(PreviewFollow, IntoThePartitionsBootSector) {
  follow_run r = follow_run::menu(sector_file("boot_sector"));
  pc::preview_result p = r.keys("2,7").go();
  ASSERT_EQ(outcome::waits_for_key, p.result) << pc::preview_text(p);
  EXPECT_TRUE(screen_has(p, "VBR7")) << pc::preview_text(p);
  EXPECT_TRUE(p.started);
  EXPECT_EQ(2u, p.partition);
  EXPECT_EQ(start_of(2), p.start_sector);
  EXPECT_EQ(0, pc::preview_exit_code(p));
  ASSERT_EQ(2u, p.chain.size());
  expect_stage(p.chain[0], 0, std::nullopt);
  expect_stage(p.chain[1], start_of(2), 2);
  EXPECT_EQ(0x0000, p.chain[1].ds);
  EXPECT_EQ(0x07CE, p.chain[1].si);  // the menu's relocated entry 2

  // Without follow: the same boot ends at the jump, as ever.
  follow_run once = follow_run::menu(sector_file("boot_sector"));
  once.in.follow = false;
  pc::preview_result q = once.keys("2,7").go();
  EXPECT_EQ(outcome::start, q.result);
  EXPECT_FALSE(screen_has(q, "VBR"));
  EXPECT_EQ(2u, q.chain.size());
  EXPECT_EQ(0, pc::preview_exit_code(q));
}

// A boot sector that reads another to 0000:7C00 and jumps: a third stage,
// of no partition; what the result says of the menu's jump stays.
TEST(PreviewFollow, EveryBootSectorEnteredIsAStage) {
  follow_run r = follow_run::menu(sector_file("boot_sector_chain"));
  r.disk[100] = sector_file("boot_sector");
  pc::preview_result p = r.keys("2").go();
  ASSERT_EQ(outcome::waits_for_key, p.result) << pc::preview_text(p);
  ASSERT_EQ(3u, p.chain.size());
  expect_stage(p.chain[1], start_of(2), 2);
  expect_stage(p.chain[2], 100, std::nullopt);
  EXPECT_EQ(0x0000, p.chain[2].si);
  EXPECT_EQ(2u, p.partition);
  EXPECT_EQ(start_of(2), p.start_sector);
  EXPECT_TRUE(screen_has(p, "VBRVBR")) << pc::preview_text(p);
}

// A loader that looks for a key when none is left waits at its prompt;
// a `wait` lets its timeout run out (ten minutes here) first.
TEST(PreviewFollow, ALoadersPromptAndItsTimeout) {
  follow_run at_prompt = follow_run::menu(sector_file("boot_sector_timeout"));
  pc::preview_result p = at_prompt.keys("2").go();
  ASSERT_EQ(outcome::waits_for_key, p.result) << pc::preview_text(p);
  EXPECT_TRUE(screen_has(p, "VBR")) << pc::preview_text(p);
  EXPECT_FALSE(screen_has(p, "VBRT")) << pc::preview_text(p);
  EXPECT_LT(p.ticks, 100u);

  // The count read from the data area, or through int 1Ah between the
  // polls (and polled on after the timeout, as a menu without countdown
  // does): the wait ends either way.
  for (const char* fixture : {"boot_sector_timeout", "boot_sector_timeout_int"}) {
    SCOPED_TRACE(fixture);
    follow_run waited = follow_run::menu(sector_file(fixture));
    pc::preview_result q = waited.keys("2,wait").go();
    ASSERT_EQ(outcome::waits_for_key, q.result) << pc::preview_text(q);
    EXPECT_TRUE(screen_has(q, "VBRT")) << pc::preview_text(q);
    EXPECT_GE(q.ticks, 10920u);
  }

  // A `wait` is one timeout: the menu's runs out and starts partition 2,
  // and the key after it reaches the loader's prompt before its own.
  follow_run after_menu = follow_run::menu(sector_file("boot_sector_timeout"), '2', 91);
  pc::preview_result k = after_menu.keys("wait,7").go();
  ASSERT_EQ(outcome::waits_for_key, k.result) << pc::preview_text(k);
  EXPECT_TRUE(screen_has(k, "VBR7")) << pc::preview_text(k);
  EXPECT_LT(k.ticks, 10920u);
}

// How a followed boot ends besides a key wait: leaving the BIOS for a
// system of its own, in protected mode, quietly or by touching hardware
// the model lacks; a sector 0 that does so itself enters no partition; a
// limit and a CPU exception end it as without follow.
TEST(PreviewFollow, LeavingTheBiosAndOtherEnds) {
  const struct {
    const char* what;
    sector s0;           // empty: the menu, starting partition 2 with `boot`
    const char* boot;
    outcome result;
    const char* says;
    int exit_code;
    std::size_t stages;
  } cases[] = {
      {"a system that runs on without the BIOS", {}, "boot_sector_leave", outcome::left_bios,
       "no BIOS request for 1 s", 0, 2},
      {"a system with the timer hooked and interrupts on", {}, "boot_sector_leave_hooked", outcome::left_bios,
       "no BIOS request for 1 s", 0, 2},
      {"a system that reads the disk controller", {}, "boot_sector_port", outcome::left_bios,
       "port 1F7h, which the preview's PC does not have", 0, 2},
      {"sector 0 that leaves the BIOS itself", sector_file("boot_sector_leave"), nullptr, outcome::left_bios,
       "no BIOS request for 1 s", 7, 1},
      {"a loop in real mode without requests", [] {
         sector s(512, 0);
         s[0] = 0x40, s[1] = 0xEB, s[2] = 0xFD;  // inc ax; jmp
         return s;
       }(), nullptr, outcome::limit, "no BIOS request", 7, 1},
      {"a port the model lacks, read in real mode: an empty bus", [] {
         sector s(512, 0);
         const std::uint8_t code[] = {0xBA, 0xF7, 0x01, 0xEC, 0xFA, 0xF4};  // mov dx, 1F7h; in al, dx; cli; hlt
         std::copy(std::begin(code), std::end(code), s.begin());
         return s;
       }(), nullptr, outcome::halt, "", 7, 1},
      {"a divide error nobody handles", [] {
         sector s(512, 0);
         s[0] = 0x31, s[1] = 0xC9, s[2] = 0xF6, s[3] = 0xF1;  // xor cx, cx; div cl
         return s;
       }(), nullptr, outcome::limit, "#DE at 0000:7C02", 7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    follow_run r = c.s0.empty() ? follow_run::menu(sector_file(c.boot)) : follow_run(c.s0);
    r.in.limits.left_bios_ticks = 18;  // a second: the rule, sooner
    pc::preview_result p = r.keys("2").go();
    ASSERT_EQ(c.result, p.result) << pc::preview_text(p);
    const std::string& told = p.result == outcome::left_bios ? p.left_reason : p.limit_reason;
    EXPECT_NE(std::string::npos, told.find(c.says)) << told;
    EXPECT_EQ(c.exit_code, pc::preview_exit_code(p));
    EXPECT_EQ(c.stages, p.chain.size());
    if (p.result == outcome::left_bios) {
      EXPECT_EQ("protected", p.left_mode);
      EXPECT_EQ("0008:", p.left_where.substr(0, 5));
      EXPECT_NE(std::string::npos, pc::preview_outcome_line(p).find("left the BIOS")) << pc::preview_outcome_line(p);
    }
  }
}

// Code that rewrites itself on every round costs a translation a round;
// Unicorn fails once they fill its buffer. The run ends first, scripted or
// not: here at a smaller growth than the preview's own.
TEST(PreviewFollow, CodeThatRewritesItselfEndsBeforeTheEmulatorFails) {
  const std::vector<std::uint8_t> loops[] = {
      // xor ax, ax; mov ds, ax; top: mov bx, 0; inc word [top + 1]; jmp top
      {0x31, 0xC0, 0x8E, 0xD8, 0xBB, 0x00, 0x00, 0xFF, 0x06, 0x05, 0x7C, 0xEB, 0xF7},
      // the same with a BIOS request in every round: mov ah, 0; int 1Ah
      {0x31, 0xC0, 0x8E, 0xD8, 0xBB, 0x00, 0x00, 0xFF, 0x06, 0x05, 0x7C, 0xB4, 0x00, 0xCD, 0x1A, 0xEB, 0xF3},
  };
  for (const auto& code : loops) {
    sector s(512, 0);
    std::copy(code.begin(), code.end(), s.begin());
    follow_run r(s);
    r.in.limits.grown_bytes = std::uint64_t{24} << 20;
    // The growth ends it, not the host's time nor the blocks run.
    r.in.limits.follow_run_ms = 600'000;
    r.in.limits.follow_blocks = 2'000'000;
    pc::preview_result p = r.keys("wait").go();
    ASSERT_EQ(outcome::limit, p.result) << pc::preview_text(p);
    EXPECT_EQ("code that rewrites itself made the preview grow by more than 24 MiB", p.limit_reason);
  }
}

// A scripted followed run is bounded by the blocks of code it runs, not by
// the host's time: work that goes on, asking the BIOS now and then, ends
// at the same point every time.
TEST(PreviewFollow, AScriptedRunEndsAfterItsBlocks) {
  sector s(512, 0);
  // mov cx, 1000; loop $; xor ax, ax; int 1Ah; jmp 7C00h
  const std::uint8_t code[] = {0xB9, 0xE8, 0x03, 0xE2, 0xFE, 0x31, 0xC0, 0xCD, 0x1A, 0xEB, 0xF5};
  std::copy(std::begin(code), std::end(code), s.begin());
  pc::preview_result runs[2];
  for (pc::preview_result& p : runs) {
    follow_run r(s);
    r.in.limits.follow_blocks = 3'000'000;
    p = r.keys("wait").go();
    ASSERT_EQ(outcome::limit, p.result) << pc::preview_text(p);
    EXPECT_EQ("the run took longer than 3000000 blocks of code", p.limit_reason);
  }
  EXPECT_EQ(runs[0].requests, runs[1].requests);
  EXPECT_EQ(runs[0].ticks, runs[1].ticks);
  EXPECT_NEAR(3000.0, static_cast<double>(runs[0].requests), 10.0);
}

}  // namespace
}  // namespace korvane
