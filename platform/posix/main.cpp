// korvane [--disk=PATH | --disk PATH] [--version] [options...]
//
// Takes the platform's own arguments off the front of the command line and
// hands the rest to the installer untouched. PATH names the disk image file
// or block device that stands for BIOS drive 0x80; without it, /dev/sda.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver.hpp"
#include "korvane_version.hpp"
#include "posix_platform.hpp"

namespace {

constexpr char product_line[] = KORVANE_PRODUCT_LINE;

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A write beyond a file-size limit then fails with EFBIG and is reported,
  // instead of the signal ending the run with the disk half-done.
  std::signal(SIGXFSZ, SIG_IGN);

  int next = 1;
  while (next < argc) {
    const char* arg = argv[next];
    if (std::strcmp(arg, "--disk") == 0) {
      if (next + 1 >= argc || argv[next + 1][0] == '\0') {
        std::fputs("korvane: --disk needs the path of a disk image or block device\n", stderr);
        return korvane::EXIT_FAILED;
      }
      korvane::posix_set_disk_path(argv[next + 1]);
      next += 2;
    } else if (starts_with(arg, "--disk=")) {
      if (arg[7] == '\0') {
        std::fputs("korvane: --disk needs the path of a disk image or block device\n", stderr);
        return korvane::EXIT_FAILED;
      }
      korvane::posix_set_disk_path(arg + 7);
      ++next;
    } else if (std::strcmp(arg, "--version") == 0) {
      std::fputs(product_line, stdout);
      return korvane::EXIT_OK;
    } else {
      break;
    }
  }

  // The installer sees its own name and the options that follow.
  char** args = argv + next - 1;
  int count = argc - next + 1;
  args[0] = argv[0];

  // A lone --help asks for help as "?" does.
  static char help[] = "?";
  if (count == 2 && std::strcmp(args[1], "--help") == 0) args[1] = help;

  return korvane::run_installer(count, args);
}
