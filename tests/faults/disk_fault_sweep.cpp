// SPDX-License-Identifier: MIT
// A disk that fails at every point of a run, one schedule after another:
// for each kind of run, every combination of failures over the first ten
// disk operations (the most a run issues: three reads, three writes and
// the resets between them). Each run goes through the installer fuzz
// target's checks (tests/fuzz/installer_fuzz.cpp), which abort on the first
// broken rule: exit code, messages, retries, and no byte written after a
// failure or outside what the options may change.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "menu_sector.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr unsigned OPERATIONS = 10;

using namespace korvane;

std::vector<std::uint8_t> foreign_sector() {
  std::vector<std::uint8_t> s(SECTOR_SIZE, 0);
  s[partition_offset(0) + PART_SYSTEM_TYPE] = 0x06;
  s[partition_offset(1) + PART_BOOT_FLAG] = BOOT_FLAG_ACTIVE;
  s[partition_offset(1) + PART_SYSTEM_TYPE] = 0x83;
  s[BOOT_SIGNATURE] = 0x55;
  s[BOOT_SIGNATURE + 1] = 0xAA;
  return s;
}

std::vector<std::uint8_t> installed_sector() {
  std::vector<std::uint8_t> s = foreign_sector();
  const std::uint8_t config[] = {'1', ' ', 0x1F, '\r', '\n', 0, ' ', ' ', '0', '.', ' ', 0,
                                 'K', '2', 0xFF, 0x01, 0x00, 0x00, 0xBC, 0x83, 0xC4, 0x03,
                                 0xCC, 0x03, 0xD4, 0x03, 0x00, 0x00};
  static_assert(sizeof config == ENTRIES - CONFIG_AREA, "the settings up to the first entry");
  std::memcpy(s.data() + CONFIG_AREA, config, sizeof config);
  return s;
}

struct scenario {
  const char* name;
  std::vector<std::uint8_t> sector;
  std::vector<std::string> args;
};

}  // namespace

int main() {
  const scenario scenarios[] = {
      {"edit a foreign record", foreign_sector(), {"/1:DOS", "/2:Linux", "/t:5"}},
      {"edit an installed sector", installed_sector(), {"/o:21", "/d:2", "/y:2005"}},
      {"settle the default only", installed_sector(), {"/h", "/o:2"}},
      {"report", installed_sector(), {}},
      {"help only", foreign_sector(), {"-h"}},
      {"unknown option after an edit", foreign_sector(), {"/1:DOS", "/x"}},
      {"floating-point stop after an edit", foreign_sector(), {"/1:DOS", "/t:1e300"}},
  };
  unsigned long runs = 0, injected = 0;
  for (const auto& s : scenarios) {
    for (unsigned mask = 0; mask < (1u << OPERATIONS); ++mask) {
      std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(mask),
                                         static_cast<std::uint8_t>(mask >> 8), 126, 2};
      input.insert(input.end(), s.sector.begin(), s.sector.end());
      for (std::size_t i = 0; i < s.args.size(); ++i) {
        if (i > 0) input.push_back(0);
        input.insert(input.end(), s.args[i].begin(), s.args[i].end());
      }
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++runs;
      injected += static_cast<unsigned long>(__builtin_popcount(mask));
    }
    std::printf("%-36s %u failure schedules\n", s.name, 1u << OPERATIONS);
  }
  std::printf("%lu runs, %lu failing disk operations scheduled, every rule held\n", runs, injected);
  return 0;
}
