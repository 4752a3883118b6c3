// SPDX-License-Identifier: MIT
#include "disk.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "block_image.hpp"
#include "block_device.hpp"

namespace korvane {
namespace {

// Why an open disk cannot hold a sector 0, or "" when it can; `st`,
// `is_block` and `bytes` say what it is.
std::string unfit_reason(int fd, struct stat& st, bool* is_block, std::uint64_t* bytes) {
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return "not a disk image file or block device";
  if (S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(SECTOR_SIZE)) return "shorter than one 512-byte sector";
  *is_block = S_ISBLK(st.st_mode);
  *bytes = static_cast<std::uint64_t>(st.st_size);
  if (*is_block && ::ioctl(fd, BLKGETSIZE64, bytes) != 0) return std::strerror(errno);
  return "";
}

// What the file or device holds, from its first bytes and, for a file, its
// last sector; raw when it cannot be read (the read that follows says why).
image_kind look_at(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) return image_kind{};
  std::uint8_t head[IMAGE_HEAD_SIZE];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n <= 0) return image_kind{};
  std::uint8_t tail[VHD_FOOTER_SIZE];
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool footer = S_ISREG(st.st_mode) && size >= 2 * VHD_FOOTER_SIZE &&
                      ::pread(fd, tail, sizeof tail, static_cast<off_t>(size - VHD_FOOTER_SIZE)) ==
                          static_cast<ssize_t>(sizeof tail);
  return recognise_image(head, static_cast<std::size_t>(n), footer ? tail : nullptr, size);
}

// O_NONBLOCK: a FIFO or a device that would wait for a peer must not hang
// the run; unfit_reason refuses it. Files and block devices ignore the flag.
int open_path(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }

}  // namespace

// A partition (or a loop device that starts inside its file), or a disk
// whose logical sectors are not the 512 bytes a BIOS boots from, is
// refused for every run, before anything is read of it; a read-only
// device is no disk to write. False when it is refused or the kernel could
// not say.
bool disk::check_block_device(int fd, const struct stat& st) {
  block_device_facts facts = block_device_facts_of(fd, st.st_rdev);
  if (!facts.error.empty()) {
    open_failure_ = facts.error;
    return false;
  }
  const std::string number = std::to_string(facts.partition_number);
  if (facts.partition && facts.whole_disk.empty()) {
    refusal_ = "is partition " + number + " of another disk; the menu goes into sector 0 of the whole disk";
  } else if (facts.partition) {
    refusal_ = "is partition " + number + " of " + facts.whole_disk +
               "; the menu goes into sector 0 of the whole disk (--disk=" + facts.whole_disk + ")";
  } else if (loop_backing backing; loop_backing_of(fd, st.st_rdev, &backing) && backing.offset != 0) {
    // A window into the file, as a partition is one into its disk.
    refusal_ = "is a loop device of " + backing.path + " from byte " + std::to_string(backing.offset) +
               " on; the menu goes into sector 0 of the whole disk (--disk=" + backing.path + ")";
  } else if (!facts.partition_unknown.empty()) {
    refusal_ = "cannot tell whether it is a whole disk or a partition (" + facts.partition_unknown +
               "); nothing written";
  } else if (facts.logical_sector != SECTOR_SIZE) {
    refusal_ = "its logical sectors are " + std::to_string(facts.logical_sector) +
               " bytes, and a BIOS boots this menu only from a disk of 512-byte sectors; nothing written";
  }
  if (!refusal_.empty()) {
    open_failure_ = refusal_;
    return false;
  }
  if (facts.read_only) {
    read_only_ = true;
    writable_ = false;
    write_failure_ = "the device is read-only";
  }
  return true;
}

disk::disk(const char* path, bool for_writing, streams& out, const char* format) : path_(path), out_(out) {
  int fd = for_writing ? open_path(path, O_RDWR) : -1;
  if (for_writing && fd < 0) write_failure_ = std::strerror(errno);
  writable_ = fd >= 0;
  if (fd < 0) fd = open_path(path, O_RDONLY);
  if (fd < 0) {
    open_failure_ = std::strerror(errno);
    writable_ = false;
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && !check_block_device(fd, st)) {
    ::close(fd);
    writable_ = false;
    return;
  }
  kind_ = look_at(fd);
  if (format != nullptr) kind_ = named_format(format, kind_);
  if (kind_.container) {
    // Its header is where sector 0 would be: the disk is what QEMU makes
    // of it, and QEMU opens it on its own. A loop device of an image file
    // is that file, which QEMU then opens and locks as an emulator would.
    std::string container_path = path;
    loop_backing backing;
    if (S_ISBLK(st.st_mode) && loop_backing_of(fd, st.st_rdev, &backing)) container_path = backing.path;
    ::close(fd);
    struct stat file {};
    if (container_path != path &&
        (::stat(container_path.c_str(), &file) != 0 || file.st_dev != backing.device || file.st_ino != backing.inode)) {
      refusal_ = "is a loop device of " + kind_.description + " whose file is no longer " +
                 (container_path.empty() ? std::string("named") : container_path) + "; nothing written";
      open_failure_ = refusal_;
      writable_ = false;
      return;
    }
    open_container(container_path.c_str(), for_writing);
    return;
  }
  bool is_block = false;
  std::uint64_t bytes = 0;
  open_failure_ = unfit_reason(fd, st, &is_block, &bytes);
  if (!open_failure_.empty()) {
    ::close(fd);
    writable_ = false;
    return;
  }
  // An image file without write permission is one its owner keeps from
  // being written: root, whose open succeeds all the same, and a dry run,
  // which opens for reading alone, fail as anyone else's real run would.
  if (!is_block && ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                    ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)) {
    read_only_ = true;
    writable_ = false;
    write_failure_ = std::strerror(EACCES);
  }
  fd_ = fd;
  // A fixed VHD's footer is no part of the disk.
  sectors_ = (bytes - kind_.footer_bytes) / SECTOR_SIZE;
  if (writable_) locked_ = locks_.take(fd_, st, &lock_failure_);
  // This device's cache may hold sectors that a write through another path
  // (its backing file) has changed since: the reads go to the disk.
  if (is_block) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

disk::~disk() { close(); }

int disk::descriptor() { return image_ ? image_->probe_copy() : fd_; }

void disk::close() {
  if (image_) {
    std::string ignored;  // a run that wrote has closed it already
    image_->close(&ignored);
    image_.reset();
  }
  locks_.release();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writable_ = false;
  locked_ = false;
}

void disk::report(const char* what, const char* reason) {
  std::string line = disk_line(path_, std::string(what) + ": " + reason);
  if (line == last_report_) return;
  last_report_ = line;
  out_.error(line);
}

// Moves `length` bytes at `offset`, after reporting any failure.
bool disk::transfer(std::uint8_t* buffer, std::size_t length, std::uint64_t offset, bool write, const char* what) {
  if (!is_open()) {
    report(what, open_failure_.empty() ? std::strerror(EBADF) : open_failure_.c_str());
    return false;
  }
  if (image_) {
    std::string why;
    if (write ? image_->write(buffer, length, offset, &why) : image_->read(buffer, length, offset, &why)) return true;
    report(what, why.c_str());
    return false;
  }
  auto at = static_cast<off_t>(offset);
  ssize_t n = write ? ::pwrite(fd_, buffer, length, at) : ::pread(fd_, buffer, length, at);
  if (n < 0) {
    report(what, std::strerror(errno));
    return false;
  }
  if (static_cast<std::size_t>(n) != length) {
    report(what, offset == 0 && length == SECTOR_SIZE ? "short transfer of sector 0" : "short transfer");
    return false;
  }
  return true;
}

bool disk::read_sector0(std::uint8_t* buffer) {
  if (!transfer(buffer, SECTOR_SIZE, 0, false, "cannot read sector 0")) return false;
  std::memcpy(sector0_, buffer, SECTOR_SIZE);
  have_sector0_ = true;
  return true;
}

bool disk::read_again(std::uint8_t* buffer, const char* what) { return transfer(buffer, SECTOR_SIZE, 0, false, what); }

bool disk::read(std::uint64_t first_sector, std::size_t count, std::uint8_t* buffer) {
  std::string what = "cannot read " + std::to_string(count) + (count == 1 ? " sector" : " sectors") +
                     " from sector " + std::to_string(first_sector);
  if (is_open() && (count == 0 || first_sector >= sectors_ || count > sectors_ - first_sector)) {
    report(what.c_str(), ("the disk has " + std::to_string(sectors_) + " sectors").c_str());
    return false;
  }
  return transfer(buffer, count * SECTOR_SIZE, first_sector * SECTOR_SIZE, false, what.c_str());
}

bool disk::write_sector0(const std::uint8_t* bytes) {
  const char* what = "cannot write sector 0";
  // Only ever through the descriptor opened, locked and checked for this
  // run: a disk that could only be opened for reading fails with the
  // reason its opening gave.
  if (!writable_) {
    report(what, write_failure_.empty() ? std::strerror(EBADF) : write_failure_.c_str());
    return false;
  }
  if (image_) return write_container_sector0(bytes);
  std::uint8_t buffer[SECTOR_SIZE];
  std::memcpy(buffer, bytes, SECTOR_SIZE);
  ssize_t n = ::pwrite(fd_, buffer, SECTOR_SIZE, 0);
  bool ok = n == static_cast<ssize_t>(SECTOR_SIZE);
  if (n < 0) {
    report(what, std::strerror(errno));
  } else if (!ok) {
    report(what, "short transfer of sector 0");
    // A device that stopped part-way would keep a sector of new boot code
    // and old bytes: put the bytes it took back as they were.
    if (n > 0 && have_sector0_ && ::pwrite(fd_, sector0_, static_cast<std::size_t>(n), 0) != n) {
      report(what, "sector 0 was left partly written");
    }
  }
  if (::fsync(fd_) != 0 && ok) {
    report(what, std::strerror(errno));
    ok = false;
  }
  if (ok) {
    // Written: the run is done with the disk, and a failed close may be the
    // first word of a failed write.
    locks_.release();
    int fd = fd_;
    fd_ = -1;
    writable_ = false;
    locked_ = false;
    if (::close(fd) != 0) {
      report(what, std::strerror(errno));
      ok = false;
    }
  }
  return ok;
}

bool disk::reset() const { return ::access(path_, F_OK) == 0; }

}  // namespace korvane
