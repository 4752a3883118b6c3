// SPDX-License-Identifier: MIT
// Runs the preview of a disk image's sector 0 with scripted keys, as the
// preview bench times it: preview_image IMAGE KEYS [RUNS]. Prints the
// preview's text once and, with RUNS, the mean time of a run in
// milliseconds on standard error. Exit code: the preview's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "preview.hpp"

int main(int argc, char** argv) {
  using namespace korvane::pc;
  if (argc < 3) {
    std::fprintf(stderr, "usage: preview_image IMAGE KEYS [RUNS]\n");
    return 2;
  }
  // Process start to the chain jump: the image is opened and read here.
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
  if (!in.read(0, 1, in.sector0.data())) {
    std::fprintf(stderr, "%s: cannot read sector 0\n", argv[1]);
    return 2;
  }
  std::string bad;
  if (!parse_key_list(argv[2], in.keys, bad)) {
    std::fprintf(stderr, "unknown key: %s\n", bad.c_str());
    return 2;
  }
  parse_rtc_date("2026-12-22", in.date);
  int runs = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 1;
  auto t0 = std::chrono::steady_clock::now();
  preview_result r;
  for (int i = 0; i < runs; ++i) r = run_preview(in);
  auto t1 = std::chrono::steady_clock::now();
  std::fputs(preview_text(r).c_str(), stdout);
  if (argc > 3)
    std::fprintf(stderr, "%.3f ms a run\n", std::chrono::duration<double, std::milli>(t1 - t0).count() / runs);
  return preview_exit_code(r);
}
