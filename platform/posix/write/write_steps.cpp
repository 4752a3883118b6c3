// SPDX-License-Identifier: MIT
#include "write_steps.hpp"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "backup.hpp"
#include "exit_codes.hpp"
#include "guards.hpp"
#include "sector_diff.hpp"
#include "sector_edits.hpp"
#include "warnings.hpp"

namespace korvane {
namespace {

constexpr step_result go_on{};
step_result stop(int exit_code) { return {step_result::stop, exit_code}; }

step_result warn_about_options(posix_run& run, const std::uint8_t*, const std::uint8_t*) {
  run.record.decided = true;
  for (const auto& line : option_warnings(run.record.option_outcomes)) run.out.warning(line);
  return go_on;
}

step_result check_guards(posix_run& run, const std::uint8_t* as_read, const std::uint8_t* to_write) {
  disk& d = *run.drive;
  if (!d.is_open()) {
    std::uint8_t now[SECTOR_SIZE];
    d.read_again(now, "cannot read sector 0");  // says why it is not
    return stop(EXIT_FAILED);
  }
  // A disk that cannot be written is not looked at, locked or backed up
  // for a write that cannot happen: the write itself fails at once, with
  // the system's reason. A dry run, which opens every disk for reading
  // alone, knows that much of a read-only device, and fails the same way.
  if (!d.writable() && (!run.plan.dry_run || d.read_only())) return {step_result::write_now, 0};
  guard_verdict verdict = check_write(d.descriptor(), d.path(), as_read, to_write, run.plan.force);
  for (const auto& line : verdict.warnings) run.out.warning_once(line);
  warn_about_geometry(run, to_write);
  // Another program holding the disk is said first (the next step): what
  // it writes may change what the guards see.
  if (verdict.exit_code != 0 && !(d.writable() && !d.locked())) {
    run.out.error(verdict.refusal);
    return stop(verdict.exit_code);
  }
  return go_on;
}

step_result check_lock(posix_run& run, const std::uint8_t*, const std::uint8_t*) {
  const disk& d = *run.drive;
  if (!d.writable() || d.locked()) return go_on;
  run.out.error(disk_line(d.path(), "in use by another program (" + d.lock_failure() + "); nothing written"));
  return stop(EXIT_IN_USE);
}

// Under the lock, the last look before the write: another program may have
// written sector 0 since this run read it.
step_result read_again(posix_run& run, const std::uint8_t* as_read, const std::uint8_t*) {
  disk& d = *run.drive;
  std::uint8_t now[SECTOR_SIZE];
  if (!d.read_again(now, "cannot read sector 0 again")) return stop(EXIT_FAILED);
  if (std::memcmp(now, as_read, SECTOR_SIZE) == 0) return go_on;
  run.out.error(disk_line(d.path(), "sector 0 changed since it was read; nothing written"));
  return stop(EXIT_REFUSED);
}

// The automatic backup of a sector korvane did not write (of any sector,
// for the kinds that keep them all), written and fsync'ed before the
// write. A dry run makes nothing: it names the file and checks that it
// could be made.
step_result save_backup(posix_run& run, const std::uint8_t* as_read, const std::uint8_t*) {
  if (!run.plan.rule().backup_always && is_menu_sector(as_read)) return go_on;
  std::string error;
  if (run.plan.dry_run) {
    std::string dir = check_backup_directory(&error);
    if (dir.empty()) {
      run.out.error("korvane: no backup of sector 0 could be saved: " + error + "; a real run would write nothing");
      return stop(EXIT_BACKUP);
    }
    std::timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    run.out.note("korvane: dry run: sector 0 as it was would be saved in " + dir + "/" +
                 backup_file_name(as_read, run.plan.disk_path, now));
    return go_on;
  }
  std::string path = save_automatic_backup(as_read, run.plan.disk_path, &error);
  if (path.empty()) {
    run.out.error("korvane: no backup of sector 0: " + error + "; nothing written");
    return stop(EXIT_BACKUP);
  }
  run.record.backup_path = path;
  if (check_saved_sector(as_read, SECTOR_SIZE) == saved_sector_check::no_signature) {
    run.out.note("korvane: sector 0 as it was is saved in " + path + " (it has no boot signature, as on a blank disk: --restore-all=" + path + " --force puts it back)");
  } else {
    run.out.note("korvane: sector 0 as it was is saved in " + path);
  }
  return go_on;
}

// A run whose output no longer reaches its reader writes nothing more: the
// lines that say what it would do (a backup's name among them) are lost.
// main() says what failed.
step_result check_output(posix_run& run, const std::uint8_t*, const std::uint8_t*) {
  return run.out.failed() ? stop(EXIT_FAILED) : go_on;
}

// What changes, by field (a dry run's closing line says it), and the sector
// decided on.
step_result account_for_changes(posix_run& run, const std::uint8_t* as_read, const std::uint8_t* to_write) {
  char text[1024];
  describe_changes(as_read, to_write, text, sizeof text);
  run.record.changed_fields = text;
  run.record.final_sector.assign(to_write, to_write + SECTOR_SIZE);
  return go_on;
}

}  // namespace

void warn_about_geometry(posix_run& run, const std::uint8_t* sector) {
  disk& d = *run.drive;
  if (!d.is_open()) return;
  auto read = [&d](std::uint64_t lba, std::uint8_t* out) { return d.read(lba, 1, out); };
  for (const auto& line : geometry_warnings(sector, d.sector_count(), read)) run.out.warning_once(line);
}

const named_write_step write_steps[WRITE_STEP_COUNT] = {
    {"option warnings", warn_about_options},
    {"guards", check_guards},
    {"lock", check_lock},
    {"read again under the lock", read_again},
    {"backup", save_backup},
    {"output still reaches its reader", check_output},
    {"account of the changes", account_for_changes},
};

int decide_write(posix_run& run, const std::uint8_t* as_read, const std::uint8_t* to_write) {
  // The menu's copy is written and synced while the steps look at the disk;
  // it takes its name only once the disk holds the sector (write_decided).
  const disk& d = *run.drive;
  if (!run.plan.dry_run && d.is_open() && d.writable() && is_menu_sector(to_write)) {
    run.menu_copy = draft_menu_copy(to_write);
  }
  for (const auto& step : write_steps) {
    step_result result = step.step(run, as_read, to_write);
    if (result.verdict == step_result::stop) {
      run.menu_copy.reset();  // nothing is written, so no copy either
      return result.exit_code;
    }
    if (result.verdict == step_result::write_now) break;
  }
  return 0;
}

bool write_decided(posix_run& run, const std::uint8_t* to_write) {
  // A dry run's disk is open for reading alone: on a read-only device the
  // write fails there at once, with the line the real run gives.
  if (run.plan.dry_run) return !run.drive->read_only() || run.drive->write_sector0(to_write);
  std::shared_ptr<menu_copy_draft> draft = std::move(run.menu_copy);
  if (!run.drive->write_sector0(to_write)) return false;
  run.record.written = true;
  // The menu as written, for --repair after another system's setup writes
  // over it. The disk holds it already: a copy that cannot be kept is said,
  // not a failure.
  if (is_menu_sector(to_write)) {
    std::string path;
    std::string error;
    if (!save_menu_copy(draft, to_write, run.plan.disk_path, &path, &error)) {
      run.out.warning("korvane: warning: no copy of the menu written could be kept (" + error +
                      "), so --repair cannot put it back");
    }
  }
  return true;
}

int decide_and_write(posix_run& run, const std::uint8_t* as_read, const std::uint8_t* to_write) {
  int refusal = decide_write(run, as_read, to_write);
  if (refusal != 0) return refusal;
  return write_decided(run, to_write) ? EXIT_OK : EXIT_FAILED;
}

}  // namespace korvane
