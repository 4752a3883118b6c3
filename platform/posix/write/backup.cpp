// SPDX-License-Identifier: MIT
#include "backup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

// The disk's base name, in characters that need no quoting in a shell.
std::string disk_base_name(const char* disk_path) {
  const char* slash = std::strrchr(disk_path, '/');
  std::string disk = slash != nullptr ? slash + 1 : disk_path;
  if (disk.size() > 48) disk.resize(48);
  for (char& c : disk) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '+' || c == '-';
    if (!plain) c = '_';
  }
  if (disk.empty() || disk[0] == '.') disk.insert(0, "disk");
  return disk;
}

}  // namespace

std::string backup_file_name(const std::uint8_t* sector, const char* disk_path, const std::timespec& now) {
  std::string disk = disk_base_name(disk_path);
  std::tm utc {};
  ::gmtime_r(&now.tv_sec, &utc);
  char name[160];
  std::snprintf(name, sizeof name, "sector0-%08x-%s-%04d%02d%02dT%02d%02d%02d.%03dZ.bin",
                static_cast<unsigned>(get_le32(sector + DISK_ID)), disk.c_str(), utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000));
  return name;
}

std::string menu_copy_file_name(std::uint32_t disk_id, const char* disk_path) {
  char name[96];
  std::snprintf(name, sizeof name, "menu-%08x-%s.bin", static_cast<unsigned>(disk_id),
                disk_base_name(disk_path).c_str());
  return name;
}

namespace {

// Sectors are written under a name of this form in the folder they are
// for, then linked to their own name: a run killed half way leaves a
// temporary file, never one named like a backup that holds less.
constexpr char TEMP_PREFIX[] = ".tmp-korvane-";

bool write_sector_to(int fd, const std::string& path, const std::uint8_t* sector, std::string* error) {
  std::size_t done = 0;
  errno = 0;
  while (done < SECTOR_SIZE) {
    ssize_t n = ::write(fd, sector + done, SECTOR_SIZE - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != SECTOR_SIZE) {
    *error = failure(path, errno != 0 ? std::strerror(errno) : "short write");
    return false;
  }
  if (::fsync(fd) != 0) {
    *error = failure(path, std::strerror(errno));
    return false;
  }
  return true;
}

// A temporary file in `dir`, open and locked (the lock tells a live one
// from one left by a killed run, which clean_temporary_files removes).
// -1 with *error set on failure.
int make_temporary(const std::string& dir, std::string* temp_path, std::string* error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = dir + "/" + TEMP_PREFIX + "XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = failure(dir, std::strerror(errno));
      return -1;
    }
    ::flock(fd, LOCK_EX);
    // Another run's clean-up may have taken it before it was locked.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      *temp_path = name;
      return fd;
    }
    ::close(fd);
  }
  *error = failure(dir, "no temporary file could be made");
  return -1;
}

// The sector in a temporary file of `dir`, durable. "" with *error set.
std::string write_temporary(const std::string& dir, const std::uint8_t* sector, std::string* error, int* fd_out) {
  std::string temp;
  int fd = make_temporary(dir, &temp, error);
  if (fd < 0) return "";
  if (!write_sector_to(fd, temp, sector, error)) {
    ::unlink(temp.c_str());
    ::close(fd);
    return "";
  }
  *fd_out = fd;  // kept open, and so locked, until the name is given
  return temp;
}

// `temp` takes the name `path` unless a file has it: link(2), which never
// replaces; on file systems without links, a rename that does not replace
// either. 0, or the errno (EEXIST: the name is taken).
int claim_name(const std::string& temp, const std::string& path) {
  if (::link(temp.c_str(), path.c_str()) == 0) return 0;
  int why = errno;
  if (why != EPERM && why != EOPNOTSUPP && why != EMLINK) return why;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno == EINVAL ? why : errno;
}

// Writes `sector` under the first of `names` (paths in `dir`) not taken.
// Returns the path; "" with *error set and *all_taken when every name was.
std::string save_under_first_free(const std::string& dir, const std::vector<std::string>& names,
                                  const std::uint8_t* sector, std::string* error, bool* all_taken) {
  *all_taken = false;
  int fd = -1;
  std::string temp = write_temporary(dir, sector, error, &fd);
  if (temp.empty()) return "";
  std::string saved;
  int why = EEXIST;
  for (const auto& path : names) {
    why = claim_name(temp, path);
    if (why == 0) {
      saved = path;
      break;
    }
    if (why != EEXIST) {
      *error = failure(path, std::strerror(why));
      break;
    }
  }
  ::unlink(temp.c_str());  // gone already when a rename gave the name
  ::close(fd);
  if (saved.empty()) {
    *all_taken = why == EEXIST;
    if (*all_taken) *error = failure(names.back(), "exists; a backup never replaces a file");
    return "";
  }
  if (!sync_directory(dir, error)) {
    ::unlink(saved.c_str());
    return "";
  }
  return saved;
}

// Temporary files of runs that ended before they gave them a name. One
// still locked belongs to a run going on, and stays.
void clean_temporary_files(const std::string& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strncmp(entry->d_name, TEMP_PREFIX, sizeof TEMP_PREFIX - 1) != 0) continue;
    std::string path = dir + "/" + entry->d_name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(folder);
}

// Whether a sector could be written in the existing folder `dir` now: an
// unnamed file there takes one and is synced, and is gone when closed (a
// named temporary file where the file system has no unnamed ones).
bool sector_fits_in(const std::string& dir, std::string* error) {
  static const std::uint8_t zeros[SECTOR_SIZE] = {};
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    bool ok = write_sector_to(fd, dir, zeros, error);
    ::close(fd);
    return ok;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR) {
    *error = failure(dir, std::strerror(errno));
    return false;
  }
  int temp_fd = -1;
  std::string temp = write_temporary(dir, zeros, error, &temp_fd);
  if (temp.empty()) return false;
  ::unlink(temp.c_str());
  ::close(temp_fd);
  return true;
}

}  // namespace

bool save_sector(const std::string& path, const std::uint8_t* sector, std::string* error) {
  bool taken = false;
  clean_temporary_files(parent_of(path));  // what an earlier run killed here left
  return !save_under_first_free(parent_of(path), {path}, sector, error, &taken).empty();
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
  clean_temporary_files(dir);
  std::string name = backup_file_name(sector, disk_path, now);
  std::string stem = name.substr(0, name.size() - 4);  // without ".bin"
  // The name is claimed by the link, not by looking first: runs on disks
  // of the same identifier and base name, in the same millisecond, each
  // get a name of their own.
  std::vector<std::string> names;
  for (int n = 1; n < 100; ++n) names.push_back(dir + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + ".bin"));
  bool all_taken = false;
  std::string path = save_under_first_free(dir, names, sector, error, &all_taken);
  if (all_taken) *error = failure(dir, "too many backups of this millisecond");
  return path;
}

namespace {

// The newest copy replaces the one before, whole or not at all: `temp`
// (written and synced, open as `fd`, which this closes) takes its name.
bool name_menu_copy(const std::string& dir, const std::string& temp, int fd, const std::string& path,
                    std::string* error) {
  bool ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    *error = failure(path, std::strerror(errno));
    ::unlink(temp.c_str());
  }
  ::close(fd);
  return ok && sync_directory(dir, error);
}

}  // namespace

bool save_menu_copy(const std::uint8_t* sector, const char* disk_path, std::string* path, std::string* error) {
  std::string dir = backup_directory(error);
  if (dir.empty() || !make_directories(dir, error)) return false;
  clean_temporary_files(dir);
  *path = dir + "/" + menu_copy_file_name(get_le32(sector + DISK_ID), disk_path);
  int fd = -1;
  std::string temp = write_temporary(dir, sector, error, &fd);
  if (temp.empty()) return false;
  return name_menu_copy(dir, temp, fd, *path, error);
}

struct menu_copy_draft {
  std::uint8_t sector[SECTOR_SIZE] = {};
  std::string dir;
  // Set by the thread, read once it is joined.
  std::string temp;  // "" when none was made
  int fd = -1;
  std::thread maker;

  menu_copy_draft() = default;
  menu_copy_draft(const menu_copy_draft&) = delete;
  menu_copy_draft& operator=(const menu_copy_draft&) = delete;
  ~menu_copy_draft() {
    finish();
    if (temp.empty()) return;
    ::unlink(temp.c_str());
    ::close(fd);
  }
  void finish() {
    if (maker.joinable()) maker.join();
  }
  void make() {
    clean_temporary_files(dir);
    std::string error;  // said, if need be, when the copy is made again at the write
    temp = write_temporary(dir, sector, &error, &fd);
  }
};

std::shared_ptr<menu_copy_draft> draft_menu_copy(const std::uint8_t* sector) {
  std::string error;
  std::string dir = backup_directory(&error);
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto draft = std::make_shared<menu_copy_draft>();
  std::memcpy(draft->sector, sector, SECTOR_SIZE);
  draft->dir = dir;
  try {
    draft->maker = std::thread([d = draft.get()] { d->make(); });
  } catch (const std::system_error&) {
    return nullptr;  // no thread: the copy is made at the write
  }
  return draft;
}

bool save_menu_copy(const std::shared_ptr<menu_copy_draft>& draft, const std::uint8_t* sector,
                    const char* disk_path, std::string* path, std::string* error) {
  if (draft == nullptr) return save_menu_copy(sector, disk_path, path, error);
  draft->finish();
  std::string dir = backup_directory(error);
  if (draft->temp.empty() || dir != draft->dir || std::memcmp(draft->sector, sector, SECTOR_SIZE) != 0) {
    return save_menu_copy(sector, disk_path, path, error);
  }
  *path = dir + "/" + menu_copy_file_name(get_le32(sector + DISK_ID), disk_path);
  std::string temp = std::move(draft->temp);
  draft->temp.clear();
  return name_menu_copy(dir, temp, draft->fd, *path, error);
}

bool find_menu_copy(std::uint32_t disk_id, const char* disk_path, std::string* path, std::time_t* saved_at,
                    std::string* dir) {
  std::string error;
  *dir = backup_directory(&error);
  if (dir->empty()) {
    *dir = error;
    return false;
  }
  *path = *dir + "/" + menu_copy_file_name(disk_id, disk_path);
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *saved_at = st.st_mtime;
  return true;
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
    return sector_fits_in(dir, error) ? dir : "";
  }
  // Not there yet: the real run makes it, and the rest of the path up to
  // the nearest directory that exists, which must let it and have room.
  std::string ancestor = dir;
  while (errno == ENOENT && ancestor != "/" && ancestor != ".") {
    ancestor = parent_of(ancestor);
    if (::stat(ancestor.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        *error = failure(ancestor, "not a directory");
        return "";
      }
      if (::access(ancestor.c_str(), W_OK | X_OK) != 0) break;
      return sector_fits_in(ancestor, error) ? dir : "";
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
