// SPDX-License-Identifier: MIT
// The preview of a build with Unicorn: the options turned into the
// machine's input, the disk read through the run's disk object, the keys
// from --keys, or from the terminal, or a lone wait.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "bios_geometry.hpp"
#include "exit_codes.hpp"
#include "menu_sector.hpp"
#include "platform.hpp"
#include "preview.hpp"
#include "preview_run.hpp"
#include "preview_terminal.hpp"

namespace korvane {
namespace {

static_assert(pc::PREVIEW_NO_START == EXIT_NO_START);

// HEADS/SECTORS, 1-255 and 1-63.
bool parse_geometry(const char* text, pc::geometry& g) {
  // Digits, a slash, digits: no signs, blanks or more.
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr || slash == text || slash[1] == '\0') return false;
  unsigned heads = 0, sectors = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p == slash) continue;
    if (*p < '0' || *p > '9') return false;
    unsigned& v = p < slash ? heads : sectors;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > 255) return false;
  }
  if (heads < 1 || sectors < 1 || sectors > 63) return false;
  g = {heads, sectors};
  return true;
}

pc::rtc_date today() {
  pc::rtc_date d;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[16];
  if (localtime_r(&now, &local) != nullptr && std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 10)
    pc::parse_rtc_date(text, d);
  return d;
}

// The preview's own options into `in`, over what it holds: each one given
// is checked, or *refusal says why not.
bool read_preview_options(const run_plan& plan, pc::preview_input& in, std::string* refusal) {
  std::string bad;
  if (plan.keys != nullptr && !pc::parse_key_list(plan.keys, in.keys, bad)) {
    *refusal = "korvane: --keys: \"" + bad + "\" is no key; the keys are " + pc::key_names_help();
    return false;
  }
  if (plan.date != nullptr && !pc::parse_rtc_date(plan.date, in.date)) {
    *refusal = std::string("korvane: --date is a date as YYYY-MM-DD, not \"") + plan.date + "\"";
    return false;
  }
  if (plan.geometry != nullptr && !parse_geometry(plan.geometry, in.chs)) {
    *refusal = std::string("korvane: --geometry is HEADS/SECTORS (heads 1-255, sectors a track 1-63), not \"") +
               plan.geometry + "\"";
    return false;
  }
  return true;
}

}  // namespace

bool check_preview_options(const run_plan& plan, std::string* refusal) {
  pc::preview_input in;
  return read_preview_options(plan, in, refusal);
}

int preview_sector(posix_run& run, const std::uint8_t* sector) {
  const run_plan& plan = run.plan;
  disk& d = *run.drive;
  pc::preview_input in;
  std::memcpy(in.sector0.data(), sector, SECTOR_SIZE);
  in.disk_sectors = d.sector_count();
  // Every sector the program reads comes from the disk, but for sector 0,
  // which is the one previewed (the disk's, or the one an edit would write).
  in.read = [&d, sector](std::uint64_t first, std::uint32_t count, std::uint8_t* out) {
    if (!d.read(first, count, out)) return false;
    if (first == 0) std::memcpy(out, sector, SECTOR_SIZE);
    return true;
  };
  // The geometry a BIOS gives a disk of this size, not the one the table
  // was written with: that is what the boot code's CHS reads meet.
  const chs_geometry g = bios_geometry(in.disk_sectors);
  in.chs = {g.heads, g.sectors};
  in.extensions = !plan.no_extensions;
  in.date = today();
  std::string unused;
  read_preview_options(plan, in, &unused);  // checked when the plan was made

  pc::preview_result result;
  if (plan.keys != nullptr) {
    result = pc::run_preview(in);
  } else if (!run.out.holds_stdout() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    // The screen goes to the terminal while the preview runs; the text
    // comes after, through the run's streams, once the terminal is back.
    // Not with --json, whose standard output is its document alone.
    pc::terminal_keys terminal(STDIN_FILENO, STDOUT_FILENO);
    in.interactive = &terminal;
    result = pc::run_preview(in);
  } else {
    std::string bad;
    pc::parse_key_list("wait", in.keys, bad);
    result = pc::run_preview(in);
  }
  run.record.preview = std::make_shared<const pc::preview_result>(result);
  std::string text = pc::preview_text(result);
  run.out.write(STDOUT_STREAM, text.data(), text.size());
  return pc::preview_exit_code(result);
}

}  // namespace korvane
