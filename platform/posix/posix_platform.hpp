// The POSIX side of the platform seam: which file is drive 0x80, and the
// one way sector 0 is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

struct posix_run {
  const char* disk_path = nullptr;     // the image file or block device that is drive 0x80
  bool may_write = false;              // open it for writing, under the lock, when first read
  bool force = false;                  // see the guards (guards.hpp)
  std::vector<const char*> options;    // the installer's options as given, for the warnings
};

void posix_set_run(const posix_run& run);

// Writes `line` and a line end to standard error.
void put_line(const std::string& line);

// Reads sector 0 of the disk, opening it (and locking it, when the run may
// write) on first use; the same descriptor serves the whole run. Reports a
// failure on standard error.
bool posix_read_sector0(std::uint8_t* buffer);

// Whether `to_write` may replace `as_read` in sector 0: the lock must be
// held, the warnings are printed, the guards decide, and sector 0 must still
// be `as_read`. Returns 0 or the exit code, after saying why on standard
// error.
int posix_decide_write(const std::uint8_t* as_read, const std::uint8_t* to_write);

// The decision above and then the write of `to_write`, fsync included.
// Returns 0, the decision's exit code, or EXIT_FAILED after reporting a
// failed write.
int posix_write_sector0(const std::uint8_t* as_read, const std::uint8_t* to_write);

// Ends the run's use of the disk (and its lock).
void posix_close_disk();

// After the installer's run ended with `exit_code`, `sector` being its
// working sector: the options' warnings if no write was decided on (an
// editing run with nothing to write), then the disk is closed.
void posix_end_run(int exit_code, const std::uint8_t* sector);

}  // namespace korvane
