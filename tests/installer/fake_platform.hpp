// SPDX-License-Identifier: MIT
// A fake machine behind the platform seam: an in-memory sector 0 with
// scripted failures, captured output streams and a settable clock.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver.hpp"
#include "menu_sector.hpp"

namespace korvane::testing {

struct fake_machine {
  std::uint8_t disk[SECTOR_SIZE] = {};
  // Scripted results, consumed one per call; an empty script succeeds.
  std::deque<bool> read_results, write_results, reset_results;
  int reads = 0, writes = 0, resets = 0;
  std::vector<std::uint8_t> drives_seen;  // the drive of every request

  // The write decision: what it answers, and the sectors it was shown.
  int write_decision = 0;
  int decisions = 0;
  std::vector<std::uint8_t> decided_as_read, decided_to_write;

  // Where buffers lie: the paragraph in its page for any address asked
  // about, and the addresses asked about.
  unsigned paragraph_in_page = 0x100;
  std::vector<const std::uint8_t*> paragraphs_asked;

  bool clock_ok = true;
  int year = 2026, month = 12;
  int clock_reads = 0;

  std::string out, err;
  std::string streams;  // both streams interleaved, in output order
  // Each text as told, with its kind and stream.
  struct said {
    message_kind kind;
    int stream;
    std::string text;
  };
  std::vector<said> messages;
  // Each option's outcome as told, its option copied.
  struct outcome {
    std::string arg;
    option_form form;
    option_effect effect;
    std::size_t taken;
    unsigned value;
  };
  std::vector<outcome> outcomes;
};

// The one fake machine; reset before every test by run() helpers or by hand.
fake_machine& machine();
void reset_machine();

// Runs the installer with these arguments (the program name is added).
int run(std::initializer_list<const char*> args);
int run(const std::vector<std::string>& args, const run_extras& extras = run_extras{});

// A foreign record: zeros with the given partition types and 0x55 0xAA.
void make_foreign_disk(std::initializer_list<std::uint8_t> types);
// The template as the installer would write it on a fresh install.
std::vector<std::uint8_t> template_bytes();

}  // namespace korvane::testing
