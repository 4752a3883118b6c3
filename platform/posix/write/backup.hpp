// SPDX-License-Identifier: MIT
// Copies of sector 0 on the file system: the automatic backup taken before
// a sector korvane did not write is replaced, the one --backup=FILE asks
// for, and the saved sectors that --restore reads back.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace korvane {

// Where automatic backups go: $XDG_STATE_HOME/korvane when that is an
// absolute path, else $HOME/.local/state/korvane. "" with *error set when
// neither is there.
std::string backup_directory(std::string* error);

// The name of an automatic backup of `sector`, read from the disk at
// `disk_path`, taken at `now`: its disk identifier (the 32-bit disk
// signature at 0x1B8, as partitioning tools print it), the disk's base name
// (which tells apart the many disks whose identifier is 0: blank ones, GPT
// ones) and the UTC time to the millisecond, so that the names of one
// disk's backups sort by time:
// "sector0-4b320e2e-disk.img-20261225T010203.042Z.bin".
std::string backup_file_name(const std::uint8_t* sector, const char* disk_path, const std::timespec& now);

// Writes the 512 bytes of `sector` to a new file `path` (an existing file
// is never replaced) and makes them durable: the file and its directory
// are fsync'ed. False with *error set to a line's text on failure; a file
// left half-written is removed.
bool save_sector(const std::string& path, const std::uint8_t* sector, std::string* error);

// Saves `sector` under backup_directory(), made with its parents (mode
// 0700) when missing, with a name of backup_file_name() (a number added
// when a backup of the same millisecond exists; the name is claimed by
// creating the file, so parallel runs never take the same one). Returns the
// path, or "" with *error set.
std::string save_automatic_backup(const std::uint8_t* sector, const char* disk_path, std::string* error);
// The same, taken at `now`.
std::string save_automatic_backup(const std::uint8_t* sector, const char* disk_path, const std::timespec& now,
                                  std::string* error);

// The name of the copy of the menu sector korvane last wrote to a disk of
// identifier `disk_id` at `disk_path` (base name as in backup_file_name):
// "menu-4b320e2e-disk.img.bin", which no backup's name can be.
std::string menu_copy_file_name(std::uint32_t disk_id, const char* disk_path);

// Keeps `sector`, just written to the disk at `disk_path`, as that disk's
// menu copy in backup_directory(), replacing the one before; written and
// synced under a temporary name first, as backups are. False with *error
// set.
bool save_menu_copy(const std::uint8_t* sector, const char* disk_path, std::string* path, std::string* error);

// A menu copy made ahead: `sector` written and synced to a temporary file
// of backup_directory() on a thread of its own while the run checks the
// disk, so that the write waits only for the rename. Only where the folder
// exists already: a run that writes nothing makes none. Dropping the
// draft removes its temporary file.
struct menu_copy_draft;
std::shared_ptr<menu_copy_draft> draft_menu_copy(const std::uint8_t* sector);
// save_menu_copy() for `sector`, just written, by way of `draft` (null, or
// one made for other bytes, or one that could not be made ahead: the copy
// is then made here).
bool save_menu_copy(const std::shared_ptr<menu_copy_draft>& draft, const std::uint8_t* sector,
                    const char* disk_path, std::string* path, std::string* error);

// The menu copy for a disk of identifier `disk_id` at `disk_path`: true
// with its *path and the time it was saved. *dir is the folder looked in
// (or, without one, the reason there is none).
bool find_menu_copy(std::uint32_t disk_id, const char* disk_path, std::string* path, std::time_t* saved_at,
                    std::string* dir);

// Whether save_automatic_backup() could save a file now, without making
// anything: when the backup directory exists, that a file can be created in
// it; when not, that the nearest directory above it that exists lets the
// missing ones be made. Returns the directory, or "" with *error set.
std::string check_backup_directory(std::string* error);

// Reads a saved sector from `path`: the file must hold exactly 512 bytes
// ending in 0x55 0xAA; with `unsigned_too`, any 512 bytes (a blank disk's
// sector 0, saved before the first install). False with *error set
// otherwise.
bool read_saved_sector(const char* path, bool unsigned_too, std::uint8_t* sector, std::string* error);

}  // namespace korvane
