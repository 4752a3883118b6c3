// SPDX-License-Identifier: MIT
#include "streams.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform.hpp"

namespace korvane {
namespace {

// 0, or the errno of the write that failed.
int write_all(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void streams::put(int fd, const char* text, std::size_t length) {
  // After a failure nothing more is tried on that stream: the run is
  // ending, and a half line behind a lost one says nothing.
  if (failed_[fd] != 0) return;
  failed_[fd] = write_all(fd, text, length);
}

bool streams::failed() const { return failed_[1] != 0 || failed_[2] != 0; }

int streams::failure(int stream) const { return failed_[stream == STDERR_STREAM ? 2 : 1]; }

std::string disk_line(const char* path, const std::string& text) {
  return std::string("korvane: ") + path + ": " + text;
}

void streams::write(int stream, const char* text, std::size_t length) {
  int fd = stream == STDERR_STREAM ? 2 : 1;
  if (length == 0) return;
  if (fd == 1 && holding_stdout_) {
    held_.append(text, length);
    return;
  }
  // A CR that ends a write waits for the next one or for the end of the run.
  if (cr_held_[fd] && text[0] != '\n') put(fd, "\r", 1);
  cr_held_[fd] = false;
  const char* end = text + length;
  if (end[-1] == '\r') {
    cr_held_[fd] = true;
    --end;
  }
  const char* run = text;
  for (const char* p = text; p < end; ++p) {
    if (*p == '\r' && p + 1 < end && p[1] == '\n') {
      put(fd, run, static_cast<std::size_t>(p - run));
      run = p + 1;
    }
  }
  put(fd, run, static_cast<std::size_t>(end - run));
}

void streams::out(const std::string& line) {
  std::string text = line + "\n";
  write(STDOUT_STREAM, text.data(), text.size());
}

void streams::note(const std::string& line) {
  std::string text = line + "\n";
  write(STDERR_STREAM, text.data(), text.size());
}

void streams::warning(const std::string& line) {
  record_.warnings.push_back(line);
  note(line);
}

void streams::warning_once(const std::string& line) {
  const std::vector<std::string>& seen = record_.warnings;
  if (std::find(seen.begin(), seen.end(), line) == seen.end()) warning(line);
}

void streams::error(const std::string& line) {
  record_.error_line = line;
  note(line);
}

void streams::put_document(const std::string& text) { put(1, text.data(), text.size()); }

void streams::finish() {
  for (int fd = 1; fd <= 2; ++fd) {
    if (cr_held_[fd]) put(fd, "\r", 1);
    cr_held_[fd] = false;
  }
}

}  // namespace korvane
