// SPDX-License-Identifier: MIT
// What the kernel says of a block device that --disk names: whether it is a
// partition of another disk, the size of its logical sectors, whether it is
// read-only, and, for a loop device, the file behind it. Asked of sysfs
// (/sys/dev/block/MAJOR:MINOR) and of the device's own ioctls; nothing is
// read from the disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

struct block_device_facts {
  // A partition: its number and the whole disk's device ("/dev/loop0").
  bool partition = false;
  unsigned partition_number = 0;
  std::string whole_disk;
  // Why sysfs could not say whether it is a partition; "" when it could.
  std::string partition_unknown;
  unsigned logical_sector = 0;  // BLKSSZGET
  bool read_only = false;       // BLKROGET
  std::string error;            // why an ioctl failed; the other facts are then not to be trusted
};

// The facts of the open block device `fd`, whose device number is `rdev`.
block_device_facts block_device_facts_of(int fd, dev_t rdev);

// The file (or device) behind a loop device, as the kernel keeps it: the
// device and inode numbers of what it was opened on, and the name it was
// given. False for a block device that is not a bound loop device.
struct loop_backing {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string path;  // from sysfs, else the ioctl's 64 bytes; "" when neither says
  std::uint64_t offset = 0;  // where in it the device's sector 0 lies (losetup --offset)
};
bool loop_backing_of(int fd, dev_t rdev, loop_backing* backing);

// The names of the loop devices in /dev that are bound now ("/dev/loop0"),
// as sysfs lists them.
std::vector<std::string> bound_loop_devices();

}  // namespace korvane
