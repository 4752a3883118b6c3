// The way back and forward on this platform: backups before a write, the
// dry run, and the runs that put a saved sector back, take the menu off
// the disk, or bring it up to date with the partition table.
#pragma once

#include <cstdint>

namespace korvane {

struct way_back_settings {
  const char* disk_path = "";        // names the disk in the lines
  bool dry_run = false;              // --dry-run: decide, report, write nothing
  bool backup_always = false;        // the run keeps a copy of any sector it replaces
};

void way_back_set(const way_back_settings& settings);

// --backup=FILE: saves sector 0 as read to FILE, which must not exist.
// Returns 0, or EXIT_BACKUP after saying why.
int save_requested_backup(const char* file);

// Part of the write decision, once the guards let the write go on: the
// automatic backup of a sector korvane did not write (or of any sector,
// when the run keeps them all), written and fsync'ed before the write;
// in a dry run, the record of what would have changed instead. Returns 0
// to go on, or EXIT_BACKUP (nothing may be written) after saying why.
int before_write(const std::uint8_t* as_read, const std::uint8_t* to_write);

// True in a dry run: the write is left out and counts as done.
bool writes_are_dry();

// The end of a run that ended with `exit_code`: a dry run's closing line.
void way_back_end_run(int exit_code);

// The driver's edit after the read for --rescan (see run_extras): brings
// the working sector's record of the partitions up to date with its table,
// one line on standard error per entry changed.
std::uint16_t rescan_after_read(std::uint8_t* sector);

// --uninstall: the menu replaced by the standard boot record. `force` lets
// it replace a sector that holds no menu (its table kept as it is).
int run_uninstall(bool force);

// --restore=FILE (`whole` false) and --restore-all=FILE (`whole` true).
int run_restore(const char* file, bool whole, bool force);

}  // namespace korvane
