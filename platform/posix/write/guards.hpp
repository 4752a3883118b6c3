// SPDX-License-Identifier: MIT
// What the platform will not write to sector 0, and what it warns about,
// decided from the sector as it was read and the sector to be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

struct guard_verdict {
  std::vector<std::string> warnings;  // lines for standard error; the write goes on
  int exit_code = 0;                  // non-zero: refused, with this line
  std::string refusal;
};

// `disk` is the open disk, `path` names it in the lines; `force` lets
// through what it may.
guard_verdict check_write(int disk, const char* path, const std::uint8_t* as_read,
                          const std::uint8_t* to_write, bool force);

// What libblkid finds on the whole disk, by its names ("vfat", "ntfs",
// "crypto_LUKS", "ext4", "swap" ...): a signature in sector 0, which a
// write of sector 0 would destroy, with its kind ("filesystem", "crypto",
// "raid" ...), and the first one behind sector 0, which the write leaves
// alone; "" for none. libblkid reads what it needs to be sure (an NTFS boot
// sector is only taken for one with its master file table behind it) and
// never writes.
struct disk_signatures {
  std::string in_sector0;
  std::string in_sector0_usage;
  std::string behind;
};
// False when it could not look.
bool find_signatures(int disk, disk_signatures* found);

enum class gpt_record { none, protective, hybrid };
// A protective record has a 0xEE entry and no other; a hybrid one has both.
gpt_record gpt_record_kind(const std::uint8_t* sector);

// True for a menu sector of ours whose boot order, walked as the boot
// program walks it, shows no entry with a partition to start (one whose
// type is not empty and still the type recorded for it): at boot every key
// would be refused, or lead to an empty slot.
bool menu_shows_no_entry(const std::uint8_t* sector);

}  // namespace korvane
