// SPDX-License-Identifier: MIT
#include "run_plan.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "image_formats.hpp"

namespace korvane {
namespace {

constexpr char no_disk_line[] = "korvane: no disk named: give the disk image file or block device as --disk=PATH";

const run_kind_rule& rule_of(run_kind kind) {
  const auto* rule = std::find_if(std::begin(run_kinds), std::end(run_kinds),
                                  [kind](const run_kind_rule& r) { return r.kind == kind; });
  return rule != std::end(run_kinds) ? *rule : run_kinds[0];  // every kind has its row
}

// True when `line` asks for an edit of sector 0.
bool asks_for_edits(const command_line& line) {
  if (line.installer_args.size() > 1) return true;
  return std::any_of(line.given.begin(), line.given.end(),
                     [](const command_line::given_option& g) { return g.option->edits; });
}

// The names of what `line` gives that a run of `kind` does not take, in
// the order a refusal looks for them: the installer's options
// (installer_options_name), then the platform's by their rows.
std::vector<const char*> refused_options(const command_line& line, run_kind kind) {
  std::vector<const char*> refused;
  const unsigned bit = kind_bit(kind);
  if (line.installer_args.size() > 1 && (INSTALLER_OPTION_RUNS & bit) == 0) refused.push_back(installer_options_name);
  for (const auto& option : platform_options) {
    if ((option.kinds & bit) == 0 && line.has(option.name)) refused.push_back(option.name);
  }
  return refused;
}

// The kind the line asks for, or false after setting *refusal.
bool choose_kind(const command_line& line, bool edits, run_kind* kind, std::string* refusal) {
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
  for (const auto& rule : run_kinds) {
    if (rule.option == nullptr || !line.has(rule.option)) continue;
    *kind = rule.kind;
    ++named;
  }
  if (named > 1) {
    *refusal = kind_conflict_line;
    return false;
  }
  if (named == 0) {
    *kind = edits ? run_kind::edit : run_kind::report;
  }
  return true;
}

}  // namespace

const run_kind_rule& run_plan::rule() const { return rule_of(kind); }

bool make_plan(const command_line& line, run_plan* plan, std::string* refusal, preview_options_check check_preview) {
  const bool edits = asks_for_edits(line);
  run_kind kind = run_kind::report;
  const char* disk = line.value("--disk");
  // A missing disk is said first, before what else is wrong.
  if (!choose_kind(line, edits, &kind, refusal)) {
    if (disk == nullptr) *refusal = no_disk_line;
    return false;
  }
  const run_kind_rule& rule = rule_of(kind);
  if (rule.needs_disk && disk == nullptr) {
    *refusal = no_disk_line;
    return false;
  }
  const std::vector<const char*> refused = refused_options(line, kind);
  auto is_refused = [&refused](const char* name) {
    return name != nullptr && std::any_of(refused.begin(), refused.end(),
                                          [name](const char* r) { return std::strcmp(r, name) == 0; });
  };
  for (const auto& known : option_refusals) {
    if ((known.kinds & kind_bit(kind)) != 0 && std::any_of(std::begin(known.options), std::end(known.options), is_refused)) {
      *refusal = known.line;
      return false;
    }
  }
  if (!refused.empty()) {
    *refusal = std::string("korvane: ") + refused.front() + " does not go with this run (see korvane --help)";
    return false;
  }

  plan->kind = kind;
  plan->disk_path = disk;
  plan->format = line.value("--format");
  if (plan->format != nullptr && plan->rule().needs_disk &&
      std::none_of(std::begin(IMAGE_FORMATS), std::end(IMAGE_FORMATS),
                   [&plan](const char* name) { return std::strcmp(name, plan->format) == 0; })) {
    std::string names;
    for (const char* name : IMAGE_FORMATS) names += std::string(names.empty() ? "" : ", ") + name;
    *refusal = "korvane: --format is one of " + names + ", not \"" + plan->format + "\"";
    return false;
  }
  plan->dry_run = line.has("--dry-run");
  plan->force = line.has("--force");
  plan->rescan = line.has("--rescan");
  plan->edits = edits;
  plan->backup_file = line.value("--backup");
  if (kind == run_kind::restore) plan->restore_file = line.value("--restore");
  if (kind == run_kind::restore_all) plan->restore_file = line.value("--restore-all");
  plan->installer_args = line.installer_args;
  if (kind == run_kind::preview) {
    plan->keys = line.value("--keys");
    plan->date = line.value("--date");
    plan->geometry = line.value("--geometry");
    plan->no_extensions = line.has("--no-extensions");
    plan->follow = line.has("--follow");
    // The sector an edit would write is previewed, and the edit stays a
    // dry run.
    if (plan->edits) plan->dry_run = true;
    if (!check_preview(*plan, refusal)) return false;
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
