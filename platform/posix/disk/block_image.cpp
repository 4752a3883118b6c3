// SPDX-License-Identifier: MIT
#include "block_image.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <libnbd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane {
namespace {

// The library by its soname, as the package libnbd0 installs it (a test
// build names one that is not there).
#ifndef KORVANE_LIBNBD
#define KORVANE_LIBNBD "libnbd.so.0"
#endif
constexpr const char* LIBNBD = KORVANE_LIBNBD;
constexpr const char* QEMU_NBD = "qemu-nbd";
constexpr std::uint64_t PROBE_SPAN = 256u << 10;

}  // namespace

// The part of libnbd the run uses, looked up when the first image needs it.
struct nbd_calls {
  decltype(&::nbd_create) create = nullptr;
  decltype(&::nbd_close) close = nullptr;
  decltype(&::nbd_get_error) get_error = nullptr;
  decltype(&::nbd_get_errno) get_errno = nullptr;
  decltype(&::nbd_connect_socket) connect = nullptr;
  decltype(&::nbd_get_size) get_size = nullptr;
  decltype(&::nbd_is_read_only) is_read_only = nullptr;
  decltype(&::nbd_pread) pread = nullptr;
  decltype(&::nbd_pwrite) pwrite = nullptr;
  decltype(&::nbd_flush) flush = nullptr;
  decltype(&::nbd_shutdown) shutdown = nullptr;
};

namespace {

template <typename F>
bool look_up(void* library, const char* name, F* call, std::string* why) {
  *call = reinterpret_cast<F>(::dlsym(library, name));
  if (*call == nullptr) *why = std::string(LIBNBD) + " has no " + name;
  return *call != nullptr;
}

// Loaded once for the process; the library stays, as a linked one would.
const nbd_calls* libnbd(std::string* why) {
  static nbd_calls calls;
  static std::string failure;
  static bool tried = false;
  static bool loaded = false;
  if (!tried) {
    tried = true;
    void* library = ::dlopen(LIBNBD, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* error = ::dlerror();
      failure = error != nullptr ? error : LIBNBD;
    } else {
      loaded = look_up(library, "nbd_create", &calls.create, &failure) &&
               look_up(library, "nbd_close", &calls.close, &failure) &&
               look_up(library, "nbd_get_error", &calls.get_error, &failure) &&
               look_up(library, "nbd_get_errno", &calls.get_errno, &failure) &&
               look_up(library, "nbd_connect_socket", &calls.connect, &failure) &&
               look_up(library, "nbd_get_size", &calls.get_size, &failure) &&
               look_up(library, "nbd_is_read_only", &calls.is_read_only, &failure) &&
               look_up(library, "nbd_pread", &calls.pread, &failure) &&
               look_up(library, "nbd_pwrite", &calls.pwrite, &failure) &&
               look_up(library, "nbd_flush", &calls.flush, &failure) &&
               look_up(library, "nbd_shutdown", &calls.shutdown, &failure);
      if (!loaded) ::dlclose(library);
    }
  }
  if (!loaded) {
    *why = failure;
    return nullptr;
  }
  return &calls;
}

// Where `program` is on PATH, as execvp() would find it; "" for nowhere.
std::string on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// qemu-nbd's environment: this one's, with the socket handed over as
// systemd hands one over (LISTEN_FDS, LISTEN_PID). The child writes its
// process id into the last entry before it execs.
struct activation_environment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;
  static constexpr std::size_t PID_DIGITS = 20;

  activation_environment() {
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LISTEN_", 7) != 0) entries.emplace_back(*e);
    }
    entries.emplace_back("LISTEN_FDS=1");
    entries.emplace_back(std::string("LISTEN_PID=") + std::string(PID_DIGITS, '\0'));
    pointers.assign(entries.size() + 1, nullptr);
    std::transform(entries.begin(), entries.end(), pointers.begin(), [](std::string& e) { return e.data(); });
  }
  // In the child: async-signal-safe, no allocation.
  void set_pid(pid_t pid) {
    char* digits = pointers[pointers.size() - 2] + std::strlen("LISTEN_PID=");
    char reversed[PID_DIGITS];
    std::size_t n = 0;
    auto value = static_cast<unsigned long>(pid);
    do {
      reversed[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < PID_DIGITS);
    for (std::size_t i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
    digits[n] = '\0';
  }
};

// QEMU's option syntax doubles a comma inside a value.
std::string option_value(const char* text) {
  std::string value;
  for (const char* p = text; *p != '\0'; ++p) {
    value += *p;
    if (*p == ',') value += ',';
  }
  return value;
}

// The image as QEMU's block layer options name it: the format's driver over
// the file (or device), so that no part of the path is taken for a protocol.
std::string image_options(const char* path, const char* format, bool for_writing) {
  struct stat st {};
  bool device = ::stat(path, &st) == 0 && S_ISBLK(st.st_mode);
  std::string options = std::string("driver=") + option_value(format) + ",file.driver=" +
                        (device ? "host_device" : "file") + ",file.filename=" + option_value(path);
  // A run that only reads takes no lock, as on a raw disk.
  if (!for_writing) options += ",read-only=on,force-share=on";
  return options;
}

std::string text_of(int fd, off_t from = 0) {
  std::string text;
  char chunk[512];
  off_t at = from;
  ssize_t n;
  while ((n = ::pread(fd, chunk, sizeof chunk, at)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

bool is_lock_failure(const std::string& reason) {
  return reason.find("Failed to get ") != std::string::npos && reason.find(" lock") != std::string::npos;
}

}  // namespace

std::string qemu_reason(const std::string& text) {
  // The last message is the one of the failure.
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(start, end - start);
    if (one.rfind("qemu-nbd: ", 0) == 0) line = one.substr(10);
    start = end + 1;
  }
  // "Failed to blk_new_open 'PATH': Image is not in qcow2 format"
  const std::string preamble = "Failed to blk_new_open '";
  if (line.rfind(preamble, 0) == 0) {
    std::size_t end = line.find("': ", preamble.size());
    if (end != std::string::npos) line = line.substr(end + 3);
  }
  return line;
}

namespace {

// Starts qemu-nbd on `args`, handing it a listening socket as systemd
// would, and connects to it: the connection waits in the socket's queue
// until qemu-nbd has opened the image and accepts it. -1 (errno set) when
// it could not be started. The socket's folder is gone again on return.
int start_server(const std::string& program, std::vector<char*>& args, int messages, pid_t* pid) {
  // A folder of the run's own, which no other user may enter.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/korvane-nbd-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (::mkdtemp(dir.data()) == nullptr) return -1;
  std::string socket_path = std::string(dir.data()) + "/sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int listening = -1;
  int connection = -1;
  if (socket_path.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  } else {
    errno = ENAMETOOLONG;
  }
  const auto* where = reinterpret_cast<const sockaddr*>(&address);
  if (listening >= 0 && (::bind(listening, where, sizeof address) != 0 || ::listen(listening, 1) != 0)) {
    ::close(listening);
    listening = -1;
  }
  if (listening >= 0) {
    activation_environment environment;
    *pid = ::fork();
    if (*pid == 0) {
      // qemu-nbd's messages into the run's file, then the socket as fd 3
      // (which the file may have been).
      ::dup2(messages, STDERR_FILENO);
      if (listening == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(listening, 3);
      }
      environment.set_pid(::getpid());
      ::execve(program.c_str(), args.data(), environment.pointers.data());
      ::_exit(127);
    }
    int saved = errno;
    // Only qemu-nbd holds it now: when it ends, a connection still queued
    // is refused instead of waiting for ever.
    ::close(listening);
    if (*pid > 0) {
      connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connection >= 0 && ::connect(connection, where, sizeof address) != 0) {
        saved = errno;
        ::close(connection);
        connection = -1;
      }
      // A server that no connection reaches would wait for one for ever.
      if (connection < 0) ::kill(*pid, SIGTERM);
    }
    errno = saved;
  }
  int saved = errno;
  ::unlink(socket_path.c_str());
  ::rmdir(dir.data());
  errno = saved;
  return connection;
}

}  // namespace

std::unique_ptr<block_image> block_image::open(const char* path, const char* format, bool for_writing,
                                               outcome* result, std::string* why) {
  *result = outcome::missing;
  const std::string program = on_path(QEMU_NBD);
  if (program.empty()) {
    *why = std::string(QEMU_NBD) + " is not on PATH";
    return nullptr;
  }

  std::string first_failure;
  for (bool writing : {for_writing, false}) {
    std::unique_ptr<block_image> image(new block_image);
    image->messages_ = ::memfd_create("qemu-nbd", MFD_CLOEXEC);
    if (image->messages_ < 0) {
      *result = outcome::unusable;
      *why = std::strerror(errno);
      return nullptr;
    }
    std::vector<std::string> words{QEMU_NBD};
    if (!writing) words.emplace_back("--read-only");
    words.emplace_back("--image-opts");
    words.push_back(image_options(path, format, writing));
    std::vector<char*> args(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), args.begin(), [](std::string& word) { return word.data(); });
    int connection = start_server(program, args, image->messages_, &image->server_);
    // libnbd is loaded while qemu-nbd starts.
    const nbd_calls* nbd = libnbd(why);
    if (nbd == nullptr) {
      if (connection >= 0) ::close(connection);
      image.reset();  // waits for qemu-nbd, which ends with the connection
      return nullptr;
    }
    image->nbd_ = nbd;
    if (connection < 0) {
      *result = outcome::unusable;
      *why = std::string("cannot start ") + QEMU_NBD + ": " + std::strerror(errno);
      return nullptr;
    }
    image->handle_ = nbd->create();
    std::string nbd_failure;
    // The handle owns the connection from here, also when it fails.
    int connected = image->handle_ == nullptr ? -1 : nbd->connect(image->handle_, connection);
    if (image->handle_ == nullptr) ::close(connection);
    if (connected == -1) nbd_failure = nbd->get_error();
    if (connected != -1) {
      std::int64_t bytes = nbd->get_size(image->handle_);
      if (bytes >= 0) {
        image->size_ = static_cast<std::uint64_t>(bytes);
        image->writable_ = writing && nbd->is_read_only(image->handle_) == 0;
        // What it said while opening (warnings) is no reason of a later failure.
        image->messages_seen_ = static_cast<long>(text_of(image->messages_).size());
        if (first_failure.empty()) {
          *result = outcome::open;
        } else {
          *result = is_lock_failure(first_failure) ? outcome::in_use : outcome::read_only;
          *why = first_failure;
        }
        return image;
      }
      nbd_failure = nbd->get_error();
    }
    std::string ignored;
    image->close(&ignored);  // qemu-nbd has ended, or ends now
    std::string said = qemu_reason(text_of(image->messages_));
    if (said.empty()) said = nbd_failure;
    if (!writing) {
      // Not even for reading: why it cannot be read is the reason.
      *result = outcome::unusable;
      *why = said;
      return nullptr;
    }
    first_failure = said;
  }
  *result = outcome::unusable;
  *why = first_failure;
  return nullptr;
}

block_image::~block_image() {
  std::string ignored;
  close(&ignored);
  if (messages_ >= 0) ::close(messages_);
  if (probe_copy_ >= 0) ::close(probe_copy_);
}

std::string block_image::reason(const char* call) const {
  std::string qemu = messages_ >= 0 ? qemu_reason(text_of(messages_, messages_seen_)) : "";
  if (!qemu.empty()) return qemu;
  int error = nbd_->get_errno();
  return error != 0 ? std::strerror(error) : std::string(call) + " failed";
}

bool block_image::read(std::uint8_t* buffer, std::size_t length, std::uint64_t offset, std::string* why) {
  if (handle_ == nullptr || nbd_->pread(handle_, buffer, length, offset, 0) == -1) {
    *why = handle_ == nullptr ? std::strerror(EBADF) : reason("read");
    return false;
  }
  return true;
}

bool block_image::write(const std::uint8_t* buffer, std::size_t length, std::uint64_t offset, std::string* why) {
  if (!writable_ || nbd_->pwrite(handle_, buffer, length, offset, 0) == -1) {
    *why = !writable_ ? std::strerror(EROFS) : reason("write");
    return false;
  }
  return true;
}

bool block_image::flush(std::string* why) {
  if (handle_ == nullptr || nbd_->flush(handle_, 0) == -1) {
    *why = handle_ == nullptr ? std::strerror(EBADF) : reason("flush");
    return false;
  }
  return true;
}

int block_image::probe_copy() {
  if (probe_copy_ >= 0 || handle_ == nullptr) return probe_copy_;
  int fd = ::memfd_create("korvane-probe", MFD_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = ::ftruncate(fd, static_cast<off_t>(size_)) == 0;
  std::vector<std::uint8_t> span(PROBE_SPAN);
  const std::uint64_t head = size_ < PROBE_SPAN ? size_ : PROBE_SPAN;
  const std::uint64_t tail_at = size_ > 2 * PROBE_SPAN ? size_ - PROBE_SPAN : head;
  std::string why;
  for (std::uint64_t at : {std::uint64_t{0}, tail_at}) {
    std::uint64_t length = at == 0 ? head : size_ - at;
    if (!ok || length == 0) continue;
    ok = read(span.data(), length, at, &why) &&
         ::pwrite(fd, span.data(), length, static_cast<off_t>(at)) == static_cast<ssize_t>(length);
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  probe_copy_ = fd;
  return fd;
}

bool block_image::close(std::string* why) {
  bool ok = true;
  if (handle_ != nullptr) {
    // A clean end of the connection, after which qemu-nbd closes the
    // image, lets go of its lock and ends.
    if (nbd_->shutdown(handle_, 0) == -1) {
      *why = reason("shutdown");
      ok = false;
    }
    nbd_->close(handle_);
    handle_ = nullptr;
  }
  writable_ = false;
  if (server_ > 0) {
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(server_, &status, 0)) < 0 && errno == EINTR) {
    }
    server_ = -1;
    if (ok && done > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      std::string said = messages_ >= 0 ? qemu_reason(text_of(messages_, messages_seen_)) : "";
      *why = said.empty() ? std::string(QEMU_NBD) + " did not end cleanly" : said;
      ok = false;
    }
  }
  return ok;
}

}  // namespace korvane
