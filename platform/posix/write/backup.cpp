// SPDX-License-Identifier: MIT
#include "backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "menu_sector.hpp"
#include "sector_edits.hpp"

namespace korvane {
namespace {

std::string failure(const std::string& path, const char* reason) { return path + ": " + reason; }

// The directory part of `path` ("." for a bare name).
std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool sync_directory(const std::string& dir, std::string* error) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    *error = failure(dir, std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

// mkdir -p with mode 0700 for what it makes.
bool make_directories(const std::string& dir, std::string* error) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = failure(part, std::strerror(errno));
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = failure(dir, "not a directory");
    return false;
  }
  return true;
}

}  // namespace

std::string backup_directory(std::string* error) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/korvane";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/state/korvane";
  *error = "neither XDG_STATE_HOME nor HOME names a directory for backups";
  return "";
}

std::string backup_file_name(const std::uint8_t* sector, const char* disk_path, const std::timespec& now) {
  // The base name, in characters that need no quoting in a shell.
  const char* slash = std::strrchr(disk_path, '/');
  std::string disk = slash != nullptr ? slash + 1 : disk_path;
  if (disk.size() > 48) disk.resize(48);
  for (char& c : disk) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '+' || c == '-';
    if (!plain) c = '_';
  }
  if (disk.empty() || disk[0] == '.') disk.insert(0, "disk");
  std::tm utc {};
  ::gmtime_r(&now.tv_sec, &utc);
  char name[160];
  std::snprintf(name, sizeof name, "sector0-%08x-%s-%04d%02d%02dT%02d%02d%02d.%03dZ.bin",
                static_cast<unsigned>(get_le32(sector + DISK_ID)), disk.c_str(), utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000));
  return name;
}

namespace {

// save_sector(), telling a name already taken (*taken set, nothing made)
// from other failures.
bool save_new_file(const std::string& path, const std::uint8_t* sector, std::string* error, bool* taken) {
  *taken = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *taken = errno == EEXIST;
    *error = failure(path, *taken ? "exists; a backup never replaces a file" : std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  errno = 0;
  while (done < SECTOR_SIZE) {
    ssize_t n = ::write(fd, sector + done, SECTOR_SIZE - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = done == SECTOR_SIZE;
  if (!ok) *error = failure(path, errno != 0 ? std::strerror(errno) : "short write");
  if (ok && ::fsync(fd) != 0) {
    *error = failure(path, std::strerror(errno));
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    *error = failure(path, std::strerror(errno));
    ok = false;
  }
  if (ok) ok = sync_directory(parent_of(path), error);
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

bool save_sector(const std::string& path, const std::uint8_t* sector, std::string* error) {
  bool taken = false;
  return save_new_file(path, sector, error, &taken);
}

std::string save_automatic_backup(const std::uint8_t* sector, const char* disk_path, std::string* error) {
  std::timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return save_automatic_backup(sector, disk_path, now, error);
}

std::string save_automatic_backup(const std::uint8_t* sector, const char* disk_path, const std::timespec& now,
                                  std::string* error) {
  std::string dir = backup_directory(error);
  if (dir.empty() || !make_directories(dir, error)) return "";
  std::string name = backup_file_name(sector, disk_path, now);
  std::string stem = name.substr(0, name.size() - 4);  // without ".bin"
  // The name is claimed by creating the file (O_EXCL), not by looking
  // first: runs on disks of the same identifier and base name, in the same
  // millisecond, each get a name of their own.
  for (int n = 1; n < 100; ++n) {
    std::string path = dir + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + ".bin");
    bool taken = false;
    if (save_new_file(path, sector, error, &taken)) {
      error->clear();  // a name found taken on the way is no failure
      return path;
    }
    if (!taken) return "";
  }
  *error = failure(dir, "too many backups of this millisecond");
  return "";
}

std::string check_backup_directory(std::string* error) {
  std::string dir = backup_directory(error);
  if (dir.empty()) return "";
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *error = failure(dir, "not a directory");
      return "";
    }
    // An unnamed file, gone when closed: the surest test that a backup
    // could be created here. File systems without O_TMPFILE are asked
    // access().
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return dir;
    }
    if ((errno == EOPNOTSUPP || errno == EISDIR) && ::access(dir.c_str(), W_OK | X_OK) == 0) return dir;
    *error = failure(dir, std::strerror(errno));
    return "";
  }
  // Not there yet: the real run makes it, and the rest of the path up to
  // the nearest directory that exists, which must let it.
  std::string ancestor = dir;
  while (errno == ENOENT && ancestor != "/" && ancestor != ".") {
    ancestor = parent_of(ancestor);
    if (::stat(ancestor.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        *error = failure(ancestor, "not a directory");
        return "";
      }
      if (::access(ancestor.c_str(), W_OK | X_OK) == 0) return dir;
      break;
    }
  }
  *error = failure(ancestor, std::strerror(errno));
  return "";
}

bool read_saved_sector(const char* path, bool unsigned_too, std::uint8_t* sector, std::string* error) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = failure(path, std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = failure(path, "not a file");
    ::close(fd);
    return false;
  }
  // One byte more than a sector, to see a file that is longer.
  std::uint8_t data[SECTOR_SIZE + 1];
  std::size_t length = 0;
  while (length < sizeof data) {
    ssize_t n = ::read(fd, data + length, sizeof data - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = failure(path, std::strerror(errno));
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  switch (check_saved_sector(data, length)) {
    case saved_sector_check::wrong_size:
      *error = failure(path, "not a saved sector: it must hold exactly 512 bytes");
      return false;
    case saved_sector_check::no_signature:
      if (unsigned_too) break;
      *error = failure(path,
                       "not a saved sector: it does not end in 0x55 0xAA (a sector 0 saved without "
                       "one, as a blank disk's is, goes back whole with --restore-all=FILE --force)");
      return false;
    case saved_sector_check::ok:
      break;
  }
  std::memcpy(sector, data, SECTOR_SIZE);
  return true;
}

}  // namespace korvane
