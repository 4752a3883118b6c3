// SPDX-License-Identifier: MIT
// The preview of a build with Unicorn: the run's disk and options turned
// into the engine's input, the keys from --keys, or from the terminal, or a
// lone wait, and what the engine made of the run printed and recorded.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "bios_geometry.hpp"
#include "engine_loader.hpp"
#include "exit_codes.hpp"
#include "menu_sector.hpp"
#include "preview_run.hpp"
#include "sector_edits.hpp"

namespace korvane {
namespace {

preview_options options_of(const run_plan& plan) { return {plan.keys, plan.date, plan.geometry}; }

// One line for each stage of a followed boot: what was entered, and what
// it was handed.
std::string stage_lines(const pc::preview_result& result) {
  std::string text;
  for (std::size_t i = 0; i < result.chain.size(); ++i) {
    const pc::boot_stage& stage = result.chain[i];
    char line[200];
    if (i == 0) {
      std::snprintf(line, sizeof line, "korvane: preview: stage 1: sector 0, entered by the BIOS, DL = 0x%02X\n",
                    stage.dl);
    } else {
      char what[64];
      if (stage.partition) {
        std::snprintf(what, sizeof what, "partition %u's boot sector", *stage.partition);
      } else {
        std::snprintf(what, sizeof what, "the first of no partition");
      }
      std::snprintf(line, sizeof line,
                    "korvane: preview: stage %zu: sector %llu, %s, DL = 0x%02X, DS:SI = %04X:%04X\n", i + 1,
                    static_cast<unsigned long long>(stage.lba), what, stage.dl, stage.ds, stage.si);
    }
    text += line;
  }
  return text;
}

}  // namespace

bool check_preview_options(const run_plan& plan, std::string* refusal) {
  std::string missing;
  const preview_engine* engine = load_preview_engine(&missing);
  if (engine == nullptr) return true;
  pc::preview_input in;
  return engine->read_options(options_of(plan), in, refusal);
}

bool preview_engine_ready(streams& out) {
  std::string missing;
  if (load_preview_engine(&missing) != nullptr) return true;
  out.error(missing);
  return false;
}

int preview_sector(posix_run& run, const std::uint8_t* sector) {
  const run_plan& plan = run.plan;
  disk& d = *run.drive;
  pc::preview_input in;
  std::memcpy(in.sector0.data(), sector, SECTOR_SIZE);
  in.disk_sectors = d.sector_count();
  // Every sector the program reads comes from the disk, but for sector 0,
  // which is the one previewed (the disk's, or the one an edit would write).
  in.read = [&d, sector](std::uint64_t first, std::uint32_t count, std::uint8_t* out) {
    if (!d.read(first, count, out)) return false;
    if (first == 0) std::memcpy(out, sector, SECTOR_SIZE);
    return true;
  };
  // The geometry a BIOS gives a disk of this size, not the one the table
  // was written with: that is what the boot code's CHS reads meet.
  const chs_geometry g = bios_geometry(in.disk_sectors);
  in.chs = {g.heads, g.sectors};
  in.extensions = !plan.no_extensions;
  in.follow = plan.follow;
  std::string missing;
  const preview_engine& engine = *load_preview_engine(&missing);  // loaded before the disk was read
  std::string unused;
  engine.read_options(options_of(plan), in, &unused);  // checked when the plan was made

  // The screen goes to the terminal while the preview runs; the text comes
  // after, through the run's streams, once the terminal is back. Not with
  // --json, whose standard output is its document alone.
  preview_keys keys = preview_keys::wait;
  if (plan.keys != nullptr) {
    keys = preview_keys::listed;
  } else if (!run.out.holds_stdout() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    keys = preview_keys::terminal;
  }
  preview_options options = options_of(plan);
  options.disk = d.path();
  options.menu_in_sector0 = is_menu_sector(sector);
  const pc::preview_result result = engine.run(in, keys, options);
  preview_account account = engine.account(result);
  if (plan.follow) account.text += stage_lines(result);
  run.out.write(STDOUT_STREAM, account.text.data(), account.text.size());
  run.record.preview = std::move(account.document);
  if (account.exit_code == EXIT_NO_START) run.record.preview_outcome = account.outcome_line;
  return account.exit_code;
}

}  // namespace korvane
