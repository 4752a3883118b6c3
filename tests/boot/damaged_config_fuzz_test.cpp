// SPDX-License-Identifier: MIT
// Seeded random configuration areas and partition tables, each booted with a
// few random keys; every run must keep to the memory rules: writes only to
// the loaded copy's configuration area, the menu number and the stack; code
// only from the program's own code. Reads stay inside the two copies and the
// two BIOS data fields too, except where a text lost its NUL: the text
// printer reads such a text until it meets a zero byte, so that rule is
// checked on the runs whose texts all end.
//
// The order words are fully random 16-bit words (bit 15 included) mixed with
// the record's own values and with near misses of them, in any order and
// repeated; everything else is random as well: names, header and item texts
// without a NUL, hide masks with bits 4-7, word 4, flags, types, start_lba,
// default slot, timeout, the Y2K fields and the clock. A run that boots must
// boot a real entry whose word the walk reached and that is still shown.
//
// The LBA edition bounds its text printer, so for it the read rule holds on
// every run; it also meets BIOSes with and without the extensions and every
// entry state of entry_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "scenario.hpp"

namespace korvane::boot_test {
namespace {

constexpr std::uint32_t SEED = 20000101;
constexpr int RUNS = 2000;

std::uint16_t random_order_word(std::mt19937& rng) {
  const std::uint16_t entry = order_word(1 + rng() % 4, rng() % 4 != 0);
  switch (rng() % 8) {
    case 0: return rng() % 2 ? 0x0000 : 0x8000;
    case 1: return static_cast<std::uint16_t>(rng());  // anything at all
    case 2: return static_cast<std::uint16_t>(entry ^ (1u << (rng() % 15)));  // misaligned, or far off
    default: return entry;
  }
}

// The list as the program must read it: words up to the first one that is
// not an entry's word (shown or not), four at most.
std::size_t listed_words(const sector& s) {
  std::size_t n = 0;
  while (n < BOOT_ORDER_USED) {
    std::uint16_t w = get_le16(&s[order_word_offset(n)]);
    bool entry = false;
    for (unsigned p = 1; p <= PARTITION_COUNT; ++p) entry = entry || same_partition(w, order_word(p, false));
    if (!entry) break;
    ++n;
  }
  return n;
}

struct damaged_disk {
  menu_disk d;
  bool texts_end = true;  // every text has its NUL
};

damaged_disk random_disk(std::mt19937& rng) {
  damaged_disk r;
  menu_disk& d = r.d;
  auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
  for (std::size_t off = CONFIG_AREA; off < SECTOR_SIZE; ++off) d.s[off] = byte();
  for (std::size_t i = 0; i < BOOT_ORDER_USED; ++i) set_le16(&d.s[order_word_offset(i)], random_order_word(rng));
  // Texts: most of the time well formed, sometimes without any NUL.
  auto text = [&](std::size_t off, std::size_t n) {
    if (rng() % 8 == 0) {
      for (std::size_t i = 0; i < n; ++i) d.s[off + i] |= 1;  // no NUL anywhere
      r.texts_end = false;
    } else {
      d.s[off + n - 1] = 0;
    }
  };
  text(HEADER_TAIL, HEADER_TAIL_SIZE);
  text(ITEM_PREFIX, ITEM_PREFIX_SIZE);
  for (unsigned p = 0; p < 4; ++p) text(entry_offset(p), ENTRY_NAME_SIZE);
  if (rng() % 3) d.s[DEFAULT_SLOT] = static_cast<std::uint8_t>("  1234"[rng() % 6]);
  set_le16(&d.s[TIMEOUT_TICKS], static_cast<std::uint16_t>(rng() % 3 ? rng() % 40 : rng()));
  if (rng() % 2) d.s[Y2K_YEAR] = 0xFF;
  if (rng() % 4) {
    // types that meet the saved types in the ways the walk cares about
    for (unsigned p = 0; p < 4; ++p) {
      std::uint8_t saved = d.s[entry_offset(p) + ENTRY_SAVED_TYPE] % 0x20;
      d.s[entry_offset(p) + ENTRY_SAVED_TYPE] = saved;
      const std::uint8_t choices[] = {saved, static_cast<std::uint8_t>(saved | 0x10), 0x10, byte()};
      d.s[partition_offset(p) + PART_SYSTEM_TYPE] = choices[rng() % 4];
    }
  }
  d.s[BOOT_SIGNATURE] = 0x55;
  d.s[BOOT_SIGNATURE + 1] = 0xAA;
  return r;
}

// After a boot, BP holds the chosen entry's address: it must be one of the
// four entries, designated by a word the walk reached, still shown in the
// sector as the boot left it on disk.
std::string booted_unlisted_entry(const machine& m, const sector& booted) {
  const sector& after = m.writes.empty() ? booted : m.writes.back();
  std::size_t n = listed_words(booted);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t w = get_le16(&after[order_word_offset(i)]);
    if (order_shown(w) && static_cast<std::uint16_t>((w & ORDER_ADDRESS_BITS) * 2u) == m.bp) return {};
  }
  char buf[80];
  std::snprintf(buf, sizeof buf, "booted the entry at %04X, not a shown word of the %zu listed", m.bp, n);
  return buf;
}

TEST(DamagedConfiguration, RandomSectorsKeepToTheMemoryRules) {
  std::mt19937 rng(SEED);
  const std::uint16_t table[] = {keys::ENTER, keys::ONE, keys::TWO, keys::THREE, keys::FOUR, keys::F1,
                                 keys::F3,    keys::END, keys::LEFT, keys::A,    keys::SPACE, keys::F5};
  int chained = 0, reads_checked = 0, ended_by_damaged_word = 0;
  for (int run = 0; run < RUNS; ++run) {
    damaged_disk r = random_disk(rng);
    const menu_disk& d = r.d;
    const bool lba = tested_edition() == edition::lba;
    machine m;
    m.disk[machine::chs_key(0, 0, 1)] = d.s;
    for (unsigned p = 0; p < 4; ++p) {  // a boot sector wherever the table points
      const std::uint8_t* e = &d.s[partition_offset(p)];
      unsigned cyl = e[PART_START_CYL_SECTOR + 1] | ((e[PART_START_CYL_SECTOR] & 0xC0) << 2);
      std::uint64_t key = machine::chs_key(cyl, e[PART_START_HEAD], e[PART_START_CYL_SECTOR] & 0x3F);
      std::uint64_t by_lba = m.lba_key(get_le32(e + PART_START_LBA));
      for (std::uint64_t k : {key, by_lba})
        if (k != machine::chs_key(0, 0, 1)) m.disk[k] = boot_sector(p + 1);
    }
    m.extensions = rng() % 4 != 0;
    const entry_state entries[] = {{0x0000, 0x7C00, 0x0202}, {0x0000, 0x7C00, 0x0002}, {0x07C0, 0x0000, 0x0202},
                                   {0x0000, 0x7C00, 0x0602}, {0x07C0, 0x0000, 0x0402}};
    m.entry = entries[rng() % (lba ? std::size(entries) : 2)];
    m.tick = rng() % 0x1800B0;
    m.clock = {0x19, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() % 0x13),
               0x01};
    m.clock_failures = static_cast<long>(rng() % 4);
    m.read_failures = static_cast<int>(rng() % 7);
    m.display_page = static_cast<std::uint8_t>(rng() % 8);
    int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k)
      m.keys.push_back({table[rng() % std::size(table)], static_cast<std::uint32_t>(m.tick + rng() % 30)});
    m.run();
    SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(SEED));
    ASSERT_NE(outcome::fault, m.result) << m.fault_reason;
    ASSERT_EQ("", writes_outside_allowed(m));
    ASSERT_EQ("", jumped_outside(m));
    if (r.texts_end || lba) {
      ASSERT_EQ("", reads_outside_allowed(m));
      ++reads_checked;
    }
    // The menu number counts exactly the listed words (four at most).
    std::size_t listed = listed_words(d.s);
    ASSERT_EQ(listed, static_cast<std::uint8_t>(m.byte_at(RELOCATED_BASE + MENU_NUMBER) - d.s[MENU_NUMBER]));
    if (m.result == outcome::chain) {
      ASSERT_EQ("", booted_unlisted_entry(m, d.s));
      ++chained;
    }
    ended_by_damaged_word +=
        listed < BOOT_ORDER_USED && !order_ends_list(get_le16(&d.s[order_word_offset(listed)]));
  }
  // The sample must reach the end of a boot, meet damaged words and keep its
  // texts whole often enough to mean something.
  EXPECT_GT(chained, RUNS / 10);
  EXPECT_GT(ended_by_damaged_word, RUNS / 4);
  EXPECT_GT(reads_checked, RUNS / 4);
}

}  // namespace
}  // namespace korvane::boot_test
