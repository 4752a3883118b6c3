// The POSIX side of the platform seam: which file is drive 0x80.
#pragma once

namespace korvane {

// The disk image or block device that stands for BIOS drive 0x80.
void posix_set_disk_path(const char* path);

}  // namespace korvane
