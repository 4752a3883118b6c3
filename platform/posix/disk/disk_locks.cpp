// SPDX-License-Identifier: MIT
#include "disk_locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "block_device.hpp"

namespace korvane {
namespace {

int open_other(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }

struct flock whole_file(short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  return whole;
}

// The write lock over the whole file, on a descriptor open for writing;
// on one open for reading alone, which cannot hold it, whether anybody
// holds a lock that it would conflict with.
bool lock_whole(int fd) {
  struct flock whole = whole_file(F_WRLCK);
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
  if (::fcntl(fd, F_OFD_GETLK, &whole) != 0) return false;
  if (whole.l_type == F_UNLCK) return true;
  errno = EAGAIN;
  return false;
}

bool lock_path(int fd, bool is_block) {
  if (is_block && ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  return lock_whole(fd);
}

// One path of the disk: its descriptor (the disk's own, or -1 until opened
// here) and how a failed lock names it.
struct disk_path {
  std::string what;  // "" for the path the run was given
  int fd = -1;
  bool is_block = false;
};

bool same_file(int fd, std::uint64_t device, std::uint64_t inode, bool* is_block) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  *is_block = S_ISBLK(st.st_mode);
  return static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode;
}

}  // namespace

bool disk_locks::take(int fd, const struct stat& st, std::string* failure) {
  release();
  own_fd_ = fd;
  own_block_ = S_ISBLK(st.st_mode);

  // What the disk is, whichever path named it: the file behind a loop
  // device, else the file or device itself.
  std::uint64_t device = st.st_dev;
  std::uint64_t inode = st.st_ino;
  std::vector<disk_path> paths;
  loop_backing backing;
  if (own_block_ && loop_backing_of(fd, st.st_rdev, &backing)) {
    device = backing.device;
    inode = backing.inode;
    disk_path file{"its backing file " + backing.path};
    // A name the file no longer has opens another file, or none: then no
    // other run can name it either.
    file.fd = open_other(backing.path.c_str(), O_RDWR);
    if (file.fd < 0) file.fd = open_other(backing.path.c_str(), O_RDONLY);
    if (file.fd >= 0 && !same_file(file.fd, device, inode, &file.is_block)) {
      ::close(file.fd);
      file.fd = -1;
    }
    if (file.fd >= 0) {
      others_.push_back(file.fd);
      paths.push_back(file);
    }
  } else {
    paths.push_back({"", fd, own_block_});
  }

  bool own_listed = !paths.empty() && paths.front().fd == fd;
  for (const std::string& name : bound_loop_devices()) {
    int loop = open_other(name.c_str(), O_RDONLY);
    if (loop < 0) continue;  // not for this user: nor for this user's other runs
    struct stat loop_st {};
    loop_backing of;
    if (::fstat(loop, &loop_st) != 0 || !loop_backing_of(loop, loop_st.st_rdev, &of) || of.device != device ||
        of.inode != inode) {
      ::close(loop);
      continue;
    }
    if (own_block_ && loop_st.st_rdev == st.st_rdev) {
      // The run's own device, locked through its own descriptor: a second
      // flock() of it from here would meet the first.
      ::close(loop);
      paths.push_back({"", fd, true});
      own_listed = true;
      continue;
    }
    others_.push_back(loop);
    const char* of_what = !backing.path.empty() ? "the same file" : own_block_ ? "this device" : "this file";
    paths.push_back({name + ", a loop device of " + of_what, loop, true});
  }
  if (!own_listed) paths.push_back({"", fd, own_block_});

  for (const disk_path& path : paths) {
    if (lock_path(path.fd, path.is_block)) continue;
    const std::string reason = std::strerror(errno);
    *failure = path.what.empty() ? reason : "through " + path.what + ": " + reason;
    release();
    return false;
  }
  return true;
}

void disk_locks::release() {
  for (int fd : others_) ::close(fd);
  others_.clear();
  if (own_fd_ >= 0) {
    struct flock whole = whole_file(F_UNLCK);
    ::fcntl(own_fd_, F_OFD_SETLK, &whole);
    if (own_block_) ::flock(own_fd_, LOCK_UN);
  }
  own_fd_ = -1;
}

}  // namespace korvane
