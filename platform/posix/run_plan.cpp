// SPDX-License-Identifier: MIT
#include "run_plan.hpp"

#include "image_format.hpp"
#include "preview_run.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace korvane {
namespace {

constexpr char no_disk_line[] = "korvane: no disk named: give the disk image file or block device as --disk=PATH";

// Pairs a TAKES_* bit with the words that name it in make_plan's fallback refusal, used when no
// row of option_refusals fits.
struct option_name {
  unsigned bit;
  // cppcheck-suppress unusedStructMember ; read through find_if's result
  const char* name;
};
// Each TAKES_* bit a command line can set needs a row here: make_plan refuses only through
// option_refusals or this table, so a bit missing from both would be let through. With several
// refused bits, the first row that matches is the one named.
constexpr option_name option_names[] = {
    {TAKES_INSTALLER_OPTIONS, "an installer option"}, {TAKES_RESCAN, "--rescan"}, {TAKES_EDITION, "--edition"},
    {TAKES_DRY_RUN, "--dry-run"}, {TAKES_FORCE, "--force"}, {TAKES_BACKUP, "--backup"},
    {TAKES_KEYS, "--keys"}, {TAKES_DATE, "--date"}, {TAKES_GEOMETRY, "--geometry"},
    {TAKES_NO_EXTENSIONS, "--no-extensions"},
};

// The reference points into the constant table run_kinds, so it stays valid for the whole run.
const run_kind_rule& rule_of(run_kind kind) {
  const auto* rule = std::find_if(std::begin(run_kinds), std::end(run_kinds),
                                  [kind](const run_kind_rule& r) { return r.kind == kind; });
  return rule != std::end(run_kinds) ? *rule : run_kinds[0];  // every kind has its row
}

// The TAKES_* bits of what `line` gives.
unsigned given_bits(const command_line& line) {
  unsigned given = 0;
  // The first element is the program's name, so a size of 1 means no installer option was given.
  if (line.installer_args.size() > 1) given |= TAKES_INSTALLER_OPTIONS;
  if (line.has("--rescan")) given |= TAKES_RESCAN;
  if (line.has("--edition")) given |= TAKES_EDITION;
  if (line.has("--dry-run")) given |= TAKES_DRY_RUN;
  if (line.has("--force")) given |= TAKES_FORCE;
  if (line.has("--backup")) given |= TAKES_BACKUP;
  if (line.has("--keys")) given |= TAKES_KEYS;
  if (line.has("--date")) given |= TAKES_DATE;
  if (line.has("--geometry")) given |= TAKES_GEOMETRY;
  if (line.has("--no-extensions")) given |= TAKES_NO_EXTENSIONS;
  return given;
}

// The kind the line asks for, or false after setting *refusal.
bool choose_kind(const command_line& line, unsigned given, run_kind* kind, std::string* refusal) {
  // --version and --help win wherever they stand, and "/?" alone reads no
  // disk, whatever else is given.
  if (line.has("--version")) {
    *kind = run_kind::version;
    return true;
  }
  if (line.has("--help")) {
    *kind = run_kind::help;
    return true;
  }
  if (is_help_only_run(static_cast<int>(line.installer_args.size()), line.installer_args.data())) {
    *kind = run_kind::usage;
    return true;
  }
  int named = 0;
  // Counts the kinds asked for: --uninstall with --restore gives 2 and is refused. The rows of
  // --version and --help cannot count, as those have returned above.
  for (const auto& rule : run_kinds) {
    if (rule.option == nullptr || !line.has(rule.option)) continue;
    *kind = rule.kind;
    ++named;
  }
  if (named > 1) {
    *refusal = kind_conflict_line;
    return false;
  }
  // Only the edit bits turn a report into an edit: --dry-run alone stays a report, --rescan alone
  // is an edit. With --preview, named is 1 and the edit bits leave the kind as it is.
  if (named == 0) {
    *kind = (given & TAKES_EDITS) != 0 ? run_kind::edit : run_kind::report;
  }
  return true;
}

}  // namespace

const run_kind_rule& run_plan::rule() const { return rule_of(kind); }

bool make_plan(const command_line& line, run_plan* plan, std::string* refusal) {
  const unsigned given = given_bits(line);
  run_kind kind = run_kind::report;
  const char* disk = line.value("--disk");
  // A missing disk is said first, before what else is wrong.
  if (!choose_kind(line, given, &kind, refusal)) {
    if (disk == nullptr) *refusal = no_disk_line;
    return false;
  }
  const run_kind_rule& rule = rule_of(kind);
  if (rule.needs_disk && disk == nullptr) {
    *refusal = no_disk_line;
    return false;
  }
  const unsigned refused = given & ~rule.takes;
  const auto* known = std::find_if(std::begin(option_refusals), std::end(option_refusals),
                                   [refused, kind](const option_refusal& r) {
                                     return (r.kinds & kind_bit(kind)) != 0 && (refused & r.options) != 0;
                                   });
  if (known != std::end(option_refusals)) {
    *refusal = known->line;
    return false;
  }
  const auto* other = std::find_if(std::begin(option_names), std::end(option_names),
                                   [refused](const option_name& o) { return (refused & o.bit) != 0; });
  if (other != std::end(option_names)) {
    *refusal = std::string("korvane: ") + other->name + " does not go with this run (see korvane --help)";
    return false;
  }

  plan->kind = kind;
  plan->disk_path = disk;
  plan->format = line.value("--format");
  if (plan->format != nullptr && plan->rule().needs_disk && !is_format_name(plan->format)) {
    *refusal = std::string("korvane: --format is one of ") + format_names() + ", not \"" + plan->format + "\"";
    return false;
  }
  plan->dry_run = line.has("--dry-run");
  plan->force = line.has("--force");
  plan->rescan = line.has("--rescan");
  plan->edits = (given & TAKES_EDITS) != 0;
  plan->backup_file = line.value("--backup");
  if (kind == run_kind::restore) plan->restore_file = line.value("--restore");
  if (kind == run_kind::restore_all) plan->restore_file = line.value("--restore-all");
  plan->installer_args = line.installer_args;
  if (kind == run_kind::preview) {
    plan->keys = line.value("--keys");
    plan->date = line.value("--date");
    plan->geometry = line.value("--geometry");
    plan->no_extensions = line.has("--no-extensions");
    // The sector an edit would write is previewed, and the edit stays a
    // dry run.
    if (plan->edits) plan->dry_run = true;
    if (!check_preview_options(*plan, refusal)) return false;
  }
  if (const char* edition = line.value("--edition")) {
    if (std::strcmp(edition, "lba") == 0) {
      plan->edition = edition_choice::lba;
    } else if (std::strcmp(edition, "classic") == 0) {
      plan->edition = edition_choice::classic;
    } else if (kind != run_kind::version && kind != run_kind::help && kind != run_kind::usage) {
      *refusal = std::string("korvane: --edition is lba or classic, not \"") + edition + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace korvane
