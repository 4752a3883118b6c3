// SPDX-License-Identifier: MIT
// The disk that --disk names: an image file or a block device standing for
// BIOS drive 0x80. The only code that opens PATH. It is opened once per
// run, checked, locked when the run may write, and read in whole sectors
// inside its size; sector 0 is its only sector ever written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "disk_locks.hpp"
#include "exit_codes.hpp"
#include "image_format.hpp"
#include "menu_sector.hpp"
#include "streams.hpp"

namespace korvane {

class block_image;

class disk {
 public:
  // Opens `path` for reading and writing when `for_writing` (falling back
  // to reading alone: the write then fails with the reason kept here), else
  // for reading alone, and locks it, through every path that names the same
  // disk (disk_locks.hpp), when it is open for writing. A failure is kept
  // and said by the first read; a disk refused for every run (a partition,
  // sectors that are not 512 bytes, a container QEMU cannot open) is closed
  // again, and says why in refusal(). `format` (QEMU's name, null to tell
  // it by content) says what the image is: a container is read and written
  // through QEMU's block layer, whose lock is the disk's.
  disk(const char* path, bool for_writing, streams& out, const char* format = nullptr);
  ~disk();
  disk(const disk&) = delete;
  disk& operator=(const disk&) = delete;

  const char* path() const { return path_; }
  bool is_open() const { return fd_ >= 0 || image_ != nullptr; }
  bool writable() const { return writable_; }
  bool locked() const { return locked_; }
  // The kernel holds the device read-only (BLKROGET), or the image file has
  // no write permission: no write happens, whichever way it was opened.
  bool read_only() const { return read_only_; }
  const std::string& lock_failure() const { return lock_failure_; }
  // Why no run may use this disk (the text after "korvane: PATH: "), or "",
  // and the exit code of that refusal.
  const std::string& refusal() const { return refusal_; }
  int refusal_exit() const { return refusal_.empty() ? 0 : refusal_exit_; }
  // For libblkid, which reads on its own: a container's is a copy of the
  // parts of its disk where libblkid looks.
  int descriptor();
  std::uint64_t sector_count() const { return sectors_; }
  // What the image holds, by its content or as --format named it.
  const image_kind& kind() const { return kind_; }

  // Sector 0 into `buffer`, kept as the sector as read. False after saying
  // why on standard error.
  bool read_sector0(std::uint8_t* buffer);
  // Sector 0 as the last read_sector0() found it, or null before one.
  const std::uint8_t* sector0_as_read() const { return have_sector0_ ? sector0_ : nullptr; }
  // Sector 0 again, as it is now, without keeping it (`what` names the
  // attempt in a failure's line).
  bool read_again(std::uint8_t* buffer, const char* what);

  // `count` whole sectors from `first_sector` on, into `buffer`; refused
  // (false, said on standard error) when any of them lies beyond the end of
  // the disk.
  bool read(std::uint64_t first_sector, std::size_t count, std::uint8_t* buffer);

  // The one write: the 512 bytes of `bytes` to sector 0 with one positioned
  // write, a torn write undone from the sector as read, fsync, and the
  // disk closed. False after saying why.
  bool write_sector0(const std::uint8_t* bytes);

  // Whether the disk is still there, as a BIOS reset would find out.
  bool reset() const;

  // Ends the run's use of the disk and of its lock.
  void close();

 private:
  bool check_block_device(int fd, const struct stat& st);
  bool transfer(std::uint8_t* buffer, std::size_t length, std::uint64_t offset, bool write, const char* what);
  void report(const char* what, const char* reason);
  // For a container, in disk_container.cpp.
  void open_container(const char* image_path, bool for_writing);
  bool write_container_sector0(const std::uint8_t* bytes);
  void refuse(int exit_code, const std::string& text);

  const char* path_;
  streams& out_;
  int fd_ = -1;
  bool writable_ = false;
  bool locked_ = false;
  bool read_only_ = false;
  std::uint64_t sectors_ = 0;
  image_kind kind_;
  std::unique_ptr<block_image> image_;  // a container's way in
  int refusal_exit_ = EXIT_REFUSED;
  std::string open_failure_;   // why it could not be opened or is no disk
  std::string lock_failure_;   // why the lock was not had
  std::string refusal_;        // why no run may use it
  disk_locks locks_;
  std::string write_failure_;  // why it could not be opened for writing
  std::string last_report_;    // retries of one request do not repeat its line
  std::uint8_t sector0_[SECTOR_SIZE] = {};
  bool have_sector0_ = false;
};

}  // namespace korvane
