// SPDX-License-Identifier: MIT
// The locks of one disk, whichever path names it. An image file and the
// loop devices bound to it are one disk: a run through any of them takes
// the locks that a run through each of the others would take, so an
// emulator holding the file stops a run through its loop device, and two
// runs through two of the paths exclude each other.
//
// The locks of one path: a block device takes flock(), as partitioning
// tools and udev agree on, and an open-file-description write lock over
// the whole device; an image file takes that write lock alone, which
// conflicts with the byte locks an emulator holds on an image it runs. The
// paths are locked in one order (the backing file first, then the loop
// devices by name), so that two runs meet at their first lock.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace korvane {

class disk_locks {
 public:
  disk_locks() = default;
  ~disk_locks() { release(); }
  disk_locks(const disk_locks&) = delete;
  disk_locks& operator=(const disk_locks&) = delete;

  // Takes every lock of the disk open for writing as `fd` (`st` its fstat).
  // False after releasing what it took, with *failure saying which path was
  // held and why.
  bool take(int fd, const struct stat& st, std::string* failure);

  // Gives every lock up; the disk's own descriptor stays open.
  void release();

 private:
  int own_fd_ = -1;
  bool own_block_ = false;
  std::vector<int> others_;  // the other paths, opened here for their locks
};

}  // namespace korvane
