// The interactive preview of a disk image on this process's terminal, for
// the terminal test under tmux: preview_on_terminal IMAGE. Prints the
// preview's text after the terminal is given back. Exit code: the
// preview's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "preview.hpp"
#include "preview_terminal.hpp"

int main(int argc, char** argv) {
  using namespace korvane::pc;
  if (argc != 2) {
    std::fprintf(stderr, "usage: preview_on_terminal IMAGE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  preview_input in;
  in.disk_sectors = static_cast<std::uint64_t>(st.st_size) / 512;
  in.read = [fd](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
    auto want = static_cast<ssize_t>(count) * 512;
    return pread(fd, out, static_cast<std::size_t>(want), static_cast<off_t>(lba * 512)) == want;
  };
  if (!in.read(0, 1, in.sector0.data())) return 2;
  parse_rtc_date("2026-12-22", in.date);
  preview_result r;
  {
    terminal_keys keys(0, 1);
    if (!keys.ok()) {
      std::fprintf(stderr, "not a terminal\n");
      return 2;
    }
    in.interactive = &keys;
    r = run_preview(in);
  }
  std::fputs(preview_text(r).c_str(), stdout);
  return preview_exit_code(r);
}
