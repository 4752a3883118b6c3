// SPDX-License-Identifier: MIT
// The core's way out on POSIX: drive 0x80 is the current run's disk, the
// write decision its write steps, the streams its own; the date is the
// local time.
#include "seam.hpp"

#include <cstdint>
#include <ctime>

#include "platform.hpp"
#include "write_steps.hpp"

namespace korvane {
namespace {

// The one pointer the seam needs: the core's calls carry no run.
posix_run* current = nullptr;

}  // namespace

void set_current_run(posix_run* run) { current = run; }

bool platform_disk(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer) {
  // Only drive 0x80 is mapped, and only for a run that opened a disk.
  if (drive != FIRST_HARD_DISK || current == nullptr || !current->drive) return false;
  disk& d = *current->drive;
  switch (function) {
    case DISK_READ:
      return d.read_sector0(buffer);
    case DISK_WRITE:
      return write_decided(*current, buffer);
    case DISK_RESET:
      // Nothing to reset on a file; a disk that has gone away fails it.
      return d.reset();
    default:
      return false;
  }
}

int platform_decide_write(const std::uint8_t* as_read, const std::uint8_t* to_write) {
  return decide_write(*current, as_read, to_write);
}

void platform_say(const message& said) {
  if (current != nullptr) {
    run_record& record = current->record;
    // What --json says of the core's warnings and failure comes from here.
    if (said.kind == message_kind::warning) record.installer_warnings.emplace_back(said.text, said.length);
    if (said.kind == message_kind::failure) record.installer_failure.assign(said.text, said.length);
    // A document printed in place of the text has no banner.
    if (said.kind == message_kind::banner && current->out.holds_stdout()) return;
    if (said.stored) {
      current->out.write_stored(said.stream, said.text, said.length);
    } else {
      current->out.write(said.stream, said.text, said.length);
    }
    return;
  }
  // Text written outside a run (an in-process test of the streams) still
  // keeps a CR across two writes.
  static run_record no_run;
  static streams outside(no_run);
  outside.write(said.stream, said.text, said.length);
}

void platform_option_done(const option_outcome& outcome) {
  if (current != nullptr) current->record.option_outcomes.push_back(outcome);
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
