// SPDX-License-Identifier: MIT
// The preview as text: the screen as the boot leaves it, then one line for
// what the boot would do, and what it would write.
#include <cstdio>

#include "preview.hpp"
#include "sector_diff.hpp"

namespace korvane::pc {
namespace {

// Builds one short line with snprintf; text past 511 characters is cut off without notice. The
// values go through C varargs, so each must match its conversion exactly, which is why callers
// cast 64-bit sector numbers to unsigned long long for %llu. Strings of open length, such as
// limit_reason, are joined with + instead and so are not cut.
std::string format(const char* f, auto... values) {
  char line[512];
  std::snprintf(line, sizeof line, f, values...);
  return line;
}

std::string the_boot_sector(const preview_result& r) {
  std::string where = format("the boot sector at sector %llu", static_cast<unsigned long long>(r.start_sector));
  if (r.partition) where += format(" (partition %u)", *r.partition);
  return where;
}

std::string what_happens(const preview_result& r) {
  switch (r.result) {
    case outcome::start:
    case outcome::no_signature:
      if (r.jumped) {
        std::string start = r.partition
                                ? format("partition %u would start (type 0x%02X, first sector %llu)", *r.partition,
                                         r.partition_type, static_cast<unsigned long long>(r.start_sector))
                                : format("the sector at %llu, the first of no partition, would start",
                                         static_cast<unsigned long long>(r.start_sector));
        return start + format("; %s 55 AA; DL = 0x%02X, DS:SI = %04X:%04X",
                              r.signature ? "it has" : "it lacks", r.dl, r.ds, r.si);
      }
      return "no partition would start: " + the_boot_sector(r) + " lacks 55 AA (\"!x\")";
    case outcome::read_error:
      return "no partition would start: " + the_boot_sector(r) + " could not be read (\"Rd\")";
    case outcome::waits_for_key: return "no partition would start yet: the boot waits for a key";
    case outcome::unsupported:
      return "no partition would start: the boot asks for " + r.unsupported_service +
             ", which the preview's BIOS does not have";
    case outcome::halt: return "no partition would start: the boot stops";
    case outcome::limit: return "no partition would start: the preview stopped the run (" + r.limit_reason + ")";
    case outcome::stopped: return "no partition started: the preview was ended";
    case outcome::left_bios:
      return "the boot left the BIOS: " + r.left_reason + ", in " + r.left_mode + " mode at " + r.left_where;
  }
  return {};
}

// What ended a run that went on past the boot sector it entered (--follow).
std::string what_came_after(const preview_result& r) {
  switch (r.result) {
    case outcome::waits_for_key: return "the boot then waits for a key";
    case outcome::read_error: return "then " + the_boot_sector(r) + " could not be read (\"Rd\")";
    case outcome::no_signature: return "then " + the_boot_sector(r) + " lacks 55 AA (\"!x\")";
    case outcome::unsupported:
      return "then the boot asks for " + r.unsupported_service + ", which the preview's BIOS does not have";
    case outcome::halt: return "then the boot stops";
    case outcome::limit: return "then the preview stopped the run (" + r.limit_reason + ")";
    case outcome::stopped: return "then the preview was ended";
    case outcome::left_bios:
      return "then the boot left the BIOS: " + r.left_reason + ", in " + r.left_mode + " mode at " + r.left_where;
    case outcome::start: break;
  }
  return {};
}

}  // namespace

std::string preview_outcome_line(const preview_result& r) {
  if (r.started && r.result != outcome::start && r.chain.size() >= 2) {
    const boot_stage& entered = r.chain[1];
    std::string start = entered.partition ? format("partition %u started (its boot sector, sector %llu)",
                                                   *entered.partition, static_cast<unsigned long long>(entered.lba))
                                          : format("the sector at %llu, the first of no partition, started",
                                                   static_cast<unsigned long long>(entered.lba));
    return "korvane: preview: " + start + "; " + what_came_after(r);
  }
  return "korvane: preview: " + what_happens(r);
}

std::string preview_text(const preview_result& r) {
  std::string text;
  // Counts down past empty rows at the bottom only. With text on rows 0 and 3, rows ends at 4 and
  // the blank rows 1 and 2 are kept. Testing rows > 0 first keeps an all-blank screen from
  // indexing below row 0.
  unsigned rows = SCREEN_ROWS;
  while (rows > 0 && r.screen[rows - 1].empty()) --rows;
  for (unsigned i = 0; i < rows; ++i) text += r.screen[i] + "\n";
  text += "\n";
  text += preview_outcome_line(r) + "\n";
  if (r.sector0_written) {
    char changes[1024];
    // Compares the sector as loaded with its last write, so earlier writes to it don't show. A
    // return of 0 is taken as no difference, and changes is then not read.
    std::size_t n = describe_changes(r.sector0.data(), r.sector0_written->data(), changes, sizeof changes);
    text += n == 0 ? std::string("korvane: preview: the boot would write sector 0 back unchanged\n")
                   : "korvane: preview: the boot would write sector 0, changing " + std::string(changes) + "\n";
  }
  for (std::uint64_t lba : r.other_writes)
    text += format("korvane: preview: the boot would write sector %llu\n", static_cast<unsigned long long>(lba));
  if (r.rtc_written) {
    char date[11];
    format_rtc_date(*r.rtc_written, date);
    text += std::string("korvane: preview: the boot would set the clock's date to ") + date + "\n";
  }
  return text;
}

}  // namespace korvane::pc
