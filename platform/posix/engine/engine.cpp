// SPDX-License-Identifier: MIT
// The preview's engine: the model PC of machine/ run on a sector, and what
// the run comes to, as the table of preview_engine.hpp. Built as a shared
// object of its own, linked with Unicorn, which the front end loads only
// for a preview.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "exit_codes.hpp"
#include "json_preview.hpp"
#include "preview_engine.hpp"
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

bool read_options(const preview_options& options, pc::preview_input& in, std::string* refusal) {
  in.date = today();
  std::string bad;
  if (options.keys != nullptr && !pc::parse_key_list(options.keys, in.keys, bad)) {
    *refusal = "korvane: --keys: \"" + bad + "\" is no key; the keys are " + pc::key_names_help();
    return false;
  }
  if (options.date != nullptr && !pc::parse_rtc_date(options.date, in.date)) {
    *refusal = std::string("korvane: --date is a date as YYYY-MM-DD, not \"") + options.date + "\"";
    return false;
  }
  if (options.geometry != nullptr && !parse_geometry(options.geometry, in.chs)) {
    *refusal = std::string("korvane: --geometry is HEADS/SECTORS (heads 1-255, sectors a track 1-63), not \"") +
               options.geometry + "\"";
    return false;
  }
  return true;
}

pc::preview_result run(pc::preview_input& in, preview_keys keys, const preview_options& options) {
  if (keys == preview_keys::terminal) {
    // The screen goes to the terminal while the preview runs; the caller
    // prints the text once the terminal is back.
    pc::terminal_keys terminal(STDIN_FILENO, STDOUT_FILENO);
    terminal.describe(options.disk != nullptr ? options.disk : "", options.menu_in_sector0);
    in.interactive = &terminal;
    pc::preview_result result = pc::run_preview(in);
    in.interactive = nullptr;
    return result;
  }
  if (keys == preview_keys::wait) {
    std::string bad;
    pc::parse_key_list("wait", in.keys, bad);
  }
  return pc::run_preview(in);
}

preview_account account(const pc::preview_result& result) {
  return {pc::preview_text(result), pc::preview_outcome_line(result), pc::preview_exit_code(result),
          preview_json(result)};
}

}  // namespace
}  // namespace korvane

extern "C" __attribute__((visibility("default"))) const korvane::preview_engine* korvane_preview_engine() {
  static const std::string build = korvane::preview_engine_build();
  static const korvane::preview_engine engine = {build.c_str(), korvane::read_options, korvane::run,
                                                 korvane::account};
  return &engine;
}
