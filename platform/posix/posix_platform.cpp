// The platform seam on POSIX: drive 0x80 is a disk image file or block
// device, read and written only in its first 512 bytes; the streams are
// file descriptors 1 and 2; the date is the local time.
#include "posix_platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "menu_sector.hpp"
#include "platform.hpp"

namespace korvane {
namespace {

const char* disk_path = "/dev/sda";

// Sector 0 as this run read it, so that a write torn part-way can be
// undone (see write_sector0).
std::uint8_t sector_as_read[SECTOR_SIZE];
bool have_sector_as_read = false;

// The last failure reported, so that retries of the same request do not
// repeat the same line.
char last_report[512];

void report(const char* what, const char* reason) {
  char line[sizeof last_report];
  std::snprintf(line, sizeof line, "korvane: %s: %s: %s\n", disk_path, what, reason);
  if (std::strcmp(line, last_report) == 0) return;
  std::memcpy(last_report, line, sizeof line);
  platform_write(STDERR_STREAM, line, std::strlen(line));
}

// Opens the disk and checks that it can hold a sector 0. Returns -1 after
// reporting why not.
int open_disk(int flags, const char* what) {
  // O_NONBLOCK: a FIFO or a device that would wait for a peer must not hang
  // the run; it is refused below. Files and block devices ignore the flag.
  int fd = ::open(disk_path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    report(what, std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    report(what, std::strerror(errno));
  } else if (S_ISDIR(st.st_mode)) {
    report(what, std::strerror(EISDIR));
  } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    report(what, "not a disk image file or block device");
  } else if (S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(SECTOR_SIZE)) {
    report(what, "shorter than one 512-byte sector");
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// Transfers sector 0. Returns the number of bytes moved (SECTOR_SIZE on
// success), after reporting any failure.
std::size_t transfer(int fd, std::uint8_t* buffer, bool write, const char* what) {
  ssize_t n = write ? ::pwrite(fd, buffer, SECTOR_SIZE, 0) : ::pread(fd, buffer, SECTOR_SIZE, 0);
  if (n < 0) {
    report(what, std::strerror(errno));
    return 0;
  }
  if (static_cast<std::size_t>(n) != SECTOR_SIZE) report(what, "short transfer of sector 0");
  return static_cast<std::size_t>(n);
}

bool read_sector0(std::uint8_t* buffer) {
  int fd = open_disk(O_RDONLY, "cannot read sector 0");
  if (fd < 0) return false;
  bool ok = transfer(fd, buffer, false, "cannot read sector 0") == SECTOR_SIZE;
  ::close(fd);
  if (ok) {
    std::memcpy(sector_as_read, buffer, SECTOR_SIZE);
    have_sector_as_read = true;
  }
  return ok;
}

bool write_sector0(std::uint8_t* buffer) {
  const char* what = "cannot write sector 0";
  int fd = open_disk(O_RDWR, what);
  if (fd < 0) return false;
  std::size_t written = transfer(fd, buffer, true, what);
  bool ok = written == SECTOR_SIZE;
  if (!ok && written > 0 && have_sector_as_read) {
    // A device that stopped part-way would keep a sector of new boot code
    // and old bytes: put the bytes it took back as they were.
    if (::pwrite(fd, sector_as_read, written, 0) != static_cast<ssize_t>(written)) {
      report(what, "sector 0 was left partly written");
    }
  }
  if (::fsync(fd) != 0 && ok) {
    report(what, std::strerror(errno));
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    report(what, std::strerror(errno));
    ok = false;
  }
  return ok;
}

}  // namespace

void posix_set_disk_path(const char* path) { disk_path = path; }

bool platform_disk(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer) {
  if (drive != FIRST_HARD_DISK) return false;  // only drive 0x80 is mapped
  switch (function) {
    case DISK_READ:
      return read_sector0(buffer);
    case DISK_WRITE:
      return write_sector0(buffer);
    case DISK_RESET:
      // Nothing to reset on a file; a disk that has gone away fails it.
      return ::access(disk_path, F_OK) == 0;
    default:
      return false;
  }
}

int platform_decide_write(const std::uint8_t*, const std::uint8_t*) { return 0; }

void platform_write(int stream, const char* text, std::size_t length) {
  int fd = stream == STDERR_STREAM ? 2 : 1;
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // output errors are not examined
    }
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

bool platform_local_date(int* year, int* month) {
  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  std::tm local {};
  if (::localtime_r(&now, &local) == nullptr) return false;
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
  return true;
}

// No segments here: the linear address stands in for segment * 16 + offset.
unsigned platform_paragraph_in_page(const std::uint8_t* address) {
  auto linear = reinterpret_cast<std::uintptr_t>(address);
  return static_cast<unsigned>((linear >> 4) & 0x0FFF);
}

}  // namespace korvane
