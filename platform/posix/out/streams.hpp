// SPDX-License-Identifier: MIT
// Standard output and standard error on this platform: the one place text
// leaves the program, and the warnings and the error among its lines, kept
// for the run's record (run_record.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvane {

// The lines of a run that its record keeps (run_record.hpp) beside the
// text: the warnings, and the line that said why the run stopped.
struct stream_record {
  std::vector<std::string> warnings;  // the warning lines, in order
  std::string error_line;             // the last line that said why the run stopped or failed
};

// "korvane: PATH: text": the form of every line about the disk.
std::string disk_line(const char* path, const std::string& text);

class streams {
 public:
  // Finds out which of the two streams is a terminal, and whether the
  // locale's characters are UTF-8.
  explicit streams(stream_record& record);

  // Writes `length` bytes to standard output (STDOUT_STREAM) or standard
  // error. Lines end in LF here: a CR directly before an LF (a stored name
  // ends in CR LF) is left out, also when the LF comes with the next write.
  void write(int stream, const char* text, std::size_t length);

  // Bytes as a sector stores them (a name, ending in the CR LF that ends
  // its row): as they are, unless the stream is a terminal; there each
  // byte outside printable ASCII shows as the PC's font draws it (in
  // UTF-8), or as \xNN where the locale's characters are not UTF-8, and
  // none acts as a control.
  void write_stored(int stream, const char* bytes, std::size_t length);

  void out(const std::string& line);      // a line on standard output
  void note(const std::string& line);     // a line on standard error
  void warning(const std::string& line);  // a warning line
  // A warning about the disk's sector, which more than one step may find
  // (a rescan, then the write's guards): said once a run.
  void warning_once(const std::string& line);
  void error(const std::string& line);    // the line that says why the run stops

  // A CR held back at the end of a write goes out.
  void finish();

  // From now on standard output is held back, for a run whose standard
  // output is one document.
  void hold_stdout() { holding_stdout_ = true; }
  // True when it is: a run that would draw on the terminal must not.
  bool holds_stdout() const { return holding_stdout_; }
  // What was held back.
  const std::string& held_stdout() const { return held_; }
  // `text` to standard output, whether it is held back or not.
  void put_document(const std::string& text);

  // Whether a write to either stream failed (output to a full disk, a
  // closed pipe, a device that went away): a failed run, whatever else it
  // did. After a failure a stream takes nothing more.
  bool failed() const;
  // The errno of STDOUT_STREAM's or STDERR_STREAM's failed write, or 0.
  int failure(int stream) const;

 private:
  void put(int fd, const char* text, std::size_t length);
  // A line of this program's own on `fd`, in which paths, options and
  // names stand as they were given: on a terminal, their control bytes
  // are shown, not obeyed.
  void put_line(int fd, const std::string& text);


  stream_record& record_;
  bool cr_held_[3] = {};  // by file descriptor: a CR that ended the last write
  int failed_[3] = {};    // by file descriptor: the errno of a write that failed
  bool terminal_[3] = {}; // by file descriptor: a terminal
  bool utf8_ = false;     // the locale's characters are UTF-8
  bool holding_stdout_ = false;
  std::string held_;
};

}  // namespace korvane
