// SPDX-License-Identifier: MIT
#include "block_device.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace korvane {
namespace {

// Gathers what the kernel knows about a block device from ioctls on an open descriptor and from
// small sysfs files, which are found by the device's major and minor numbers. The descriptor and
// the device number must therefore belong to the same device. Kernel names found in sysfs are
// turned into /dev paths before they are returned. Nothing is kept between calls.
std::string sysfs_dir(dev_t rdev) {
  return "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

// The first line of a small sysfs file, or false.
bool read_line(const std::string& path, std::string* line) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[PATH_MAX + 1];
  ssize_t n = ::read(fd, text, PATH_MAX);
  ::close(fd);
  if (n < 0) return false;
  line->assign(text, static_cast<std::size_t>(n));
  // Without a newline find() gives npos, which erase() would throw on; capping it at the size
  // makes the erase a no-op.
  line->erase(std::min(line->find('\n'), line->size()));
  return true;
}

// A kernel name as its node in /dev is named: "cciss!c0d0" is /dev/cciss/c0d0.
std::string device_node(std::string name) {
  std::replace(name.begin(), name.end(), '!', '/');
  return "/dev/" + name;
}

}  // namespace

block_device_facts block_device_facts_of(int fd, dev_t rdev) {
  block_device_facts facts;
  int sector = 0;
  int read_only = 0;
  if (::ioctl(fd, BLKSSZGET, &sector) != 0 || ::ioctl(fd, BLKROGET, &read_only) != 0) {
    facts.error = std::strerror(errno);
    return facts;
  }
  facts.logical_sector = static_cast<unsigned>(sector);
  facts.read_only = read_only != 0;

  const std::string dir = sysfs_dir(rdev);
  struct stat st {};
  // Checked first, because a missing sysfs folder would otherwise look like a missing "partition"
  // file and pass for a whole disk.
  if (::stat(dir.c_str(), &st) != 0) {
    facts.partition_unknown = dir + ": " + std::strerror(errno);
    return facts;
  }
  std::string number;
  if (!read_line(dir + "/partition", &number)) return facts;  // a whole disk has no such file
  facts.partition = true;
  facts.partition_number = static_cast<unsigned>(std::strtoul(number.c_str(), nullptr, 10));
  // The partition's folder lies in its disk's.
  char whole[PATH_MAX];
  // realpath() follows the sysfs link before it applies "..": 8:1 leading to .../block/sda/sda1
  // gives .../block/sda, hence /dev/sda. If it fails, whole_disk stays empty while partition is
  // still true.
  if (::realpath((dir + "/..").c_str(), whole) != nullptr) {
    const char* slash = std::strrchr(whole, '/');
    facts.whole_disk = device_node(slash != nullptr ? slash + 1 : whole);
  }
  return facts;
}

bool loop_backing_of(int fd, dev_t rdev, loop_backing* backing) {
  loop_info64 info {};
  // On failure `backing` is left untouched.
  if (::ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return false;
  backing->device = info.lo_device;
  backing->inode = info.lo_inode;
  backing->offset = info.lo_offset;
  // sysfs has the whole name; the ioctl's is cut at 63 bytes.
  if (!read_line(sysfs_dir(rdev) + "/loop/backing_file", &backing->path)) {
    const char* name = reinterpret_cast<const char*>(info.lo_file_name);
    // strnlen() keeps the read inside the fixed-size field even if no terminator is there.
    backing->path.assign(name, strnlen(name, sizeof info.lo_file_name));
  }
  return true;
}

std::vector<std::string> bound_loop_devices() {
  std::vector<std::string> found;
  DIR* dir = ::opendir("/sys/block");
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (name.compare(0, 4, "loop") != 0) continue;
    if (::stat(("/sys/block/" + name + "/loop/backing_file").c_str(), &st) != 0) continue;  // not bound
    found.push_back(device_node(name));
  }
  ::closedir(dir);
  // readdir() promises no order. The sort is by text, so /dev/loop10 comes before /dev/loop2.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace korvane
