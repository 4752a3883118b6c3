// SPDX-License-Identifier: MIT
#include "json_run.hpp"

#include "exit_codes.hpp"
#include "korvane_version.hpp"

namespace korvane {
namespace {

// Why the run failed: the platform's line that said so, else the core's.
std::string failure_line(const run_record& record) {
  return record.error_line.empty() ? one_line(record.installer_failure) : record.error_line;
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
    document["text"] = run.out.held_stdout();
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
  for (const auto& text : r.installer_warnings) report.warnings.push_back(one_line(text));
  report.warnings.insert(report.warnings.end(), r.warnings.begin(), r.warnings.end());
  report.exit_code = exit_code;
  if (exit_code != EXIT_OK) report.error = failure_line(r);
  // A preview's failure is that no partition would start, which its text
  // says in its own line.
  if (r.preview && exit_code == EXIT_NO_START) report.error = r.preview_outcome;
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
  if (r.preview) document["preview"] = *r.preview;
  return document;
}

}  // namespace korvane
