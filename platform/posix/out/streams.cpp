// SPDX-License-Identifier: MIT
#include "streams.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc_font.hpp"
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

// The locale's character set by the variables that choose it, as
// setlocale(LC_CTYPE, "") would, without changing this program's locale.
bool locale_is_utf8() {
  const char* chosen = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      chosen = value;
      break;
    }
  }
  if (chosen == nullptr) return false;
  std::string folded;
  for (const char* p = chosen; *p != '\0'; ++p) {
    if (*p != '-') folded += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
  }
  return folded.find("utf8") != std::string::npos;
}

bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// One byte that is not printable ASCII, shown: the font's character, or
// its escape.
void show_byte(std::string& out, unsigned char c, bool utf8) {
  if (utf8) {
    char glyph[3];
    out.append(glyph, pc_font_utf8(c, glyph));
  } else {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", c);
    out += escape;
  }
}

// The length of the UTF-8 character at `p` (at most `left` bytes) when it
// is a well-formed one that is no control (C1 controls are U+0080 to
// U+009F), else 0.
std::size_t utf8_character(const unsigned char* p, std::size_t left) {
  std::size_t length = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
  if (length == 0 || length > left) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  std::uint32_t code = p[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = code << 6 | (p[i] & 0x3F);
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code < 0xA0) return 0;
  return length;
}

}  // namespace

streams::streams(stream_record& record) : record_(record), utf8_(locale_is_utf8()) {
  terminal_[1] = ::isatty(1) == 1;
  terminal_[2] = ::isatty(2) == 1;
}

void streams::write_stored(int stream, const char* bytes, std::size_t length) {
  const int fd = stream == STDERR_STREAM ? 2 : 1;
  if (!terminal_[fd] || (fd == 1 && holding_stdout_)) {
    write(stream, bytes, length);
    return;
  }
  // The CR LF a name is stored with ends its row; any other CR or LF in it
  // is a byte like the others.
  const bool row_end = length >= 2 && bytes[length - 2] == '\r' && bytes[length - 1] == '\n';
  std::string shown;
  for (std::size_t i = 0; i < length - (row_end ? 2 : 0); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (printable_ascii(c)) {
      shown += static_cast<char>(c);
    } else {
      show_byte(shown, c, utf8_);
    }
  }
  if (row_end) shown += '\n';
  write(stream, shown.data(), shown.size());
}

void streams::put_line(int fd, const std::string& text) {
  std::string shown;
  if (!terminal_[fd]) {
    shown = text;
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
      // Characters of a UTF-8 locale (a path's own letters) stay as they
      // are; a byte that is none, or a control, is shown.
      std::size_t length = utf8_ && p[i] >= 0x80 ? utf8_character(p + i, text.size() - i) : 0;
      if (length != 0) {
        shown.append(text, i, length);
        i += length;
        continue;
      }
      if (printable_ascii(p[i])) {
        shown += static_cast<char>(p[i]);
      } else {
        show_byte(shown, p[i], utf8_);
      }
      ++i;
    }
  }
  shown += '\n';
  write(fd == 2 ? STDERR_STREAM : STDOUT_STREAM, shown.data(), shown.size());
}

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

void streams::out(const std::string& line) { put_line(1, line); }

void streams::note(const std::string& line) { put_line(2, line); }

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

void streams::put_document(const std::string& text) {
  if (!terminal_[1]) {
    put(1, text.data(), text.size());
    return;
  }
  // The encoder escapes C0 controls; on a terminal DEL and the C1 controls
  // (U+0080-U+009F, which some terminals obey in UTF-8 too) are escaped as
  // well. Both occur only inside strings, so the document means the same.
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c == 0x7F ? 0x7Fu : static_cast<unsigned>(next));
      shown += escape;
      i += c == 0xC2 ? 1 : 0;
    } else {
      shown += static_cast<char>(c);
    }
  }
  put(1, shown.data(), shown.size());
}

void streams::finish() {
  for (int fd = 1; fd <= 2; ++fd) {
    if (cr_held_[fd]) put(fd, "\r", 1);
    cr_held_[fd] = false;
  }
}

}  // namespace korvane
