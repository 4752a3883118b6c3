// SPDX-License-Identifier: MIT
// The interactive preview on a terminal: the keyboard in raw mode, its keys
// mapped to the BIOS's, and the PC's text screen drawn in place on the
// terminal's alternate screen. The terminal is given back as it was on
// every way out: the end of the run, Ctrl-C, and SIGINT, SIGTERM, SIGHUP or
// SIGQUIT from outside (the handler restores it at once; the run then ends
// as if Ctrl-C had been pressed).
#pragma once

#include <string>

#include "preview.hpp"

namespace korvane::pc {

class terminal_keys : public key_source {
 public:
  // Takes over the terminal of in_fd (keys) and out_fd (the screen). One at
  // a time. ok() is false, and nothing changed, when in_fd is no terminal.
  terminal_keys(int in_fd, int out_fd);
  ~terminal_keys() override;
  terminal_keys(const terminal_keys&) = delete;
  terminal_keys& operator=(const terminal_keys&) = delete;

  bool ok() const { return taken_; }
  // Gives the terminal back (also done by the destructor).
  void restore();
  // The signal that ended the run, or 0.
  int signal_received() const;

  // What the status line below the PC's rows names: the disk, and whether
  // sector 0 holds the menu (the first stage's name).
  void describe(const std::string& disk, bool menu_in_sector0);

  event next(int wait_ms) override;
  void screen_changed(const std::array<std::string, SCREEN_ROWS>& rows, unsigned row, unsigned column) override;
  void status_changed(const std::vector<boot_stage>& chain, std::uint32_t ticks) override;

  // The status line: the disk, the stage (the menu or another sector 0,
  // then the boot sector entered and the loader it starts, by its
  // partition), the PC's clock as HH:MM:SS, and how to end the preview; at
  // most `width` columns, a long disk name shortened first.
  static std::string status_line(const std::string& disk, bool menu_in_sector0,
                                 const std::vector<boot_stage>& chain, std::uint32_t ticks, unsigned width);

  // The BIOS key for the bytes a terminal sends for one key press, at the
  // start of `bytes`: sets `used` to their count and returns the key (scan
  // code high, character low), 0 for bytes that are no key of the model, or
  // -1 for Ctrl-C. `used` is 0 when the bytes may be the start of a longer
  // sequence (a lone Esc included: the caller decides after a pause).
  static int key_of(const std::string& bytes, std::size_t& used);

 private:
  void draw_status();

  int in_fd_, out_fd_;
  bool taken_ = false;
  std::string pending_;
  std::string disk_;
  bool menu_ = false;
  std::vector<boot_stage> chain_;
  std::uint32_t ticks_ = 0;
  unsigned cursor_row_ = 0, cursor_column_ = 0;
};

}  // namespace korvane::pc
