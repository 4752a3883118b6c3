/*
 * Keeps, restores, uninstalls and rescans sector 0 for one run, steered by settings that
 * way_back_set stores for the whole file. It has to be called first, or the others run with an
 * empty disk path and no dry run. run_uninstall and run_restore read the sector, build the
 * complete new one in a second buffer, pass both to posix_write_sector0 and report success only
 * after EXIT_OK. before_write settles the backup from the sector as read; in a dry run it also
 * leaves the account that way_back_end_run prints at the end.
 */
#include "way_back.hpp"

#include <sys/stat.h>

#include <ctime>

#include <cstdio>
#include <cstring>
#include <string>

#include "backup.hpp"
#include "exit_codes.hpp"
#include "layout_report.hpp"
#include "menu_sector.hpp"
#include "platform.hpp"
#include "posix_platform.hpp"
#include "sector_access.hpp"
#include "sector_diff.hpp"
#include "sector_edits.hpp"
#include "standard_mbr.hpp"

namespace korvane {
namespace {

// Holds the caller's disk_path pointer, not a copy of the text, so that string must outlive every
// line printed here.
way_back_settings settings;

// What a dry run would have written: the account of its last decision.
bool dry_decided = false;
// Empty also when the decided sector equals the one read; way_back_end_run then says that nothing
// would change.
std::string dry_changes;

// The newline is joined on first so that text and line end go out in one platform_write call.
void put_out(const std::string& line) {
  std::string text = line + "\n";
  platform_write(STDOUT_STREAM, text.data(), text.size());
}

// Pads to two digits, so 5 gives "0x05". The callers pass byte values, which need five of the
// eight bytes with the terminator.
std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// "Linux native (0x83)"; names that carry their number already ("DOS
// FAT32 (0x0C)") keep it once.
std::string type_text(std::uint8_t type) {
  std::string name = partition_type_name(type);
  std::string number = "(" + hex2(type) + ")";
  // The length test comes first because the subtraction is unsigned and would wrap for a name
  // shorter than the number. For 0x0C the last six characters are compared with "(0x0C)".
  if (name.size() >= number.size() && name.compare(name.size() - number.size(), number.size(), number) == 0) {
    return name;
  }
  return name + " " + number;
}

// The text for what was done, or in a dry run for what would have been.
const char* done_or_would(const char* done, const char* would) { return settings.dry_run ? would : done; }

// "1", "1 and 3", "1, 2 and 4": the partitions of bits 0-3 of `set`.
std::string partition_list(std::uint8_t set) {
  // The bits are counted first, since each separator depends on how many partitions still follow.
  // For 0x0B `left` starts at 3: "1" leaves 2 and takes a comma, "2" leaves 1 and takes " and ",
  // "4" leaves 0 and takes nothing, giving "1, 2 and 4".
  std::string text;
  unsigned left = 0;
  for (unsigned i = 0; i < PARTITION_COUNT; ++i) left += (set >> i) & 1u;
  for (unsigned i = 0; i < PARTITION_COUNT; ++i) {
    if ((set & (1u << i)) == 0) continue;
    --left;
    text += std::to_string(i + 1) + (left > 1 ? ", " : left == 1 ? " and " : "");
  }
  return text;
}

std::string disk_line(const std::string& text) {
  return std::string("korvane: ") + settings.disk_path + ": " + text;
}

// The lines that say which partitions got their recorded types back.
void report_unhidden(std::uint8_t unhidden, const std::uint8_t* sector) {
  for (unsigned i = 0; i < PARTITION_COUNT; ++i) {
    if ((unhidden & (1u << i)) == 0) continue;
    put_out("Partition " + std::to_string(i + 1) + done_or_would(" has", " would have") + " its type " +
            type_text(sector[partition_offset(i) + PART_SYSTEM_TYPE]) + " back.");
  }
}

// Reads sector 0 for a run of its own. False after the platform said why.
bool read_for_run(std::uint8_t* sector) {
  if (posix_read_sector0(sector)) return true;
  put_line(disk_line("sector 0 could not be read; nothing written"));
  return false;
}

}  // namespace

void way_back_set(const way_back_settings& s) { settings = s; }

int save_requested_backup(const char* file) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link counts as existing even when its target
  // does not.
  if (::lstat(file, &st) == 0) {
    put_line(std::string("korvane: ") + file + ": exists; a backup never replaces a file; nothing written");
    return EXIT_BACKUP;
  }
  std::uint8_t sector[SECTOR_SIZE];
  if (!posix_read_sector0(sector)) return EXIT_FAILED;
  std::string error;
  if (!save_sector(file, sector, &error)) {
    put_line("korvane: " + error + "; nothing written");
    return EXIT_BACKUP;
  }
  put_line(std::string("korvane: sector 0 as it was is saved in ") + file);
  return 0;
}

int before_write(const std::uint8_t* as_read, const std::uint8_t* to_write) {
  // A sector without the menu is backed up whatever the settings say; backup_always only adds the
  // sectors that do hold one.
  bool backup = settings.backup_always || !is_menu_sector(as_read);
  std::string error;
  if (settings.dry_run) {
    char text[1024];
    describe_changes(as_read, to_write, text, sizeof text);
    dry_changes = text;
    // Tells "decided, with these changes" apart from a run that never got as far as a decision.
    dry_decided = true;
    if (!backup) return 0;
    // The real run would stop here when the backup cannot be saved.
    std::string dir = check_backup_directory(&error);
    if (dir.empty()) {
      put_line("korvane: no backup of sector 0 could be saved: " + error + "; a real run would write nothing");
      return EXIT_BACKUP;
    }
    std::timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    put_line("korvane: dry run: sector 0 as it was would be saved in " + dir + "/" +
             backup_file_name(as_read, settings.disk_path, now));
    return 0;
  }
  if (!backup) return 0;
  std::string path = save_automatic_backup(as_read, settings.disk_path, &error);
  if (path.empty()) {
    put_line("korvane: no backup of sector 0: " + error + "; nothing written");
    return EXIT_BACKUP;
  }
  // run_restore passes `whole && force` to read_saved_sector, so the line for a copy without a
  // signature names both options.
  if (check_saved_sector(as_read, SECTOR_SIZE) == saved_sector_check::no_signature) {
    put_line("korvane: sector 0 as it was is saved in " + path + " (it has no boot signature, as on a blank disk: --restore-all=" + path + " --force puts it back)");
  } else {
    put_line("korvane: sector 0 as it was is saved in " + path);
  }
  return 0;
}

bool writes_are_dry() { return settings.dry_run; }

void way_back_end_run(int exit_code) {
  // A run that failed has already given its reason, so the closing line is left to dry runs that
  // ended well.
  if (!settings.dry_run || exit_code != EXIT_OK) return;
  if (dry_decided && !dry_changes.empty()) {
    put_line("korvane: dry run: nothing written; sector 0 would change in " + dry_changes);
  } else {
    put_line("korvane: dry run: nothing written; nothing would change");
  }
}

std::uint16_t rescan_after_read(std::uint8_t* sector) {
  // The test is on the sector as it came from the disk, not on the working copy in `sector` that
  // gets edited below.
  if (!is_menu_sector(sector_as_read())) {
    put_line(disk_line("sector 0 holds no korvane menu, so there is nothing to rescan (the first "
                       "install records every partition as it is then)"));
    return 0;
  }
  rescan_change changes[PARTITION_COUNT];
  std::size_t count = rescan_sector(sector, FIRST_HARD_DISK, changes);
  for (std::size_t i = 0; i < count; ++i) {
    const rescan_change& c = changes[i];
    std::string line = "korvane: partition " + std::to_string(c.partition) + ": recorded as " +
                       type_text(c.old_type) + ", now " + type_text(c.new_type);
    if (settings.dry_run) line += "; would be recorded anew";
    if (c.new_drive != c.old_drive) line += ", boot drive " + hex2(c.new_drive);
    if (c.left_menu) line += done_or_would("; it leaves the menu", "; it would leave the menu");
    // x & (x - 1) clears the lowest set bit, so it is nonzero when two or more bits are set. 0x05
    // & 0x04 leaves 0x04 and gives "hide sets of partitions 1 and 3"; 0x04 & 0x03 is 0 and gives
    // the singular. Zero is kept out here because it would print an empty list.
    if (c.left_hide_sets != 0) {
      line += std::string(done_or_would("; it leaves the hide set", "; it would leave the hide set")) +
              (c.left_hide_sets & (c.left_hide_sets - 1) ? "s" : "") + " of partition" +
              (c.left_hide_sets & (c.left_hide_sets - 1) ? "s " : " ") + partition_list(c.left_hide_sets);
    }
    put_line(line);
  }
  return static_cast<std::uint16_t>(count);
}

int run_uninstall(bool force) {
  std::uint8_t as_read[SECTOR_SIZE];
  if (!read_for_run(as_read)) return EXIT_FAILED;
  std::uint8_t to_write[SECTOR_SIZE];
  uninstall_result result;
  bool menu = is_menu_sector(as_read);
  if (menu) {
    result = uninstall_sector(as_read, standard_mbr_image, to_write);
  } else if (force) {
    // Another program's record: only its boot code is replaced.
    std::memcpy(to_write, standard_mbr_image, STANDARD_CODE_SIZE);
    // The two copies meet at STANDARD_CODE_SIZE and together fill all of to_write; everything from
    // there on, the table included, is the disk's own.
    std::memcpy(to_write + STANDARD_CODE_SIZE, as_read + STANDARD_CODE_SIZE, SECTOR_SIZE - STANDARD_CODE_SIZE);
  } else {
    put_line(disk_line("sector 0 holds no korvane menu, so there is nothing to uninstall; nothing "
                       "written (--force puts the standard boot record in front of its table all the "
                       "same)"));
    return EXIT_REFUSED;
  }
  // The lines below speak of a finished change, so they wait until this returns EXIT_OK.
  int code = posix_write_sector0(as_read, to_write);
  if (code != EXIT_OK) return code;
  put_out(std::string(menu ? "The menu" : "The boot code") +
          done_or_would(" is replaced", " would be replaced") + " by the standard boot record.");
  report_unhidden(result.unhidden, to_write);
  if (result.activated != 0) {
    put_out("Partition " + std::to_string(result.activated) + ", the default entry's, " +
            done_or_would("is made active: no partition was.", "would be made active: no partition is."));
  }
  const char* until = done_or_would("the disk will not boot until one is (sfdisk --activate)",
                                    "the disk would not boot until one is (sfdisk --activate)");
  // The empty slot is tested first because its line names the partition; at most one of the two
  // lines is printed.
  if (result.empty_default != 0) {
    put_line(disk_line("no partition is active, and the default entry's slot, partition " +
                       std::to_string(result.empty_default) + ", is empty, so none is made active: " + until));
  } else if (result.no_active) {
    put_line(disk_line(std::string("no partition is active, and the menu had no default entry to make active: ") +
                       until));
  }
  return EXIT_OK;
}

int run_restore(const char* file, bool whole, bool force) {
  std::uint8_t saved[SECTOR_SIZE];
  std::string error;
  // The check is loosened only for --restore-all with --force; --force with --restore does not
  // loosen it. The file is read before the disk, so an unusable file ends the run early.
  if (!read_saved_sector(file, whole && force, saved, &error)) {
    put_line("korvane: " + error + "; nothing written");
    return EXIT_BACKUP;
  }
  std::uint8_t as_read[SECTOR_SIZE];
  if (!read_for_run(as_read)) return EXIT_FAILED;
  std::uint8_t to_write[SECTOR_SIZE];
  restore_result result = restore_sector(as_read, saved, whole, force, to_write);
  // `refused` is set for both refusals, so the differing identifier has to be tested before the
  // general case, which blames the partition table.
  if (result.refused && result.id_differs) {
    char ids[96];
    std::snprintf(ids, sizeof ids, "disk identifier 0x%08x, the disk's is 0x%08x",
                  static_cast<unsigned>(get_le32(saved + DISK_ID)), static_cast<unsigned>(get_le32(as_read + DISK_ID)));
    put_line(disk_line(std::string(file) + " holds " + ids +
                       ": it is most likely another disk's sector; nothing written (--force restores it "
                       "all the same, and the disk takes its identifier)"));
    return EXIT_REFUSED;
  }
  if (result.refused) {
    put_line(disk_line(std::string("the partition table in ") + file +
                       " differs from the disk's; nothing written (--restore keeps the disk's "
                       "table, --force writes all 512 bytes all the same)"));
    return EXIT_REFUSED;
  }
  // With nothing to change the write is skipped altogether, and a dry run gives this same answer.
  if (std::memcmp(as_read, to_write, SECTOR_SIZE) == 0) {
    put_out("Sector 0 already holds what the restore would write.");
    return EXIT_OK;
  }
  int code = posix_write_sector0(as_read, to_write);
  if (code != EXIT_OK) return code;
  put_out(std::string(done_or_would("Sector 0 is restored from ", "Sector 0 would be restored from ")) + file +
          (whole ? ", all 512 bytes." : ": boot code and disk identifier; the partition table is the disk's."));
  // The types are taken from to_write, so the lines show what the table holds after the restore.
  report_unhidden(result.unhidden, to_write);
  return EXIT_OK;
}

}  // namespace korvane
