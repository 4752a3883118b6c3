// SPDX-License-Identifier: MIT
// Fuzz target: one whole installer run, in-process, over an arbitrary
// command line, an arbitrary sector 0 and a disk whose every operation may
// fail. After each run it checks what the installer may and may not have
// done to the disk, and aborts (a finding) on the first broken rule.
//
// Input layout (short inputs are padded with zeros):
//   bytes 0-1   failure mask, little-endian: bit i set makes the i-th disk
//               operation of the run (read, write or reset) fail
//   byte 2      clock: 0 = the date cannot be read, else year 1900 + byte
//   byte 3      month: 1 + byte % 12
//   bytes 4-515 sector 0 as found on the disk
//   the rest    the arguments, separated by NUL bytes (none: a report run)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "expected_texts.hpp"
#include "fuzz_check.hpp"
#include "menu_sector.hpp"
#include "platform.hpp"
#include "sector_access.hpp"

namespace korvane {
namespace {

constexpr std::size_t HEADER_SIZE = 4;
constexpr std::size_t MAX_ARGUMENTS = 64;

using testing::expected_text;

struct disk_call {
  std::uint8_t function;
  std::uint8_t drive;
  const std::uint8_t* buffer;
  bool ok;
};

// The fake machine of one run.
struct machine {
  std::uint16_t failures = 0;
  bool clock_ok = true;
  int year = 2000, month = 1;
  std::uint8_t disk[SECTOR_SIZE] = {};
  std::vector<disk_call> calls;
  std::string out, err;
  int failure_messages = 0;
  std::vector<option_outcome> outcomes;
};

machine the_machine;

// The input and the run, printed before aborting so that a finding reads
// without a debugger.
const std::vector<std::string>* current_args = nullptr;
const std::uint8_t* current_sector = nullptr;

[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "installer_fuzz: rule broken: %s", message);
  std::fprintf(stderr, "\n  arguments:");
  if (current_args != nullptr) {
    for (const auto& a : *current_args) {
      std::fprintf(stderr, " \"");
      for (unsigned char c : a) std::fprintf(stderr, (c >= 0x20 && c < 0x7F) ? "%c" : "\\x%02X", c);
      std::fprintf(stderr, "\"");
    }
  }
  std::fprintf(stderr, "\n  failure mask: 0x%04X, disk calls:", the_machine.failures);
  for (const auto& c : the_machine.calls) std::fprintf(stderr, " %02X%s", c.function, c.ok ? "" : "!");
  std::fprintf(stderr, "\n  stdout: %zu bytes, stderr: \"%s\"\n", the_machine.out.size(),
               the_machine.err.c_str());
  std::abort();
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_bcd(std::uint8_t v, unsigned low, unsigned high) {
  if ((v & 0x0F) > 9 || (v >> 4) > 9) return false;
  unsigned value = (v >> 4) * 10u + (v & 0x0Fu);
  return value >= low && value <= high;
}

bool valid_order_word(std::uint16_t word) {
  for (unsigned p = 1; p <= PARTITION_COUNT; ++p) {
    if (word == order_word(p, false) || word == order_word(p, true)) return true;
  }
  return false;
}

// A name as the installer stores it: up to 10 characters of any value but
// zero, CR, LF, zeros to the end of the field.
bool valid_name(const std::uint8_t* name) {
  std::size_t end = 0;  // the first zero byte
  while (end < ENTRY_NAME_SIZE && name[end] != 0) ++end;
  if (end < 2 || end > NAME_MAX_CHARS + 2 || end == ENTRY_NAME_SIZE) return false;
  if (name[end - 2] != '\r' || name[end - 1] != '\n') return false;
  for (std::size_t i = end; i < ENTRY_NAME_SIZE; ++i) {
    if (name[i] != 0) return false;
  }
  return true;
}

bool in_range(std::size_t offset, std::size_t first, std::size_t size) {
  return offset >= first && offset < first + size;
}

// The fields that options may change in an installed sector.
bool option_field(std::size_t offset) {
  if (offset == DEFAULT_SLOT || offset == Y2K_YEAR || offset == Y2K_MONTH) return true;
  if (in_range(offset, TIMEOUT_TICKS, 2)) return true;
  if (in_range(offset, BOOT_ORDER, 2 * BOOT_ORDER_USED)) return true;
  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
    if (in_range(offset, entry_offset(i) + ENTRY_NAME, ENTRY_NAME_SIZE)) return true;
    if (offset == entry_offset(i) + ENTRY_HIDE_MASK) return true;
  }
  return false;
}

// What a written sector must look like, given the sector read before.
void check_written(const std::uint8_t* before, const std::uint8_t* after) {
  CHECK(std::memcmp(after, menu_template_image, CODE_AREA_SIZE) == 0,
        "the code area written differs from the template's");
  CHECK(after[MAGIC] == 'K' && after[MAGIC + 1] == '2', "no magic in the sector written");

  bool installed = before[MAGIC] == 'K' && before[MAGIC + 1] == '2';
  // The sector the options started from.
  std::uint8_t base[SECTOR_SIZE];
  std::memcpy(base, menu_template_image, SECTOR_SIZE);
  if (installed) {
    std::memcpy(base + CONFIG_AREA, before + CONFIG_AREA, CONFIG_AREA_SIZE);
  } else {
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
      const std::uint8_t* part = before + partition_offset(i);
      base[entry_offset(i) + ENTRY_SAVED_TYPE] = part[PART_SYSTEM_TYPE];
      base[entry_offset(i) + ENTRY_BOOT_DRIVE] =
          part[PART_BOOT_FLAG] != 0 ? part[PART_BOOT_FLAG] : FIRST_HARD_DISK;
    }
    std::memcpy(base + DISK_ID, before + DISK_ID, BOOT_SIGNATURE - DISK_ID);
    CHECK(after[BOOT_SIGNATURE] == 0x55 && after[BOOT_SIGNATURE + 1] == 0xAA,
          "a foreign record was written without the signature 55 AA");
  }
  for (std::size_t off = CONFIG_AREA; off < SECTOR_SIZE; ++off) {
    CHECK(option_field(off) || after[off] == base[off],
          "byte 0x%03zX no option changes: 0x%02X written, 0x%02X expected (%s record)", off,
          after[off], base[off], installed ? "installed" : "foreign");
  }

  // Every option field that changed holds a value an option can produce.
  std::uint8_t slot = after[DEFAULT_SLOT];
  CHECK(slot == NO_DEFAULT || (slot >= '1' && slot <= '4'), "default_slot 0x%02X written", slot);
  if (slot != NO_DEFAULT) {
    CHECK(order_shown(get_le16(after + order_word_offset(slot - '1'))),
          "default_slot '%c' names a menu position that is not shown", slot);
  }
  if (after[Y2K_YEAR] != base[Y2K_YEAR]) {
    CHECK(after[Y2K_YEAR] == Y2K_OFF || is_bcd(after[Y2K_YEAR], 0, 99), "y2k_year 0x%02X written",
          after[Y2K_YEAR]);
  }
  if (after[Y2K_MONTH] != base[Y2K_MONTH]) {
    CHECK(is_bcd(after[Y2K_MONTH], 1, 12), "y2k_month 0x%02X written", after[Y2K_MONTH]);
  }
  // The options write valid order words and reorder the ones there; an
  // installed sector may bring words that no option replaced.
  for (std::size_t pos = 0; pos < BOOT_ORDER_USED; ++pos) {
    std::uint16_t word = get_le16(after + order_word_offset(pos));
    bool carried = false;
    for (std::size_t was = 0; installed && was < BOOT_ORDER_USED; ++was) {
      carried = carried || word == get_le16(base + order_word_offset(was));
    }
    CHECK(carried || valid_order_word(word), "order word %zu is 0x%04X", pos, word);
  }
  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
    const std::uint8_t* entry = after + entry_offset(i);
    const std::uint8_t* was = base + entry_offset(i);
    if (std::memcmp(entry + ENTRY_NAME, was + ENTRY_NAME, ENTRY_NAME_SIZE) != 0) {
      CHECK(valid_name(entry + ENTRY_NAME), "name of entry %zu is malformed", i + 1);
    }
    if (entry[ENTRY_HIDE_MASK] != was[ENTRY_HIDE_MASK]) {
      CHECK((entry[ENTRY_HIDE_MASK] & 0xF0) == 0, "hide_mask of entry %zu is 0x%02X", i + 1,
            entry[ENTRY_HIDE_MASK]);
    }
  }
}

// The disk requests of the run must follow the retry protocol: a read of up
// to three attempts with a reset between failed ones, then at most one
// write the same way, and only after a read that succeeded.
struct protocol_result {
  bool read_ok = false;
  bool wrote = false;        // a write attempt succeeded
  bool write_tried = false;  // any write attempt
  bool write_failed = false; // the write gave up
};

protocol_result check_protocol(bool expect_calls) {
  const auto& calls = the_machine.calls;
  protocol_result result;
  const std::uint8_t* buffer = nullptr;
  for (const auto& c : calls) {
    CHECK(c.drive == FIRST_HARD_DISK, "disk request for drive 0x%02X", c.drive);
    if (c.function == DISK_RESET) continue;
    CHECK(c.function == DISK_READ || c.function == DISK_WRITE, "disk function 0x%02X", c.function);
    CHECK(c.buffer == transfer_buffer(0) || c.buffer == transfer_buffer(1),
          "a transfer outside the two sector buffers");
    CHECK(buffer == nullptr || buffer == c.buffer, "the buffer changed within a run");
    buffer = c.buffer;
    auto linear = reinterpret_cast<std::uintptr_t>(c.buffer);
    CHECK((linear & 0xFFFF) + SECTOR_SIZE <= 0x10000, "the buffer crosses a 64 KiB page");
  }
  if (!expect_calls) {
    CHECK(calls.empty(), "a help-only run touched the disk");
    return result;
  }

  std::size_t i = 0;
  // One request with its retries, starting at calls[i]. Returns success.
  auto request = [&](std::uint8_t function, bool* gave_up) {
    for (int attempt = 1;; ++attempt) {
      CHECK(i < calls.size() && calls[i].function == function,
            "attempt %d of request 0x%02X missing", attempt, function);
      if (calls[i++].ok) return true;
      if (attempt == 3) break;
      CHECK(i < calls.size() && calls[i].function == DISK_RESET,
            "no reset after failed attempt %d", attempt);
      if (!calls[i++].ok) break;
    }
    *gave_up = true;
    return false;
  };
  bool gave_up = false;
  result.read_ok = request(DISK_READ, &gave_up);
  if (result.read_ok && i < calls.size()) {
    result.write_tried = true;
    gave_up = false;
    result.wrote = request(DISK_WRITE, &gave_up);
    result.write_failed = gave_up;
  }
  CHECK(i == calls.size(), "disk request %zu (0x%02X) after the run's last one", i,
        i < calls.size() ? calls[i].function : 0);
  return result;
}

// The help-only test of the driver's pre-check, on the arguments as given.
bool help_only(const std::vector<std::string>& args) {
  if (args.size() != 1) return false;
  std::string a = args[0];
  if (!a.empty() && (a[0] == '/' || a[0] == '-')) a.erase(0, 1);
  return a == "?" || a == "h" || a == "H";
}

}  // namespace

bool platform_disk(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer) {
  auto& m = the_machine;
  std::size_t index = m.calls.size();
  bool ok = index >= 16 || (m.failures & (1u << index)) == 0;
  m.calls.push_back({function, drive, buffer, ok});
  if (!ok) return false;
  if (function == DISK_READ) std::memcpy(buffer, m.disk, SECTOR_SIZE);
  if (function == DISK_WRITE) std::memcpy(m.disk, buffer, SECTOR_SIZE);
  return true;
}

// Asked before the write: nothing has been written yet, so what the run
// read is still on the disk.
int platform_decide_write(const std::uint8_t* as_read, const std::uint8_t* to_write) {
  CHECK(std::memcmp(as_read, the_machine.disk, SECTOR_SIZE) == 0, "decision shown another sector as read");
  CHECK(to_write == sector_buffer(), "decision shown a sector other than the working one");
  return 0;
}

void platform_say(const message& said) {
  CHECK(said.stream == STDOUT_STREAM || said.stream == STDERR_STREAM, "output to stream %d", said.stream);
  CHECK(said.length == 0 || said.text != nullptr, "output from a null text");
  CHECK(said.kind <= message_kind::failure, "a message of kind %d", static_cast<int>(said.kind));
  if (said.kind == message_kind::failure) ++the_machine.failure_messages;
  (said.stream == STDERR_STREAM ? the_machine.err : the_machine.out).append(said.text, said.length);
}

void platform_option_done(const option_outcome& outcome) {
  CHECK(outcome.arg != nullptr, "an outcome without its option");
  CHECK(outcome.taken <= std::strlen(outcome.arg), "an outcome read past its option \"%s\"", outcome.arg);
  the_machine.outcomes.push_back(outcome);
}

bool platform_local_date(int* year, int* month) {
  if (!the_machine.clock_ok) return false;
  *year = the_machine.year;
  *month = the_machine.month;
  return true;
}

// As on POSIX: the linear address, which the page check above also uses.
unsigned platform_paragraph_in_page(const std::uint8_t* address) {
  return static_cast<unsigned>((reinterpret_cast<std::uintptr_t>(address) >> 4) & 0x0FFF);
}

}  // namespace korvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  std::uint8_t header[HEADER_SIZE] = {};
  std::memcpy(header, data, size < HEADER_SIZE ? size : HEADER_SIZE);
  std::uint8_t sector[SECTOR_SIZE] = {};
  if (size > HEADER_SIZE) {
    std::size_t n = size - HEADER_SIZE;
    std::memcpy(sector, data + HEADER_SIZE, n < SECTOR_SIZE ? n : SECTOR_SIZE);
  }
  std::vector<std::string> args;
  if (size > HEADER_SIZE + SECTOR_SIZE) {
    const char* p = reinterpret_cast<const char*>(data + HEADER_SIZE + SECTOR_SIZE);
    const char* end = reinterpret_cast<const char*>(data + size);
    while (p <= end && args.size() < MAX_ARGUMENTS) {
      const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
      const char* stop = nul != nullptr ? nul : end;
      args.emplace_back(p, stop);
      p = stop + 1;
    }
  }

  auto& m = the_machine;
  m = machine{};
  m.failures = static_cast<std::uint16_t>(header[0] | (header[1] << 8));
  m.clock_ok = header[2] != 0;
  m.year = 1900 + header[2];
  m.month = 1 + header[3] % 12;
  std::memcpy(m.disk, sector, SECTOR_SIZE);
  current_args = &args;
  current_sector = sector;

  // Each argument in a heap block of its own and exactly its size, so that
  // reading past its end is caught; argv[argc] is null as on a real start.
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<char*> argv;
  auto add_argument = [&](const char* text, std::size_t length) {
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    argv.push_back(copy.get());
    storage.push_back(std::move(copy));
  };
  add_argument("korvane", 7);
  for (const auto& a : args) add_argument(a.data(), a.size());
  argv.push_back(nullptr);

  int rc = run_installer(static_cast<int>(args.size() + 1), argv.data());

  CHECK(rc == EXIT_OK || rc == EXIT_FAILED || rc == EXIT_FLOATING_POINT, "exit code %d", rc);
  bool help = help_only(args);
  protocol_result disk = check_protocol(!help);
  bool unknown = ends_with(m.out, expected_text("unknown_option") + expected_text("usage"));
  bool changed = std::memcmp(m.disk, sector, SECTOR_SIZE) != 0;
  CHECK(disk.wrote || !changed, "the disk changed without a successful write");

  if (help) {
    CHECK(rc == EXIT_OK, "help-only run ended with %d", rc);
    CHECK(m.out == expected_text("banner") + expected_text("usage"), "help-only output differs");
    CHECK(m.err.empty(), "help-only run wrote to standard error");
  } else if (!disk.read_ok) {
    CHECK(rc == EXIT_FAILED, "failed read ended with %d", rc);
    CHECK(m.err == expected_text("read_failed"), "failed read: wrong message on standard error");
    CHECK(m.out.empty(), "failed read printed on standard output");
  } else {
    CHECK(m.out.starts_with(expected_text("banner")), "no banner first");
  }
  if (rc == EXIT_FLOATING_POINT) {
    CHECK(!disk.write_tried, "a write after the floating-point stop");
    CHECK(m.err == expected_text("floating_point"), "floating-point stop: wrong message on standard error");
  }
  if (unknown) {
    CHECK(rc == EXIT_FAILED, "unknown option ended with %d", rc);
    CHECK(!disk.write_tried, "a write after an unknown option");
  }
  if (disk.write_tried) {
    CHECK(!help && disk.read_ok && !args.empty(), "a write in a run that may not write");
  }
  if (disk.write_failed) {
    CHECK(rc == EXIT_FAILED, "failed write ended with %d", rc);
    CHECK(m.err == expected_text("write_failed"), "failed write: wrong message on standard error");
    CHECK(m.out.find(expected_text("rewritten")) == std::string::npos, "failed write reported as success");
  }
  if (rc == EXIT_FAILED && disk.read_ok) {
    CHECK(unknown || disk.write_failed, "exit code 1 without an unknown option or a failed write");
  }
  if (rc == EXIT_OK) {
    CHECK(m.err.empty(), "a successful run wrote to standard error");
    CHECK(disk.wrote == (m.out.find(expected_text("rewritten")) != std::string::npos),
          "\"re-written\" printed %s a write", disk.wrote ? "without" : "after");
    if (args.empty()) CHECK(!disk.write_tried, "a report run wrote");
  }
  if (disk.wrote) check_written(sector, m.disk);
  // A run says why it failed once, and a run that did not fail says no failure.
  CHECK(m.failure_messages == (rc == EXIT_OK ? 0 : 1), "%d failure messages, exit code %d", m.failure_messages, rc);
  // Each option's outcome is told, of the option as given.
  for (const auto& o : m.outcomes) {
    CHECK(std::find(argv.begin() + 1, argv.end() - 1, o.arg) != argv.end() - 1, "an outcome of no option given");
  }
  if (rc == EXIT_OK) {
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
      bool told = std::any_of(m.outcomes.begin(), m.outcomes.end(),
                              [&](const option_outcome& o) { return o.arg == argv[i]; });
      CHECK(told, "no outcome of \"%s\"", argv[i]);
    }
  }

  current_args = nullptr;
  current_sector = nullptr;
  return 0;
}
