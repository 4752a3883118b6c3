// SPDX-License-Identifier: MIT
#include "runs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <ctime>
#include <string>

#include "backup.hpp"
#include "exit_codes.hpp"
#include "help.hpp"
#include "korvane_version.hpp"
#include "layout_report.hpp"
#include "menu_sector.hpp"
#include "platform.hpp"
#include "sector_access.hpp"
#include "sector_edits.hpp"
#include "standard_mbr.hpp"
#include "warnings.hpp"
#include "write_steps.hpp"

namespace korvane {
namespace {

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
  if (name.size() >= number.size() && name.compare(name.size() - number.size(), number.size(), number) == 0) {
    return name;
  }
  return name + " " + number;
}

// The text for what was done, or in a dry run for what would have been.
const char* done_or_would(const posix_run& run, const char* done, const char* would) {
  return run.plan.dry_run ? would : done;
}

// "1", "1 and 3", "1, 2 and 4": the partitions of bits 0-3 of `set`.
std::string partition_list(std::uint8_t set) {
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

std::string about_disk(const posix_run& run, const std::string& text) { return disk_line(run.plan.disk_path, text); }

// The lines that say which partitions got their recorded types back.
void report_unhidden(posix_run& run, std::uint8_t unhidden, const std::uint8_t* sector) {
  for (unsigned i = 0; i < PARTITION_COUNT; ++i) {
    if ((unhidden & (1u << i)) == 0) continue;
    run.out.out("Partition " + std::to_string(i + 1) + done_or_would(run, " has", " would have") + " its type " +
                type_text(sector[partition_offset(i) + PART_SYSTEM_TYPE]) + " back.");
  }
}

// Reads sector 0 for a run of its own. False after the disk said why.
bool read_for_run(posix_run& run, std::uint8_t* sector) {
  if (run.drive->read_sector0(sector)) return true;
  run.out.error(about_disk(run, "sector 0 could not be read; nothing written"));
  return false;
}

// Entries of `sector` that the boot program drops for good, said once.
void warn_about_dropped_entries(posix_run& run, const std::uint8_t* sector) {
  for (const auto& line : dropped_entries(sector)) run.out.warning_once(line);
}

// --backup=FILE: sector 0 as read, saved to FILE, which must not exist.
int save_requested_backup(posix_run& run) {
  const char* file = run.plan.backup_file;
  struct stat st {};
  if (::lstat(file, &st) == 0) {
    run.out.error(std::string("korvane: ") + file + ": exists; a backup never replaces a file; nothing written");
    return EXIT_BACKUP;
  }
  std::uint8_t sector[SECTOR_SIZE];
  if (!run.drive->read_sector0(sector)) return EXIT_FAILED;
  std::string error;
  if (!save_sector(file, sector, &error)) {
    run.out.error("korvane: " + error + "; nothing written");
    return EXIT_BACKUP;
  }
  run.record.requested_backup = file;
  run.out.note(std::string("korvane: sector 0 as it was is saved in ") + file);
  return 0;
}

// The menu's record of the partitions in `sector` brought up to date with
// its table, one line on standard error per entry changed. Returns how many.
std::size_t rescan_and_say(posix_run& run, std::uint8_t* sector) {
  rescan_change changes[PARTITION_COUNT];
  std::size_t count = rescan_sector(sector, FIRST_HARD_DISK, changes);
  for (std::size_t i = 0; i < count; ++i) {
    const rescan_change& c = changes[i];
    std::string line = "korvane: partition " + std::to_string(c.partition) + ": recorded as " +
                       type_text(c.old_type) + ", now " + type_text(c.new_type);
    if (run.plan.dry_run) line += "; would be recorded anew";
    if (c.new_drive != c.old_drive) line += ", boot drive " + hex2(c.new_drive);
    if (c.left_menu) line += done_or_would(run, "; it leaves the menu", "; it would leave the menu");
    if (c.left_hide_sets != 0) {
      line += std::string(done_or_would(run, "; it leaves the hide set", "; it would leave the hide set")) +
              (c.left_hide_sets & (c.left_hide_sets - 1) ? "s" : "") + " of partition" +
              (c.left_hide_sets & (c.left_hide_sets - 1) ? "s " : " ") + partition_list(c.left_hide_sets);
    }
    run.out.note(line);
  }
  return count;
}

// --rescan, as the driver's edit after the read (see run_extras): the
// working sector's record of the partitions brought up to date with its
// table, one line on standard error per entry changed.
std::uint16_t rescan_after_read(void* context, std::uint8_t* sector) {
  posix_run& run = *static_cast<posix_run*>(context);
  if (!is_menu_sector(sector_as_read())) {
    run.out.note(about_disk(run, "sector 0 holds no korvane menu, so there is nothing to rescan (the first "
                                 "install records every partition as it is then)"));
    return 0;
  }
  std::size_t count = rescan_and_say(run, sector);
  warn_about_dropped_entries(run, sector);
  return static_cast<std::uint16_t>(count);
}

// The installer's own run over `args` (the program's name first).
int installer_run(std::vector<char*> args, const run_extras& extras = run_extras{}) {
  args.push_back(nullptr);
  return run_installer(static_cast<int>(args.size()) - 1, args.data(), extras);
}

int run_version(posix_run& run) {
  run.out.write(STDOUT_STREAM, KORVANE_PRODUCT_LINE, std::strlen(KORVANE_PRODUCT_LINE));
  return EXIT_OK;
}

// The installer's help-only run, whatever else was given, and then what
// only this platform has.
int run_help(posix_run& run) {
  char help[] = "?";
  int code = installer_run({run.plan.installer_args[0], help});
  std::string more = platform_help();
  run.out.write(STDOUT_STREAM, more.data(), more.size());
  return code;
}

// Every kind's function has the same type, whether it writes to the run or not.
// cppcheck-suppress constParameter
int run_usage(posix_run& run) { return installer_run(run.plan.installer_args); }

int run_report(posix_run& run) {
  int code = installer_run({run.plan.installer_args[0]});
  // The report lists what the record says; what the boot program will
  // leave out of it is said beside it.
  if (code == EXIT_OK) {
    warn_about_dropped_entries(run, sector_buffer());
    warn_about_geometry(run, sector_buffer());
  }
  return code;
}

int run_edit(posix_run& run) {
  run_extras extras;
  extras.edition = run.plan.edition;
  if (run.plan.rescan) {
    extras.after_read = rescan_after_read;
    extras.context = &run;
  }
  int code = installer_run(run.plan.installer_args, extras);
  // A run that wrote nothing because its options changed nothing still
  // learns which of them did nothing.
  if (code == EXIT_OK && !run.record.decided) {
    for (const auto& line : option_warnings(run.record.option_outcomes)) run.out.warning(line);
  }
  return code;
}

// --uninstall: the menu replaced by the standard boot record. --force lets
// it replace a sector that holds no menu (its table kept as it is).
int run_uninstall(posix_run& run) {
  std::uint8_t as_read[SECTOR_SIZE];
  if (!read_for_run(run, as_read)) return EXIT_FAILED;
  std::uint8_t to_write[SECTOR_SIZE];
  uninstall_result result;
  bool menu = is_menu_sector(as_read);
  if (menu) {
    result = uninstall_sector(as_read, standard_mbr_image, to_write);
  } else if (run.plan.force) {
    // Another program's record: only its boot code is replaced.
    std::memcpy(to_write, standard_mbr_image, STANDARD_CODE_SIZE);
    std::memcpy(to_write + STANDARD_CODE_SIZE, as_read + STANDARD_CODE_SIZE, SECTOR_SIZE - STANDARD_CODE_SIZE);
  } else {
    run.out.error(about_disk(run, "sector 0 holds no korvane menu, so there is nothing to uninstall; nothing "
                                  "written (--force puts the standard boot record in front of its table all the "
                                  "same)"));
    return EXIT_REFUSED;
  }
  int code = decide_and_write(run, as_read, to_write);
  if (code != EXIT_OK) return code;
  run.out.out(std::string(menu ? "The menu" : "The boot code") +
              done_or_would(run, " is replaced", " would be replaced") + " by the standard boot record.");
  report_unhidden(run, result.unhidden, to_write);
  if (result.activated != 0) {
    run.out.out("Partition " + std::to_string(result.activated) + ", the default entry's, " +
                done_or_would(run, "is made active: no partition was.", "would be made active: no partition is."));
  }
  const char* until = done_or_would(run, "the disk will not boot until one is (sfdisk --activate)",
                                    "the disk would not boot until one is (sfdisk --activate)");
  if (result.empty_default != 0) {
    run.out.warning(about_disk(run, "no partition is active, and the default entry's slot, partition " +
                                        std::to_string(result.empty_default) + ", is empty, so none is made active: " +
                                        until));
  } else if (result.no_active) {
    run.out.warning(about_disk(
        run, std::string("no partition is active, and the menu had no default entry to make active: ") + until));
  }
  return EXIT_OK;
}

// --restore=FILE (`whole` false) and --restore-all=FILE (`whole` true).
int restore(posix_run& run, bool whole) {
  const char* file = run.plan.restore_file;
  const bool force = run.plan.force;
  std::uint8_t saved[SECTOR_SIZE];
  std::string error;
  if (!read_saved_sector(file, whole && force, saved, &error)) {
    run.out.error("korvane: " + error + "; nothing written");
    return EXIT_BACKUP;
  }
  std::uint8_t as_read[SECTOR_SIZE];
  if (!read_for_run(run, as_read)) return EXIT_FAILED;
  std::uint8_t to_write[SECTOR_SIZE];
  restore_result result = restore_sector(as_read, saved, whole, force, to_write);
  if (result.refused && result.id_differs) {
    char ids[96];
    std::snprintf(ids, sizeof ids, "disk identifier 0x%08x, the disk's is 0x%08x",
                  static_cast<unsigned>(get_le32(saved + DISK_ID)), static_cast<unsigned>(get_le32(as_read + DISK_ID)));
    run.out.error(about_disk(run, std::string(file) + " holds " + ids +
                                      ": it is most likely another disk's sector; nothing written (--force restores "
                                      "it all the same, and the disk takes its identifier)"));
    return EXIT_REFUSED;
  }
  if (result.refused) {
    run.out.error(about_disk(run, std::string("the partition table in ") + file +
                                      " differs from the disk's; nothing written (--restore keeps the disk's "
                                      "table, --force writes all 512 bytes all the same)"));
    return EXIT_REFUSED;
  }
  if (std::memcmp(as_read, to_write, SECTOR_SIZE) == 0) {
    run.out.out("Sector 0 already holds what the restore would write.");
    return EXIT_OK;
  }
  int code = decide_and_write(run, as_read, to_write);
  if (code != EXIT_OK) return code;
  run.out.out(std::string(done_or_would(run, "Sector 0 is restored from ", "Sector 0 would be restored from ")) +
              file + (whole ? ", all 512 bytes." : ": boot code and disk identifier; the partition table is the disk's."));
  report_unhidden(run, result.unhidden, to_write);
  return EXIT_OK;
}

// --preview: with installer options (or --rescan, --edition) the sector
// their dry run would write, else sector 0 as the disk holds it.
int run_preview(posix_run& run) {
  std::uint8_t sector[SECTOR_SIZE];
  if (run.plan.edits) {
    int code = run_edit(run);
    if (code != EXIT_OK) return code;
    const std::uint8_t* decided = run.record.decided ? run.record.final_sector.data() : sector_buffer();
    std::memcpy(sector, decided, SECTOR_SIZE);
    run.out.out("");  // the preview's screen after a blank line
  } else if (!read_for_run(run, sector)) {
    return EXIT_FAILED;
  }
  return run.preview(run, sector);
}

// "2026-12-31 00:12 UTC": when a menu copy was kept.
std::string utc_minute(std::time_t when) {
  std::tm utc {};
  ::gmtime_r(&when, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min);
  return text;
}

// --repair: the boot code and settings of the menu korvane last wrote to
// this disk put back in front of the disk's present table and identifier,
// then the record of the partitions brought up to date with that table.
int run_repair(posix_run& run) {
  std::uint8_t as_read[SECTOR_SIZE];
  if (!read_for_run(run, as_read)) return EXIT_FAILED;
  const std::uint32_t id = get_le32(as_read + DISK_ID);
  std::string copy_path;
  std::string dir;
  std::time_t saved_at = 0;
  if (!find_menu_copy(id, run.plan.disk_path, &copy_path, &saved_at, &dir)) {
    char what[64];
    std::snprintf(what, sizeof what, "disk identifier %08x", static_cast<unsigned>(id));
    run.out.error(about_disk(run, std::string("no copy of a menu korvane wrote to this disk (") + what +
                                      ", the name " + menu_copy_file_name(id, run.plan.disk_path) + ") in " + dir +
                                      "; nothing written"));
    return EXIT_BACKUP;
  }
  std::uint8_t copy[SECTOR_SIZE];
  std::string error;
  if (!read_saved_sector(copy_path.c_str(), false, copy, &error) || !is_menu_sector(copy)) {
    if (error.empty()) error = copy_path + ": holds no korvane menu";
    run.out.error("korvane: " + error + "; nothing written");
    return EXIT_BACKUP;
  }
  std::uint8_t to_write[SECTOR_SIZE];
  std::memcpy(to_write, as_read, SECTOR_SIZE);
  std::memcpy(to_write, copy, DISK_ID);  // code and configuration area
  rescan_and_say(run, to_write);
  warn_about_dropped_entries(run, to_write);
  if (std::memcmp(as_read, to_write, SECTOR_SIZE) == 0) {
    run.out.out("Sector 0 already holds what the repair would write.");
    return EXIT_OK;
  }
  int code = decide_and_write(run, as_read, to_write);
  if (code != EXIT_OK) return code;
  run.out.out(std::string(done_or_would(run, "The menu is put back from ", "The menu would be put back from ")) +
              copy_path + " (kept " + utc_minute(saved_at) +
              "): boot code and settings; the partition table and disk identifier are the disk's.");
  return EXIT_OK;
}

// A disk whose sector 0 holds another boot record (boot code, 0x55 0xAA)
// where korvane kept a copy of the menu it last wrote to it: another
// system's setup, most likely, wrote its own boot code over the menu. A
// sector without code was emptied or labelled anew, not set up over; and
// an identifier of 0, which blank disks and file systems share, tells no
// disk apart (--repair still finds a copy kept under it).
void point_to_repair(posix_run& run) {
  const std::uint8_t* sector = run.drive->sector0_as_read();
  if (sector == nullptr || is_menu_sector(sector) || run.record.written) return;
  if (get_le32(sector + DISK_ID) == 0) return;
  if (check_saved_sector(sector, SECTOR_SIZE) != saved_sector_check::ok) return;
  if (std::all_of(sector, sector + DISK_ID, [](std::uint8_t b) { return b == 0; })) return;
  std::string path;
  std::string dir;
  std::time_t saved_at = 0;
  if (!find_menu_copy(get_le32(sector + DISK_ID), run.plan.disk_path, &path, &saved_at, &dir)) return;
  run.out.note(about_disk(run, "sector 0 holds no korvane menu, but korvane kept the menu it wrote here on " +
                                   utc_minute(saved_at) + " (" + path + "): --repair puts it back"));
}

// Partitions of the table that begin on the disk and end beyond it: the
// table was made for a larger disk (an image cut short, a copy onto a
// smaller one), and what the partition's system reads near its end is not
// there.
void warn_about_partitions_past_the_end(posix_run& run) {
  const std::uint8_t* sector = run.drive->sector0_as_read();
  const std::uint64_t disk_sectors = run.drive->sector_count();
  if (sector == nullptr || disk_sectors == 0 || check_saved_sector(sector, SECTOR_SIZE) != saved_sector_check::ok) {
    return;
  }
  for (unsigned i = 0; i < PARTITION_COUNT; ++i) {
    const std::uint8_t* part = sector + partition_offset(i);
    const std::uint64_t first = get_le32(part + PART_START_LBA);
    const std::uint64_t count = get_le32(part + PART_SECTOR_COUNT);
    if (part[PART_SYSTEM_TYPE] == TYPE_EMPTY || first >= disk_sectors || first + count <= disk_sectors) continue;
    char line[200];
    std::snprintf(line, sizeof line,
                  "korvane: warning: partition %u runs past the end of the disk: it ends at sector %llu, and "
                  "the disk has %llu sectors",
                  i + 1, static_cast<unsigned long long>(first + count - 1),
                  static_cast<unsigned long long>(disk_sectors));
    run.out.warning_once(line);
  }
}

int run_restore(posix_run& run) { return restore(run, false); }
int run_restore_all(posix_run& run) { return restore(run, true); }

// A dry run's closing line, once its decision went through: also for a
// preview of the edit that starts no partition (what the edit would change
// is still true).
void close_dry_run(posix_run& run, int exit_code) {
  bool decided = exit_code == EXIT_OK || (run.plan.kind == run_kind::preview && exit_code == EXIT_NO_START);
  if (!run.plan.dry_run || !decided) return;
  if (run.record.decided && !run.record.changed_fields.empty()) {
    run.out.note("korvane: dry run: nothing written; sector 0 would change in " + run.record.changed_fields);
  } else {
    run.out.note("korvane: dry run: nothing written; nothing would change");
  }
}

using run_function = int (*)(posix_run& run);
struct kind_function {
  run_kind kind;
  // cppcheck-suppress unusedStructMember ; read through find_if's result
  run_function function;
};

// The function of each kind.
constexpr kind_function kind_functions[] = {
    {run_kind::version, run_version}, {run_kind::help, run_help},
    {run_kind::usage, run_usage},     {run_kind::report, run_report},
    {run_kind::edit, run_edit},       {run_kind::uninstall, run_uninstall},
    {run_kind::restore, run_restore}, {run_kind::restore_all, run_restore_all},
    {run_kind::preview, run_preview}, {run_kind::repair, run_repair},
};

}  // namespace

int perform_run(posix_run& run) {
  const auto* entry = std::find_if(std::begin(kind_functions), std::end(kind_functions),
                                   [&run](const kind_function& k) { return k.kind == run.plan.kind; });
  if (entry == std::end(kind_functions)) return EXIT_FAILED;  // a kind without its function is a build's mistake
  const run_function function = entry->function;
  if (!run.plan.rule().needs_disk) return function(run);
  run.open_disk();
  // A disk that no kind of run may use (a partition, sectors that are not
  // 512 bytes, a container QEMU cannot open or the block layer missing) is
  // refused before anything is read as its sector 0, whatever --force says.
  if (const int refused = run.drive->refusal_exit(); refused != 0) {
    run.out.error(about_disk(run, run.drive->refusal()));
    run.drive->close();
    return refused;
  }
  int code = run.plan.backup_file != nullptr ? save_requested_backup(run) : EXIT_OK;
  if (code == EXIT_OK) {
    code = function(run);
    const run_kind kind = run.plan.kind;
    // The runs that look at a disk say it; an edit makes a menu of its own.
    if (kind == run_kind::report || kind == run_kind::preview) point_to_repair(run);
    warn_about_partitions_past_the_end(run);
    close_dry_run(run, code);
  }
  run.drive->close();
  return code;
}

}  // namespace korvane
