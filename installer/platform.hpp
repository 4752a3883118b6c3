// SPDX-License-Identifier: MIT
// The seam between the installer and the machine it runs on: the BIOS disk
// services, the decision to write, the installer's texts and what its
// options did, the local date and where a buffer lies in memory. Each
// platform (platform/posix, platform/dos) supplies these functions; the
// unit tests link fakes of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// BIOS disk functions the installer issues (interrupt 13h numbering).
inline constexpr std::uint8_t DISK_RESET = 0x00;
inline constexpr std::uint8_t DISK_READ = 0x02;
inline constexpr std::uint8_t DISK_WRITE = 0x03;

// One BIOS disk request on cylinder 0, head 0, sector 1 of `drive`:
// DISK_READ fills the 512 bytes at `buffer`, DISK_WRITE writes them,
// DISK_RESET resets the disk system (`buffer` unused). Returns true on
// success (the BIOS's carry clear).
bool platform_disk(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer);

// Asked just before sector 0 is written, with the sector as the run read it
// and the sector about to be written. Returns 0 to go on with the write, or
// the exit code to end the run with: nothing is then written, and the
// platform has said why on standard error.
int platform_decide_write(const std::uint8_t* as_read, const std::uint8_t* to_write);

inline constexpr int STDOUT_STREAM = 1;
inline constexpr int STDERR_STREAM = 2;

// What a text of the installer is. A platform prints every one, and may
// keep what it needs of some kinds (the warnings, the failure) without
// reading its printed text back.
enum class message_kind : std::uint8_t {
  banner,   // the product line and what the program is for, first of all
  usage,    // the usage text
  report,   // a part of the layout report, its heading or its closing lines
  note,     // any other line: what an edit did, what follows a failure
  warning,  // one warning, its indented continuation lines included
  failure,  // the one line that says why the run failed
};

struct message {
  message_kind kind;
  int stream;        // STDOUT_STREAM or STDERR_STREAM
  const char* text;  // `length` bytes; each '\n' leaves as the platform's line end
  std::size_t length;
  // The text is bytes as a sector stores them (a partition's name, its
  // closing CR LF included), not the installer's own: any byte may be in
  // it, and a platform that shows text on a terminal shows these bytes
  // without letting them act as the terminal's controls.
  bool stored = false;
};

// One text of the installer, to be printed on its stream.
void platform_say(const message& said);

// Which form of its key the installer took an option as.
enum class option_form : std::uint8_t {
  entry,         // "/#" with neither ":" nor "-" after it
  name,          // "/#:str"
  hide_set,      // "/#-nnnn"
  order,         // "/o:nnnn", or "/o" without ":"
  menu_default,  // "/d:n", "/d-", or "/d" with neither
  timeout,       // "/t:x", or "/t" without ":"
  y2k_off,       // "/y-"
  y2k_year,      // "/y:x"
  y2k_clock,     // "/y"
  help,          // "/?", "/h"
};

// What taking it did.
enum class option_effect : std::uint8_t {
  taken,         // stored as given
  cut,           // only its first `taken` characters were read; the rest is dropped
  ignored,       // no form of its key: nothing stored
  out_of_range,  // a value its field cannot hold: nothing stored
  no_number,     // no number where one belongs: read as 0
  stored_as,     // a value its field cannot hold as given: `value` stored instead
  repeated,      // partition `value` listed more than once
  no_default,    // menu position `value` shows no entry when the run ends: no default is kept
};

struct option_outcome {
  const char* arg;     // the option as given, its prefixes included
  option_form form;
  option_effect effect;
  std::size_t taken;   // the characters of `arg` that were read
  unsigned value;      // for stored_as, repeated and no_default
};

// Told once for each option the installer takes, or more than once when
// there is more to say (a cut boot order that also lists a partition
// twice); the default's no_default when the run settles the default. An
// option that ends the run (an unknown one, a floating-point stop) is not
// told of.
void platform_option_done(const option_outcome& outcome);

// The local date: year (four digits) and month (1-12). Returns false when
// the clock cannot be read.
bool platform_local_date(int* year, int* month);

// The paragraph (16-byte unit, 0x000-0xFFF) within its 64 KiB page at which
// `address` lies in the machine's own addressing: real-mode segment * 16 +
// offset on DOS, the linear address elsewhere. The core places its disk
// buffer with it so that no transfer crosses a page boundary.
unsigned platform_paragraph_in_page(const std::uint8_t* address);

}  // namespace korvane
