// SPDX-License-Identifier: MIT
#include "json_run.hpp"

#include "driver.hpp"
#include "exit_codes.hpp"
#include "korvane_version.hpp"
#ifdef KORVANE_HAS_PREVIEW
#include "json_preview.hpp"
#endif

namespace korvane {
namespace {

// The installer's text without its banner.
std::string after_banner(const std::string& text) {
  const std::string banner = banner_text;
  return text.compare(0, banner.size(), banner) == 0 ? text.substr(banner.size()) : text;
}

// The first line of `text` that is not a warning: the core says why it
// stopped in the first line of its own.
std::string first_plain_line(const std::string& text) {
  const std::vector<std::string> plain = sort_lines(text).plain;
  return plain.empty() ? "" : plain.front();
}

// Why the run failed: the platform's line that said so, else the core's
// own, on standard error ("Floating point error: Domain.") or standard
// output ("Unknown option.").
std::string failure_line(const run_record& record) {
  if (!record.error_line.empty()) return record.error_line;
  std::string line = first_plain_line(record.installer_err);
  return line.empty() ? first_plain_line(after_banner(record.installer_out)) : line;
}

const std::uint8_t* as_read(const posix_run& run) { return run.drive ? run.drive->sector0_as_read() : nullptr; }

// The sector decided on, when it was written or a dry run stopped short of
// writing it; null otherwise.
const std::uint8_t* decided_sector(const posix_run& run) {
  const run_record& r = run.record;
  return !r.final_sector.empty() && (r.written || run.plan.dry_run) ? r.final_sector.data() : nullptr;
}

const std::uint8_t* layout_sector(const posix_run& run) {
  const std::uint8_t* decided = decided_sector(run);
  return decided != nullptr ? decided : as_read(run);
}

}  // namespace

json_document run_document(const posix_run& run, int exit_code) {
  const run_record& r = run.record;
  if (!run.plan.rule().needs_disk) {
    json_document document;
    if (run.plan.kind == run_kind::version) document["version"] = KORVANE_VERSION;
    document["text"] = after_banner(run.out.held_stdout());
    if (exit_code != EXIT_OK) {
      document["error"] = failure_line(r);
      document["exit_code"] = exit_code;
    }
    return document;
  }
  run_report report;
  report.sector = layout_sector(run);
  report.dry_run = run.plan.dry_run;
  report.written = r.written;
  report.backup = r.backup_path.empty() ? r.requested_backup : r.backup_path;
  if (decided_sector(run) != nullptr && as_read(run) != nullptr) {
    report.before = as_read(run);
    report.after = decided_sector(run);
  }
  // The core's warnings come with its options, before the platform's.
  report.warnings = warning_lines(r.installer_out);
  for (const auto& line : warning_lines(r.installer_err)) report.warnings.push_back(line);
  report.warnings.insert(report.warnings.end(), r.warnings.begin(), r.warnings.end());
  report.exit_code = exit_code;
  if (exit_code != EXIT_OK) report.error = failure_line(r);
#ifdef KORVANE_HAS_PREVIEW
  // A preview's failure is that no partition would start, which its text
  // says in its own line.
  if (r.preview && exit_code == pc::PREVIEW_NO_START) report.error = pc::preview_outcome_line(*r.preview);
#endif
  json_document document = run_json(report);
  if (run.drive) {
    // What the disk is, by its content: a format QEMU names, and the size
    // a guest sees (none for a container that was not opened).
    const image_kind& kind = run.drive->kind();
    json_document image;
    image["format"] = kind.format;
    image["description"] = kind.description;
    if (run.drive->refusal_exit() != 0 || run.drive->sector_count() == 0) {
      image["virtual_size"] = nullptr;
    } else {
      image["virtual_size"] = run.drive->sector_count() * SECTOR_SIZE;
    }
    document["image"] = image;
  }
#ifdef KORVANE_HAS_PREVIEW
  if (r.preview) document["preview"] = preview_json(*r.preview);
#endif
  return document;
}

}  // namespace korvane
