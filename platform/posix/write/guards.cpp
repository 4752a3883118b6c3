// SPDX-License-Identifier: MIT
#include "guards.hpp"

#include <blkid/blkid.h>
#include <dlfcn.h>

#include <cstdlib>

#include "entry_at_boot.hpp"
#include "exit_codes.hpp"
#include "menu_sector.hpp"
#include "sector_edits.hpp"
#include "streams.hpp"
#include "warnings.hpp"

namespace korvane {
namespace {

// Decides whether a new sector 0 may replace the one on a disk. check_write first collects
// warnings about the sector to write, then has libblkid, loaded on demand, probe the open disk for
// a file system or volume, and refuses if one has its signature in sector 0 or if the probing
// fails. It then judges the partition table as read for GPT, and the sector to write for a menu
// with nothing to start. `force` lifts only these last two refusals.
constexpr std::uint8_t TYPE_GPT_PROTECTIVE = 0xEE;

// What libblkid found, named by its kind: "a vfat file system's boot
// sector", "the header of a crypto_LUKS encrypted volume".
std::string what_holds_sector0(const std::string& type, const std::string& usage) {
  // The usage is libblkid's USAGE value; it stays empty when that lookup fails, and the text then
  // falls back to the file system wording.
  if (usage == "crypto") return "the header of a " + type + " encrypted volume";
  if (usage == "raid") return "the superblock of a " + type + " RAID member";
  if (usage == "filesystem" || usage.empty()) return "a " + type + " file system's boot sector";
  return "the start of a " + type + " volume (" + usage + ")";
}

// The part of libblkid the guards use. The library is loaded by the first
// write, not at every start: a report, --version and --help never need it,
// and mapping and binding it at start costs them a tenth of their time.
struct blkid_calls {
  // decltype never evaluates its operand, so these pointers take their types from the header
  // without making the program link against the library.
  decltype(&::blkid_new_probe) new_probe = nullptr;
  decltype(&::blkid_free_probe) free_probe = nullptr;
  decltype(&::blkid_probe_set_device) set_device = nullptr;
  decltype(&::blkid_probe_enable_partitions) enable_partitions = nullptr;
  decltype(&::blkid_probe_enable_superblocks) enable_superblocks = nullptr;
  decltype(&::blkid_probe_set_superblocks_flags) set_superblocks_flags = nullptr;
  decltype(&::blkid_do_probe) do_probe = nullptr;
  decltype(&::blkid_probe_lookup_value) lookup_value = nullptr;
};

// False when the library has no such name, which makes libblkid() give up on the whole library.
template <typename F>
bool look_up(void* library, const char* name, F* call) {
  *call = reinterpret_cast<F>(::dlsym(library, name));
  return *call != nullptr;
}

// Loaded once for the process, and kept. Null when it cannot be: the
// guards then cannot look, and the write is refused.
const blkid_calls* libblkid() {
  static blkid_calls calls;
  // -1 is not tried yet, 0 failed, 1 loaded. A failure is remembered too, so later calls return
  // null without trying again.
  static int loaded = -1;
  if (loaded < 0) {
    void* library = ::dlopen("libblkid.so.1", RTLD_NOW | RTLD_LOCAL);
    // The chain stops at the first name missing. `calls` may then be partly filled, but loaded is
    // 0 and no caller gets to see it.
    loaded = library != nullptr && look_up(library, "blkid_new_probe", &calls.new_probe) &&
             look_up(library, "blkid_free_probe", &calls.free_probe) &&
             look_up(library, "blkid_probe_set_device", &calls.set_device) &&
             look_up(library, "blkid_probe_enable_partitions", &calls.enable_partitions) &&
             look_up(library, "blkid_probe_enable_superblocks", &calls.enable_superblocks) &&
             look_up(library, "blkid_probe_set_superblocks_flags", &calls.set_superblocks_flags) &&
             look_up(library, "blkid_do_probe", &calls.do_probe) &&
             look_up(library, "blkid_probe_lookup_value", &calls.lookup_value);
  }
  return loaded == 1 ? &calls : nullptr;
}

}  // namespace

// False means that the disk could not be examined, which differs from true with both names empty:
// examined, and nothing found.
bool find_signatures(int disk, disk_signatures* found) {
  *found = disk_signatures{};
  const blkid_calls* blkid = libblkid();
  if (blkid == nullptr) return false;
  blkid_probe probe = blkid->new_probe();
  if (probe == nullptr) return false;
  bool looked = false;
  if (blkid->set_device(probe, disk, 0, 0) == 0) {
    // File systems only: partition tables are this program's own business.
    blkid->enable_partitions(probe, 0);
    blkid->enable_superblocks(probe, 1);
    // SBMAGIC_OFFSET is there only when MAGIC is asked for. Without the flag its lookup below
    // would fail for each find, and a disk with a file system would pass as empty.
    blkid->set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE | BLKID_SUBLKS_MAGIC);
    int result;
    // Each call goes on from the last find: 0 is another find, 1 the end, a negative number an
    // error.
    while ((result = blkid->do_probe(probe)) == 0) {
      const char* name = nullptr;
      const char* offset = nullptr;
      if (blkid->lookup_value(probe, "TYPE", &name, nullptr) != 0 ||
          blkid->lookup_value(probe, "SBMAGIC_OFFSET", &offset, nullptr) != 0) {
        continue;
      }
      // Where the signature lies decides what a write would hit. XFS has its magic at offset 0,
      // inside the sector; ext4 has it at 1080, past the 512 bytes, so it counts as behind.
      if (std::strtoull(offset, nullptr, 10) >= SECTOR_SIZE) {
        // The first find behind the sector is kept for the warning, and probing goes on, since a
        // later one may still lie in sector 0.
        if (found->behind.empty()) found->behind = name;
        continue;
      }
      found->in_sector0 = name;
      const char* kind = nullptr;
      if (blkid->lookup_value(probe, "USAGE", &kind, nullptr) == 0) found->in_sector0_usage = kind;
      break;
    }
    // Leaving by the break keeps result at 0, so a find in sector 0 counts as looked. After an
    // error the answer is false, even if `behind` was already filled.
    looked = result == 0 || result == 1;  // 1: every probe done
  }
  // The strings looked up belong to the probe, so it is freed only after they have been stored in
  // `found`.
  blkid->free_probe(probe);
  return looked;
}

// Types EE 00 00 00 give protective, EE 07 00 00 hybrid, and 07 00 00 00 none. The order of the
// entries does not matter.
gpt_record gpt_record_kind(const std::uint8_t* sector) {
  bool protective = false;
  bool others = false;
  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
    std::uint8_t type = sector[partition_offset(i) + PART_SYSTEM_TYPE];
    protective = protective || type == TYPE_GPT_PROTECTIVE;
    others = others || (type != TYPE_GPT_PROTECTIVE && type != TYPE_EMPTY);
  }
  if (!protective) return gpt_record::none;
  return others ? gpt_record::hybrid : gpt_record::protective;
}

bool menu_shows_no_entry(const std::uint8_t* sector) {
  // A sector that is no menu has no entries to judge, so check_write does not refuse it on this
  // ground.
  if (!is_menu_sector(sector)) return false;
  listed_entry listed[BOOT_ORDER_USED];
  const std::size_t count = entries_at_boot(sector, listed);
  for (std::size_t i = 0; i < count; ++i) {
    // Kept at boot, and not an empty slot: something to start.
    if (listed[i].at_boot != entry_at_boot::dropped && listed[i].saved_type != TYPE_EMPTY) return false;
  }
  // Also reached when no entry is listed at all.
  return true;
}

// The order matters: a find in sector 0 or a failed probe returns before `force` is looked at, so
// forcing cannot override either.
guard_verdict check_write(int disk, const char* path, const std::uint8_t* as_read,
                          const std::uint8_t* to_write, bool force) {
  guard_verdict verdict;
  // Gathered before the first return, so a refusal carries these warnings as well.
  verdict.warnings = unreachable_partitions(to_write);
  for (auto& line : dropped_entries(to_write)) verdict.warnings.push_back(std::move(line));

  disk_signatures found;
  if (!find_signatures(disk, &found)) {
    verdict.exit_code = EXIT_REFUSED;
    verdict.refusal = disk_line(path, "cannot tell whether sector 0 holds a file system; nothing written");
    return verdict;
  }
  if (!found.in_sector0.empty()) {
    verdict.exit_code = EXIT_REFUSED;
    verdict.refusal = disk_line(path, "sector 0 is " +
                                          what_holds_sector0(found.in_sector0, found.in_sector0_usage) +
                                          ", which the write would destroy; nothing written");
    return verdict;
  }
  if (!found.behind.empty()) {
    // Nothing of it is lost, but a disk that is one file system has no
    // partition for the menu to start.
    verdict.warnings.push_back(disk_line(path, "warning: libblkid finds " + found.behind +
                                                   " on the whole disk, behind sector 0: it stays, but the "
                                                   "menu starts only partitions that the table lists"));
  }

  // Judged on the table now on the disk, not on the one about to be written.
  switch (gpt_record_kind(as_read)) {
    case gpt_record::protective:
      if (!force) {
        verdict.exit_code = EXIT_REFUSED;
        verdict.refusal = disk_line(path, "a GPT disk, whose partitions the menu cannot boot; "
                                          "nothing written (--force writes it all the same)");
        return verdict;
      }
      // Forced: the write still goes on to the menu check below, which `force` also skips.
      break;
    case gpt_record::hybrid:
      verdict.warnings.push_back(disk_line(path, "warning: a hybrid GPT record: the menu boots only "
                                                 "the partitions this record lists"));
      break;
    case gpt_record::none:
      break;
  }

  if (!force && menu_shows_no_entry(to_write)) {
    verdict.exit_code = EXIT_REFUSED;
    verdict.refusal = disk_line(path, "the menu would show no entry with a partition to start, and the "
                                      "disk would not boot until a partition is named (/#:name or "
                                      "/o:nnnn); nothing written "
                                      "(--force writes it all the same)");
  }
  return verdict;
}

}  // namespace korvane
