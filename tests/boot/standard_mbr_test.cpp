// SPDX-License-Identifier: MIT
// The standard boot record that --uninstall writes: finding the active
// partition, reading its boot sector by LBA or by CHS, and the hand-off.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "scenario.hpp"
#include "standard_mbr.hpp"

namespace korvane::boot_test {
namespace {

// Runs the standard boot record in the simulated machine and checks which partition's boot sector
// it starts, how it reads it and what it prints when it cannot. standard_disk puts a partition
// table into the image loaded here, machine_with() turns it into a machine with marked boot
// sectors, and after run() expect_handed_over() checks registers, the table entry and memory use
// in one place. The image is read from its file once, at the first call, and shared. Tests change
// only their own copy of it.
const sector& standard_image() {
  static const sector image = [] {
    std::ifstream in(KORVANE_STANDARD_MBR_BIN, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    sector s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() != SECTOR_SIZE) {
      std::fprintf(stderr, "%s: not a 512-byte sector\n", KORVANE_STANDARD_MBR_BIN);
      // Each test here needs the image, so a missing or short file ends the whole run instead of
      // failing them one by one.
      std::abort();
    }
    return s;
  }();
  return image;
}

struct part {
  std::uint8_t flag = 0x00;
  std::uint8_t type = 0x83;
  unsigned cyl = 0, head = 0, sec = 1;  // the CHS start as the table gives it
  // 0 stands for an entry without a linear start, and machine_with() places no boot sector for it.
  std::uint32_t lba = 0;
};

// A standard record with four partitions: partition p starts at LBA
// 2048 * p, with the matching CHS address of 255 heads and 63 sectors.
struct standard_disk {
  sector s = standard_image();
  part parts[4];

  standard_disk() {
    // Partition 1 starts as the active one. Tests that want another call activate() or set()
    // afterwards.
    for (unsigned p = 1; p <= 4; ++p) set(p, chs_of(2048u * p, p == 1 ? 0x80 : 0x00));
    s[DISK_ID] = 0x4B;  // the disk's own bytes, which the record must not need
  }
  static part chs_of(std::uint32_t lba, std::uint8_t flag) {
    part x;
    x.flag = flag;
    x.lba = lba;
    // LBA 2048 gives cylinder 0, head 32 and sector 33, since 2048 = 32 * 63 + 32 and sectors
    // count from 1.
    x.cyl = lba / (255 * 63);
    x.head = (lba / 63) % 255;
    x.sec = lba % 63 + 1;
    return x;
  }
  standard_disk& set(unsigned p, part x) {
    // Kept beside the encoded bytes because machine_with() and the tests need the plain LBA and
    // CHS values.
    parts[p - 1] = x;
    std::uint8_t* e = &s[partition_offset(p - 1)];
    e[PART_BOOT_FLAG] = x.flag;
    e[PART_START_HEAD] = static_cast<std::uint8_t>(x.head);
    // Cylinder bits 8-9 share this byte with the sector number, and the cast on the next line
    // keeps the low eight.
    e[PART_START_CYL_SECTOR] = static_cast<std::uint8_t>(x.sec | ((x.cyl >> 2) & 0xC0));
    e[PART_START_CYL_SECTOR + 1] = static_cast<std::uint8_t>(x.cyl);
    e[PART_SYSTEM_TYPE] = x.type;
    set_le32(e + PART_START_LBA, x.lba);
    set_le32(e + PART_SECTOR_COUNT, 2048);
    return *this;
  }
  standard_disk& activate(unsigned p, std::uint8_t flag = 0x80) {
    // Clears all four flags first, so exactly one entry is active afterwards, or none when flag is
    // 0. Only the sector changes: the flag in parts keeps its old value.
    for (unsigned q = 1; q <= 4; ++q) s[partition_offset(q - 1) + PART_BOOT_FLAG] = 0;
    s[partition_offset(p - 1) + PART_BOOT_FLAG] = flag;
    return *this;
  }
};

// A machine holding the disk and each partition's boot sector at its LBA
// (the same sector as its CHS address, unless the test moves one).
machine machine_with(const standard_disk& d, bool extensions) {
  machine m;
  m.code_size = STANDARD_CODE_SIZE;
  m.extensions = extensions;
  m.disk[machine::chs_key(0, 0, 1)] = d.s;
  for (unsigned p = 1; p <= 4; ++p)
    if (d.parts[p - 1].lba != 0) m.disk[m.lba_key(d.parts[p - 1].lba)] = boot_sector(p);
  return m;
}

constexpr std::uint16_t TABLE_IN_COPY = RELOCATED_BASE + PARTITION_TABLE;  // 0x07BE

// The hand-off that loaders after a standard record rely on, and the
// memory the record may touch (its own copy, its stack, the loaded sector,
// the display page).
void expect_handed_over(const machine& m, const standard_disk& d, unsigned p, std::uint8_t drive) {
  // A failed ASSERT leaves only this function, so the calling test goes on with its own checks.
  ASSERT_EQ(outcome::chain, m.result) << m.fault_reason << " screen: " << m.screen;
  EXPECT_EQ(p, booted_partition(m));
  // Only DL carries the drive number, so DH is masked out.
  EXPECT_EQ(drive, m.dx & 0xFF);
  EXPECT_EQ(0, m.ds);
  EXPECT_EQ(0, m.es);
  EXPECT_EQ(0, m.ss);
  EXPECT_EQ(0x7C00, m.sp);
  EXPECT_EQ(0, m.cs);
  EXPECT_EQ(0x7C00, m.ip);
  // DS is 0, so SI alone is the entry's address in the relocated copy: partition 3 gives 0x07BE +
  // 32 = 0x07DE.
  EXPECT_EQ(TABLE_IN_COPY + 16 * (p - 1), m.si);
  EXPECT_EQ(m.si, m.bp);
  // The entry must reach the loader unchanged, boot flag included: an entry flagged 0x81 is still
  // 0x81 in memory.
  for (unsigned i = 0; i < 16; ++i)
    EXPECT_EQ(d.s[partition_offset(p - 1) + i], m.byte_at(m.si + i)) << "entry byte " << i;
  // Bit 9 of FLAGS is the interrupt flag. It must be set even when the record was entered with it
  // clear.
  EXPECT_TRUE(m.flags & 0x0200) << "interrupts enabled";
  EXPECT_EQ("", m.screen);
  for (const access& a : m.accesses) {
    bool copy = a.address >= 0x600 && a.address < 0x800;
    bool stack = a.address >= 0x7B80 && a.address < 0x7C00;
    // The record may look at the loaded sector, for instance at its signature, but must not write
    // to it.
    bool loaded = !a.write && a.address >= 0x7C00 && a.address < 0x7E00;
    bool page = !a.write && a.address == 0x462;
    EXPECT_TRUE(copy || stack || loaded || page)
        << (a.write ? "write" : "read") << " of " << std::hex << a.address << " at " << a.pc;
  }
}

struct boot_case {
  const char* what;
  bool extensions;
  unsigned active;
  std::uint8_t flag;         // the active entry's boot flag
  std::uint8_t entry_dl;     // what the BIOS passes
  std::uint8_t drive;        // what the loader must get
  bool by_lba;
};

void PrintTo(const boot_case& c, std::ostream* os) { *os << c.what; }

class StandardBoot : public ::testing::TestWithParam<boot_case> {};

TEST_P(StandardBoot, StartsTheActivePartitionWithItsEntryInDsSi) {
  const boot_case& c = GetParam();
  standard_disk d;
  d.activate(c.active, c.flag);
  machine m = machine_with(d, c.extensions);
  m.entry_dl = c.entry_dl;
  m.run();
  expect_handed_over(m, d, c.active, c.drive);
  // A read that succeeds is not repeated, and no read by the other method comes before it.
  EXPECT_EQ(1, m.read_calls);
  if (c.by_lba) {
    EXPECT_EQ(std::vector<std::uint64_t>{d.parts[c.active - 1].lba}, m.lba_reads);
  } else {
    EXPECT_TRUE(m.lba_reads.empty());
  }
}

// The flag and drive rows test bit 7 from both sides: flag 0x81 is accepted as active like 0x80,
// while drive number 0x00 has the bit clear and is replaced by 0x80.
INSTANTIATE_TEST_SUITE_P(
    Table, StandardBoot,
    ::testing::Values(
        boot_case{"CHS without extensions", false, 2, 0x80, 0x80, 0x80, false},
        boot_case{"LBA with extensions", true, 3, 0x80, 0x80, 0x80, true},
        boot_case{"the last entry", true, 4, 0x80, 0x80, 0x80, true},
        boot_case{"any flag with bit 7 counts as active", false, 1, 0x81, 0x80, 0x80, false},
        boot_case{"a BIOS passing no hard disk number means 0x80", true, 2, 0x80, 0x00, 0x80,
                  true}));

TEST(StandardBoot, StartsFromEveryEntryStateABiosIsKnownToLeave) {
  // The fields are CS, IP and FLAGS. 07C0:0000 and 0000:7C00 are the same linear address 0x7C00,
  // so code that relies on CS being 0 would fail in the first case. 0x0602 has the direction flag,
  // bit 10, set, which would make string copies run backwards unless it is cleared. 0x0002 has the
  // interrupt flag clear.
  const struct {
    const char* what;
    entry_state entry;
  } cases[] = {
      {"07C0:0000", {0x07C0, 0x0000, 0x0202}},
      {"the direction flag set", {0x0000, 0x7C00, 0x0602}},
      {"interrupts off", {0x0000, 0x7C00, 0x0002}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standard_disk d;
    d.activate(3);
    machine m = machine_with(d, true);
    m.entry = c.entry;
    m.run();
    expect_handed_over(m, d, 3, 0x80);
  }
}

TEST(StandardBoot, TheFirstActiveEntryWins) {
  standard_disk d;
  d.activate(2);
  // Set directly, because activate() would clear partition 2's flag.
  d.s[partition_offset(3) + PART_BOOT_FLAG] = 0x80;
  machine m = machine_with(d, false);
  m.run();
  expect_handed_over(m, d, 2, 0x80);
}

TEST(StandardBoot, ReadsAPartitionBeyondCylinder1023ByLba) {
  // The table's CHS fields say 1023/254/63, as tools write them for a start
  // they cannot express; the sector there is another partition's.
  standard_disk d;
  // 20000000 / (255 * 63) is cylinder 1244, more than the 10-bit field can hold.
  part far = standard_disk::chs_of(20'000'000, 0x80);
  far.cyl = 1023;
  far.head = 254;
  far.sec = 63;
  // activate(1, 0) clears all the flags and must come first, since set() then brings in the 0x80
  // of far.
  d.activate(1, 0).set(3, far);
  machine m = machine_with(d, true);
  // A decoy: a CHS read would find a valid boot sector marked 4 and fail the check for partition
  // 3.
  m.disk[machine::chs_key(1023, 254, 63)] = boot_sector(4);
  // Confirms that the LBA's key lies beyond cylinder 1023, so it cannot coincide with the decoy's
  // key.
  ASSERT_GT(m.lba_key(far.lba) >> 16, 1023u);
  m.run();
  expect_handed_over(m, d, 3, 0x80);
}

TEST(StandardBoot, AnEntryWithoutLinearStartIsReadByChs) {
  standard_disk d;
  part chs_only = standard_disk::chs_of(2048 * 2, 0x80);
  chs_only.lba = 0;
  d.activate(1, 0).set(2, chs_only);
  machine m = machine_with(d, true);
  // machine_with() skipped this partition for its LBA of 0, so its sector is placed by CHS here:
  // cylinder 0, head 65, sector 2 for 4096.
  m.disk[machine::chs_key(chs_only.cyl, chs_only.head, chs_only.sec)] = boot_sector(2);
  m.run();
  expect_handed_over(m, d, 2, 0x80);
  EXPECT_TRUE(m.lba_reads.empty());
}

struct failure_case {
  const char* what;
  bool extensions;
  int read_failures;
  bool reset_fails;
  bool signature;
  bool no_active;
  int reads, resets;
  const char* screen;  // empty: it boots
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.what; }

class StandardFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(StandardFailure, RetriesOrHaltsWithALine) {
  const failure_case& c = GetParam();
  standard_disk d;
  d.activate(2);
  // Undoes the activation just made, which leaves no active entry.
  if (c.no_active) d.s[partition_offset(1) + PART_BOOT_FLAG] = 0;
  machine m = machine_with(d, c.extensions);
  m.read_failures = c.read_failures;
  m.reset_fails = c.reset_fails;
  // Replaces the sector placed by machine_with(), so that the row decides whether it carries a
  // signature.
  m.disk[m.lba_key(d.parts[1].lba)] = boot_sector(2, c.signature);
  m.run();
  EXPECT_EQ(c.reads, m.read_calls);
  EXPECT_EQ(c.resets, m.reset_calls);
  if (*c.screen == '\0') {
    expect_handed_over(m, d, 2, 0x80);
    if (c.extensions) {
      // The extended reads equal all the reads, so the retries stay with LBA and do not fall back
      // to CHS.
      EXPECT_EQ(static_cast<std::size_t>(c.reads), m.lba_reads.size());
    }
  } else {
    EXPECT_EQ(outcome::halt, m.result) << m.fault_reason;
    EXPECT_EQ(c.screen, m.screen);
  }
}

// A read is tried up to five times with a reset between tries, so two failures take 3 reads and 2
// resets, and five take 5 reads and only 4 resets. A reset that fails ends the attempts after one
// read. A missing signature is not a read error and is not retried, and without an active entry
// the disk is not read at all.
INSTANTIATE_TEST_SUITE_P(
    Table, StandardFailure,
    ::testing::Values(
        failure_case{"no active partition", true, 0, false, true, true, 0, 0,
                     "No active partition\r\n"},
        failure_case{"a missing signature", false, 0, false, false, false, 1, 0,
                     "No boot signature\r\n"},
        failure_case{"two failed CHS reads, then one", false, 2, false, true, false, 3, 2, ""},
        failure_case{"two failed extended reads, then one", true, 2, false, true, false, 3, 2, ""},
        failure_case{"five failed extended reads", true, 5, false, true, false, 5, 4,
                     "Cannot read the boot sector\r\n"},
        failure_case{"a failed reset stops at once", false, 1, true, true, false, 1, 1,
                     "Cannot read the boot sector\r\n"}));

}  // namespace
}  // namespace korvane::boot_test
