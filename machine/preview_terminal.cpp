// SPDX-License-Identifier: MIT
#include "preview_terminal.hpp"

#include "machine.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace korvane::pc {
namespace {

// What a signal handler needs to give the terminal back: plain data.
struct saved_terminal {
  int in_fd = -1, out_fd = -1;
  termios mode{};
  volatile std::sig_atomic_t active = 0;
  volatile std::sig_atomic_t signal = 0;
};
saved_terminal saved;

const int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous[std::size(handled_signals)];

// Leave the alternate screen, keypad mode normal, cursor shown.
constexpr char LEAVE[] = "\x1b[?1049l\x1b>\x1b[?25h";
// The alternate screen, cleared; the keypad's keys told apart from the
// digits (application keypad mode).
constexpr char ENTER[] = "\x1b[?1049h\x1b[H\x1b[2J\x1b=";

void give_back() {
  if (saved.active == 0) return;
  saved.active = 0;
  tcsetattr(saved.in_fd, TCSAFLUSH, &saved.mode);
  // Only async-signal-safe calls here: the handler calls this too.
  ssize_t ignored = write(saved.out_fd, LEAVE, sizeof LEAVE - 1);
  (void)ignored;
}

void on_signal(int sig) {
  give_back();
  saved.signal = sig;
}

void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

struct sequence {
  const char* bytes;
  std::uint16_t key;
};
// Scan code high, character low. The keypad comes as in application mode
// (ESC O p ... ESC O y), or as the cursor keys it is without Num Lock; the
// BIOS reports both as the keypad's keys without Num Lock.
const sequence sequences[] = {
    {"\x1bOP", 0x3B00},   {"\x1bOQ", 0x3C00},   {"\x1bOR", 0x3D00},   {"\x1bOS", 0x3E00},   // F1-F4, xterm
    {"\x1b[11~", 0x3B00}, {"\x1b[12~", 0x3C00}, {"\x1b[13~", 0x3D00}, {"\x1b[14~", 0x3E00},  // vt
    {"\x1b[[A", 0x3B00},  {"\x1b[[B", 0x3C00},  {"\x1b[[C", 0x3D00},  {"\x1b[[D", 0x3E00},   // Linux console
    {"\x1bOp", 0x5200},   {"\x1bOq", 0x4F00},   {"\x1bOr", 0x5000},   {"\x1bOs", 0x5100},   {"\x1bOt", 0x4B00},
    {"\x1bOu", 0x4C00},   {"\x1bOv", 0x4D00},   {"\x1bOw", 0x4700},   {"\x1bOx", 0x4800},   {"\x1bOy", 0x4900},
    {"\x1bOM", 0x1C0D},   // keypad Enter
    {"\x1b[2~", 0x5200},  {"\x1b[4~", 0x4F00},  {"\x1b[F", 0x4F00},   {"\x1bOF", 0x4F00},   {"\x1b[B", 0x5000},
    {"\x1bOB", 0x5000},   {"\x1b[6~", 0x5100},  {"\x1b[D", 0x4B00},   {"\x1bOD", 0x4B00},   {"\x1b[E", 0x4C00},
    {"\x1b[G", 0x4C00},   {"\x1b[C", 0x4D00},   {"\x1bOC", 0x4D00},   {"\x1b[1~", 0x4700},  {"\x1b[H", 0x4700},
    {"\x1bOH", 0x4700},   {"\x1b[A", 0x4800},   {"\x1bOA", 0x4800},   {"\x1b[5~", 0x4900},
};
// The main row's digits, scan codes 02h-0Bh.
std::uint16_t digit_key(char c) {
  unsigned scan = c == '0' ? 0x0B : static_cast<unsigned>(c - '0') + 1;
  return static_cast<std::uint16_t>((scan << 8) | static_cast<unsigned char>(c));
}

}  // namespace

int terminal_keys::key_of(const std::string& bytes, std::size_t& used) {
  used = 0;
  if (bytes.empty()) return 0;
  char c = bytes[0];
  if (c != '\x1b') {
    used = 1;
    if (c == '\x03') return -1;
    if (c >= '0' && c <= '9') return digit_key(c);
    if (c == '\r' || c == '\n') return 0x1C0D;
    if (c == ' ') return 0x3920;
    if (c == '\t') return 0x0F09;
    return 0;
  }
  bool may_grow = false;
  for (const sequence& s : sequences) {
    std::size_t n = std::strlen(s.bytes);
    if (bytes.compare(0, n, s.bytes) == 0) {
      used = n;
      return s.key;
    }
    if (bytes.size() < n && std::string(s.bytes, bytes.size()) == bytes) may_grow = true;
  }
  if (may_grow) return 0;
  // An escape sequence the model has no key for: skip it whole (ESC [ ...
  // final byte, ESC O x), else the Esc key.
  if (bytes.size() >= 2 && (bytes[1] == '[' || bytes[1] == 'O')) {
    std::size_t i = 2;
    while (i < bytes.size() && bytes[1] == '[' && (bytes[i] < 0x40 || bytes[i] > 0x7E)) ++i;
    if (i >= bytes.size()) return 0;
    used = i + 1;
    return 0;
  }
  used = 1;
  return 0x011B;
}

terminal_keys::terminal_keys(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
  termios mode{};
  if (saved.active != 0 || !isatty(in_fd) || tcgetattr(in_fd, &mode) != 0) return;
  saved.in_fd = in_fd;
  saved.out_fd = out_fd;
  saved.mode = mode;
  saved.signal = 0;
  for (std::size_t i = 0; i < std::size(handled_signals); ++i) {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(handled_signals[i], &sa, &previous[i]);
  }
  termios raw = mode;
  cfmakeraw(&raw);
  raw.c_oflag |= OPOST | ONLCR;  // "\n" still starts a line
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  saved.active = 1;
  tcsetattr(in_fd, TCSAFLUSH, &raw);
  write_all(out_fd, ENTER);
  taken_ = true;
}

terminal_keys::~terminal_keys() { restore(); }

void terminal_keys::restore() {
  if (!taken_) return;
  taken_ = false;
  give_back();
  for (std::size_t i = 0; i < std::size(handled_signals); ++i) sigaction(handled_signals[i], &previous[i], nullptr);
}

int terminal_keys::signal_received() const { return saved.signal; }

key_source::event terminal_keys::next(int wait_ms) {
  for (;;) {
    if (saved.signal != 0) return {event::quit, 0};
    std::size_t used = 0;
    int key = key_of(pending_, used);
    if (used > 0) {
      pending_.erase(0, used);
      if (key < 0) return {event::quit, 0};
      if (key > 0) return {event::key, static_cast<std::uint16_t>(key)};
      continue;  // bytes of no key: the next ones
    }
    // Nothing whole yet: wait for more bytes (a little only, if what is
    // there may be a lone Esc).
    bool partial = !pending_.empty();
    pollfd p{in_fd_, POLLIN, 0};
    int ready = poll(&p, 1, partial ? 30 : wait_ms);
    if (ready > 0) {
      char buf[64];
      ssize_t n = read(in_fd_, buf, sizeof buf);
      if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return {event::quit, 0};  // the terminal went away
    }
    if (partial) {
      // A lone Esc, or the start of a sequence cut short: Esc.
      pending_.erase(0, 1);
      return {event::key, 0x011B};
    }
    return {event::none, 0};
  }
}

void terminal_keys::describe(const std::string& disk, bool menu_in_sector0) {
  disk_ = disk;
  menu_ = menu_in_sector0;
}

std::string terminal_keys::status_line(const std::string& disk, bool menu_in_sector0,
                                       const std::vector<boot_stage>& chain, std::uint32_t ticks, unsigned width) {
  std::string stage = menu_in_sector0 ? "menu" : "sector 0";
  if (chain.size() >= 2) {
    const boot_stage& last = chain.back();
    stage = "loader (" +
            (last.partition ? "partition " + std::to_string(*last.partition) : "sector " + std::to_string(last.lba)) +
            ")";
  }
  const auto seconds = static_cast<unsigned>(ticks / TICKS_PER_SECOND);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  const std::string rest = " | " + stage + " | " + clock + " | Ctrl-C ends the preview";
  // A long disk name gives way first, its start cut off.
  std::string name = "korvane: " + disk;
  if (name.size() + rest.size() > width && width > rest.size() + 12) {
    name = "korvane: ..." + disk.substr(disk.size() - (width - rest.size() - 12));
  }
  std::string line = name + rest;
  if (line.size() > width) line.resize(width);
  return line;
}

void terminal_keys::status_changed(const std::vector<boot_stage>& chain, std::uint32_t ticks) {
  chain_ = chain;
  ticks_ = ticks;
  draw_status();
}

// The status line goes on the row below the PC's 25, in reverse video, when
// the terminal has that row; the cursor goes back where the PC has it.
void terminal_keys::draw_status() {
  if (!taken_) return;
  winsize size{};
  if (ioctl(out_fd_, TIOCGWINSZ, &size) != 0 || size.ws_row <= SCREEN_ROWS) return;
  std::string out = "\x1b[?25l\x1b[" + std::to_string(SCREEN_ROWS + 1) + ";1H\x1b[7m" +
                    status_line(disk_, menu_, chain_, ticks_, size.ws_col) + "\x1b[K\x1b[0m";
  out += "\x1b[" + std::to_string(cursor_row_ + 1) + ";" + std::to_string(cursor_column_ + 1) + "H\x1b[?25h";
  write_all(out_fd_, out);
}

void terminal_keys::screen_changed(const std::array<std::string, SCREEN_ROWS>& rows, unsigned row,
                                   unsigned column) {
  if (!taken_) return;
  cursor_row_ = row;
  cursor_column_ = column;
  std::string out = "\x1b[?25l\x1b[H";
  for (unsigned i = 0; i < SCREEN_ROWS; ++i) {
    out += rows[i];
    out += "\x1b[K";
    if (i + 1 < SCREEN_ROWS) out += "\r\n";
  }
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H\x1b[?25h";
  write_all(out_fd_, out);
}

}  // namespace korvane::pc
