// korvane --disk=PATH [--force] [--edition=lba|classic] [options...]
// korvane --help | --version | -V
//
// Sorts the command line into the platform's own options and the
// installer's, refuses what only looks like an option or names a disk,
// and runs the installer on the disk that --disk names. There is no
// default disk: the run that writes one must say which.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.hpp"
#include "driver.hpp"
#include "exit_codes.hpp"
#include "help.hpp"
#include "korvane_version.hpp"
#include "platform.hpp"
#include "posix_platform.hpp"
#include "sector_access.hpp"
#include "way_back.hpp"

namespace {

constexpr char product_line[] = KORVANE_PRODUCT_LINE;

int refuse(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return korvane::EXIT_COMMAND_LINE;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A write beyond a file-size limit then fails with EFBIG and is reported,
  // instead of the signal ending the run with the disk half-done.
  std::signal(SIGXFSZ, SIG_IGN);

  korvane::command_line line = korvane::parse_command_line(argc, argv);
  if (!line.refusal.empty()) return refuse(line.refusal);

  if (line.has("--version")) {
    std::fputs(product_line, stdout);
    return korvane::EXIT_OK;
  }
  if (line.has("--help")) {
    // The installer's help-only run, whatever else was given, and then what
    // only this platform has.
    static char help[] = "?";
    char* args[] = {argv[0], help, nullptr};
    int code = korvane::run_installer(2, args);
    std::string more = korvane::platform_help();
    korvane::platform_write(korvane::STDOUT_STREAM, more.data(), more.size());
    return code;
  }

  // "/?" or "-h" alone reads no disk either, so it needs none.
  if (korvane::is_help_only_run(static_cast<int>(line.installer_args.size()), line.installer_args.data())) {
    return korvane::run_installer(static_cast<int>(line.installer_args.size()), line.installer_args.data());
  }

  const char* disk = line.value("--disk");
  if (disk == nullptr) {
    return refuse("korvane: no disk named: give the disk image file or block device as --disk=PATH");
  }

  // --uninstall and the restores are runs of their own: sector 0 in, one
  // sector out, no installer options.
  const char* restore_file = line.value("--restore");
  const char* restore_all_file = line.value("--restore-all");
  bool uninstall = line.has("--uninstall");
  int own_runs = (uninstall ? 1 : 0) + (restore_file != nullptr ? 1 : 0) + (restore_all_file != nullptr ? 1 : 0);
  bool rescan = line.has("--rescan");
  bool has_options = line.installer_args.size() > 1;
  if (own_runs > 1) return refuse("korvane: --uninstall, --restore and --restore-all each make a run of their own");
  if (own_runs == 1 && (rescan || has_options)) {
    return refuse("korvane: --uninstall, --restore and --restore-all take no installer options and no --rescan");
  }

  korvane::run_extras extras;
  if (const char* edition = line.value("--edition")) {
    if (own_runs == 1) return refuse("korvane: --uninstall, --restore and --restore-all take no --edition");
    if (std::strcmp(edition, "lba") == 0) {
      extras.edition = korvane::edition_choice::lba;
    } else if (std::strcmp(edition, "classic") == 0) {
      extras.edition = korvane::edition_choice::classic;
    } else {
      return refuse(std::string("korvane: --edition is lba or classic, not \"") + edition + "\"");
    }
  }
  bool edition_chosen = extras.edition != korvane::edition_choice::keep_installed;

  korvane::posix_run run;
  run.disk_path = disk;
  // A dry run only reads: it opens the disk read-only and takes no lock, so
  // an emulator running the image does not stop it.
  run.may_write = (has_options || rescan || edition_chosen || own_runs == 1) && !line.has("--dry-run");
  run.force = line.has("--force");
  run.options.assign(line.installer_args.begin() + 1, line.installer_args.end());
  korvane::posix_set_run(run);
  korvane::way_back_settings way_back;
  way_back.disk_path = disk;
  way_back.dry_run = line.has("--dry-run");
  way_back.backup_always = own_runs == 1;
  korvane::way_back_set(way_back);

  int code = korvane::EXIT_OK;
  if (const char* file = line.value("--backup")) code = korvane::save_requested_backup(file);
  if (code != korvane::EXIT_OK) {
    korvane::posix_close_disk();
    return code;
  }

  if (own_runs == 1) {
    code = uninstall ? korvane::run_uninstall(run.force)
                     : korvane::run_restore(restore_file != nullptr ? restore_file : restore_all_file,
                                            restore_all_file != nullptr, run.force);
    korvane::posix_close_disk();
  } else {
    if (rescan) extras.after_read = korvane::rescan_after_read;
    line.installer_args.push_back(nullptr);
    code = korvane::run_installer(static_cast<int>(line.installer_args.size()) - 1,
                                  line.installer_args.data(), extras);
    korvane::posix_end_run(code, korvane::sector_buffer());
  }
  korvane::way_back_end_run(code);
  return code;
}
