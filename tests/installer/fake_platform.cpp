// SPDX-License-Identifier: MIT
#include "fake_platform.hpp"

#include <cstring>

#include "driver.hpp"
#include "platform.hpp"

namespace korvane {
namespace testing {
namespace {

// One global machine stands behind the platform functions: the installer core calls them, and they
// answer from its disk, scripts and settings and record what they were asked and told. A test sets
// it up through machine(), calls run(), then reads the records from the same object. run() does
// not clear it, so call reset_machine() first to keep disk bytes, counters and unused script
// entries out of the next test.
fake_machine the_machine;

bool next_result(std::deque<bool>& script) {
  if (script.empty()) return true;
  bool result = script.front();
  script.pop_front();
  return result;
}

}  // namespace

fake_machine& machine() { return the_machine; }

void reset_machine() { the_machine = fake_machine{}; }

int run(const std::vector<std::string>& args, const run_extras& extras) {
  std::vector<std::vector<char>> storage;
  storage.reserve(args.size() + 1);
  std::string name = "korvane";
  storage.emplace_back(name.begin(), name.end());
  // cppcheck-suppress useStlAlgorithm ; plainer than transform into a back_inserter
  for (const auto& a : args) storage.emplace_back(a.begin(), a.end());
  std::vector<char*> argv;
  for (auto& s : storage) {
    // The NUL goes in before data() is taken, as push_back may move the characters. Nothing is
    // added to storage from here on, so the pointers in argv hold until run_installer returns.
    s.push_back('\0');
    argv.push_back(s.data());
  }
  // argc comes from storage, so this closing null is not counted, as in main's argv.
  argv.push_back(nullptr);
  return run_installer(static_cast<int>(storage.size()), argv.data(), extras);
}

int run(std::initializer_list<const char*> args) {
  std::vector<std::string> v(args.begin(), args.end());
  return run(v);
}

void make_foreign_disk(std::initializer_list<std::uint8_t> types) {
  std::memset(the_machine.disk, 0, SECTOR_SIZE);
  std::size_t i = 0;
  for (std::uint8_t t : types) the_machine.disk[partition_offset(i++) + PART_SYSTEM_TYPE] = t;
  the_machine.disk[BOOT_SIGNATURE] = 0x55;
  the_machine.disk[BOOT_SIGNATURE + 1] = 0xAA;
}

std::vector<std::uint8_t> template_bytes() {
  return {menu_template_image, menu_template_image + SECTOR_SIZE};
}

}  // namespace testing

bool platform_disk(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer) {
  auto& m = testing::the_machine;
  m.drives_seen.push_back(drive);
  switch (function) {
    case DISK_READ:
      ++m.reads;
      // The request is counted before its scripted result is taken, so failed tries count too, and
      // a failure leaves the buffer as it was.
      if (!testing::next_result(m.read_results)) return false;
      std::memcpy(buffer, m.disk, SECTOR_SIZE);
      return true;
    case DISK_WRITE:
      ++m.writes;
      if (!testing::next_result(m.write_results)) return false;
      std::memcpy(m.disk, buffer, SECTOR_SIZE);
      return true;
    case DISK_RESET:
      ++m.resets;
      return testing::next_result(m.reset_results);
    default:
      return false;
  }
}

int platform_decide_write(const std::uint8_t* as_read, const std::uint8_t* to_write) {
  auto& m = testing::the_machine;
  ++m.decisions;
  m.decided_as_read.assign(as_read, as_read + SECTOR_SIZE);
  m.decided_to_write.assign(to_write, to_write + SECTOR_SIZE);
  return m.write_decision;
}

void platform_say(const message& said) {
  auto& m = testing::the_machine;
  (said.stream == STDERR_STREAM ? m.err : m.out).append(said.text, said.length);
  m.streams.append(said.text, said.length);
  m.messages.push_back({said.kind, said.stream, std::string(said.text, said.length)});
}

void platform_option_done(const option_outcome& outcome) {
  testing::the_machine.outcomes.push_back(
      {outcome.arg, outcome.form, outcome.effect, outcome.taken, outcome.value});
}

bool platform_local_date(int* year, int* month) {
  auto& m = testing::the_machine;
  ++m.clock_reads;
  // A failing clock still counts as read, and leaves *year and *month as they were.
  if (!m.clock_ok) return false;
  *year = m.year;
  *month = m.month;
  return true;
}

unsigned platform_paragraph_in_page(const std::uint8_t* address) {
  auto& m = testing::the_machine;
  m.paragraphs_asked.push_back(address);
  return m.paragraph_in_page;
}

}  // namespace korvane
