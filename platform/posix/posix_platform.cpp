// The platform seam on POSIX: drive 0x80 is a disk image file or block
// device, read and written only in its first 512 bytes through one
// descriptor held, and locked, from the read to the write; the streams are
// file descriptors 1 and 2; the date is the local time.
#include "posix_platform.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "exit_codes.hpp"
#include "guards.hpp"
#include "menu_sector.hpp"
#include "platform.hpp"
#include "warnings.hpp"
#include "way_back.hpp"

namespace korvane {
namespace {

posix_run settings;

// The disk as this run holds it.
struct disk_session {
  int fd = -1;
  bool writable = false;
  bool locked = false;
  std::string lock_failure;   // why the lock was not had
  std::string write_failure;  // why it could not be opened for writing
};
disk_session session;

bool write_decided = false;  // the options' warnings are out

// Sector 0 as this run read it, so that a write torn part-way can be
// undone (see write_sector0).
std::uint8_t sector_as_read[SECTOR_SIZE];
bool have_sector_as_read = false;

// The last failure reported, so that retries of the same request do not
// repeat the same line.
char last_report[512];

void report(const char* what, const char* reason) {
  char line[sizeof last_report];
  std::snprintf(line, sizeof line, "korvane: %s: %s: %s\n", settings.disk_path, what, reason);
  if (std::strcmp(line, last_report) == 0) return;
  std::memcpy(last_report, line, sizeof line);
  platform_write(STDERR_STREAM, line, std::strlen(line));
}

// Checks that an open disk can hold a sector 0. Returns false after
// reporting why not.
bool check_disk(int fd, const char* what, bool* is_block) {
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
    *is_block = S_ISBLK(st.st_mode);
    return true;
  }
  return false;
}

// O_NONBLOCK: a FIFO or a device that would wait for a peer must not hang
// the run; check_disk refuses it. Files and block devices ignore the flag.
int open_path(int flags) { return ::open(settings.disk_path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }

// Opens the disk and checks it. Returns -1 after reporting why not.
int open_disk(int flags, const char* what, bool* is_block) {
  int fd = open_path(flags);
  if (fd < 0) {
    report(what, std::strerror(errno));
    return -1;
  }
  if (check_disk(fd, what, is_block)) return fd;
  ::close(fd);
  return -1;
}

// The exclusive lock for the read-modify-write. A block device takes
// flock(), as partitioning tools and udev agree on; an image file takes an
// open-file-description write lock over the whole file, which conflicts with
// the byte locks an emulator holds on an image it runs.
void lock_disk(bool is_block) {
  bool ok;
  if (is_block) {
    ok = ::flock(session.fd, LOCK_EX | LOCK_NB) == 0;
  } else {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ok = ::fcntl(session.fd, F_OFD_SETLK, &whole) == 0;
  }
  session.locked = ok;
  if (!ok) session.lock_failure = std::strerror(errno);
}

// Opens the disk for the run: for reading and writing when the run may
// write (for reading alone when it may not be written: the write then fails
// with the reason kept here, before anything else is done for it), and
// locks it.
bool open_session(const char* what) {
  if (session.fd >= 0) return true;
  bool is_block = false;
  int fd = settings.may_write ? open_path(O_RDWR) : -1;
  std::string write_failure = fd < 0 && settings.may_write ? std::strerror(errno) : "";
  if (fd >= 0) {
    if (!check_disk(fd, what, &is_block)) {
      ::close(fd);
      return false;
    }
    session.writable = true;
  } else {
    fd = open_disk(O_RDONLY, what, &is_block);
    if (fd < 0) return false;
  }
  session.fd = fd;
  session.write_failure = write_failure;
  if (session.writable) lock_disk(is_block);
  return true;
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

bool write_sector0(const std::uint8_t* data) {
  if (writes_are_dry()) return true;
  const char* what = "cannot write sector 0";
  // Only ever through the descriptor opened, locked and checked for this
  // run: a disk that could only be opened for reading fails with the
  // reason its opening gave.
  if (!session.writable) {
    report(what, session.write_failure.empty() ? std::strerror(EBADF) : session.write_failure.c_str());
    return false;
  }
  std::uint8_t buffer[SECTOR_SIZE];
  std::memcpy(buffer, data, SECTOR_SIZE);
  int fd = session.fd;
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
  if (ok) {
    // Written: the run is done with the disk, and a failed close may be the
    // first word of a failed write.
    if (::close(fd) != 0) {
      report(what, std::strerror(errno));
      ok = false;
    }
    session = disk_session{};
  }
  return ok;
}

// A CR that ended the last write to stdout (1) or stderr (2), held back.
bool cr_held[3];

void write_all(int fd, const char* text, std::size_t length) {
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

}  // namespace

void put_line(const std::string& line) {
  std::string text = line + "\n";
  platform_write(STDERR_STREAM, text.data(), text.size());
}

void posix_set_run(const posix_run& run) { settings = run; }

bool posix_read_sector0(std::uint8_t* buffer) {
  const char* what = "cannot read sector 0";
  if (!open_session(what)) return false;
  bool ok = transfer(session.fd, buffer, false, what) == SECTOR_SIZE;
  if (ok) {
    std::memcpy(sector_as_read, buffer, SECTOR_SIZE);
    have_sector_as_read = true;
  } else {
    posix_close_disk();  // the next attempt opens the disk afresh
  }
  return ok;
}

int posix_decide_write(const std::uint8_t* as_read, const std::uint8_t* to_write) {
  const char* path = settings.disk_path;
  write_decided = true;
  for (const auto& line : option_warnings(settings.options, to_write)) put_line(line);
  if (session.fd < 0 && !open_session("cannot read sector 0")) return EXIT_FAILED;
  // A disk that cannot be written is not looked at, locked or backed up
  // for a write that cannot happen: the write itself fails at once, with
  // the system's reason.
  if (!session.writable && !writes_are_dry()) return 0;
  guard_verdict verdict = check_write(session.fd, path, as_read, to_write, settings.force);
  for (const auto& line : verdict.warnings) put_line(line);

  if (session.writable && !session.locked) {
    put_line(std::string("korvane: ") + path + ": in use by another program (" + session.lock_failure +
             "); nothing written");
    return EXIT_IN_USE;
  }
  if (verdict.exit_code != 0) {
    put_line(verdict.refusal);
    return verdict.exit_code;
  }
  // Under the lock, the last look before the write: another program may
  // have written sector 0 since this run read it.
  std::uint8_t now[SECTOR_SIZE];
  if (transfer(session.fd, now, false, "cannot read sector 0 again") != SECTOR_SIZE) return EXIT_FAILED;
  if (std::memcmp(now, as_read, SECTOR_SIZE) != 0) {
    put_line(std::string("korvane: ") + path + ": sector 0 changed since it was read; nothing written");
    return EXIT_REFUSED;
  }
  return before_write(as_read, to_write);
}

int posix_write_sector0(const std::uint8_t* as_read, const std::uint8_t* to_write) {
  int refusal = posix_decide_write(as_read, to_write);
  if (refusal != 0) return refusal;
  return write_sector0(to_write) ? EXIT_OK : EXIT_FAILED;
}

void posix_end_run(int exit_code, const std::uint8_t* sector) {
  // A run that wrote nothing because its options changed nothing still
  // learns which of them did nothing.
  if (exit_code == EXIT_OK && !write_decided) {
    for (const auto& line : option_warnings(settings.options, sector)) put_line(line);
  }
  posix_close_disk();
}

void posix_close_disk() {
  if (session.fd >= 0) ::close(session.fd);
  session = disk_session{};
}

bool platform_disk(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer) {
  if (drive != FIRST_HARD_DISK) return false;  // only drive 0x80 is mapped
  switch (function) {
    case DISK_READ:
      return posix_read_sector0(buffer);
    case DISK_WRITE:
      return write_sector0(buffer);
    case DISK_RESET:
      // Nothing to reset on a file; a disk that has gone away fails it.
      return ::access(settings.disk_path, F_OK) == 0;
    default:
      return false;
  }
}

int platform_decide_write(const std::uint8_t* as_read, const std::uint8_t* to_write) {
  return posix_decide_write(as_read, to_write);
}

void platform_write(int stream, const char* text, std::size_t length) {
  // Lines end in LF here: a CR directly before an LF (a stored name ends in
  // CR LF) is left out, also when the LF comes with the next write, so a CR
  // that ends a write waits for the next one or for the end of the run.
  static bool flush_registered = false;
  if (!flush_registered) {
    flush_registered = true;
    std::atexit([] {
      for (int fd = 1; fd <= 2; ++fd) {
        if (cr_held[fd]) write_all(fd, "\r", 1);
      }
    });
  }
  int fd = stream == STDERR_STREAM ? 2 : 1;
  if (length == 0) return;
  if (cr_held[fd] && text[0] != '\n') write_all(fd, "\r", 1);
  cr_held[fd] = false;
  const char* end = text + length;
  if (end[-1] == '\r') {
    cr_held[fd] = true;
    --end;
  }
  const char* run = text;
  for (const char* p = text; p < end; ++p) {
    if (*p == '\r' && p + 1 < end && p[1] == '\n') {
      write_all(fd, run, static_cast<std::size_t>(p - run));
      run = p + 1;
    }
  }
  write_all(fd, run, static_cast<std::size_t>(end - run));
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
