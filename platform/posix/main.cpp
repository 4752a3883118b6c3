// korvane --disk=PATH [--force] [options...]
// korvane --help | --version | -V
//
// Sorts the command line into the platform's own options and the
// installer's, refuses what only looks like an option or names a disk,
// and runs the installer on the disk that --disk names. There is no
// default disk: the run that writes one must say which.
#include <csignal>
#include <cstdio>

#include "command_line.hpp"
#include "driver.hpp"
#include "exit_codes.hpp"
#include "help.hpp"
#include "korvane_version.hpp"
#include "platform.hpp"
#include "posix_platform.hpp"
#include "sector_access.hpp"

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

  korvane::posix_run run;
  run.disk_path = disk;
  run.may_write = line.installer_args.size() > 1;
  run.force = line.has("--force");
  run.options.assign(line.installer_args.begin() + 1, line.installer_args.end());
  korvane::posix_set_run(run);

  line.installer_args.push_back(nullptr);
  int code = korvane::run_installer(static_cast<int>(line.installer_args.size()) - 1,
                                    line.installer_args.data());
  korvane::posix_end_run(code, korvane::sector_buffer());
  return code;
}
