// SPDX-License-Identifier: MIT
// korvane --disk=PATH [--force] [--edition=lba|classic] [options...]
// korvane --help | --version | -V
//
// Turns the command line into the plan of one run (run_plan.hpp), refusing
// what only looks like an option, names a disk, or does not go with the
// kind of run asked for, and performs it on the disk that --disk names.
// There is no default disk: the run that writes one must say which.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "command_line.hpp"
#include "exit_codes.hpp"
#include "json_run.hpp"
#include "platform.hpp"
#include "posix_run.hpp"
#include "preview_run.hpp"
#include "run_plan.hpp"
#include "runs.hpp"
#include "seam.hpp"

namespace {

// A run whose output failed is a failed run: exit code 1, and while
// standard error still works, a line that says what was lost and whether
// the disk was written (a write already made stays). A closed pipe ends
// it quietly, as it ends other tools.
int close_output(korvane::posix_run& run, int code, bool json) {
  const korvane::streams& out = run.out;
  if (!out.failed()) return code;
  const int stdout_errno = out.failure(korvane::STDOUT_STREAM);
  const int stderr_errno = out.failure(korvane::STDERR_STREAM);
  if (stderr_errno == 0 && stdout_errno != EPIPE) {
    std::string line = std::string("korvane: standard output could not be written (") + std::strerror(stdout_errno) +
                       ")" + (json ? ", so the JSON document is not whole" : "") +
                       (run.record.written ? "; sector 0 was written" : "; sector 0 was not written");
    run.out.note(line);
  }
  return korvane::EXIT_FAILED;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A write beyond a file-size limit then fails with EFBIG and is reported,
  // instead of the signal ending the run with the disk half-done.
  std::signal(SIGXFSZ, SIG_IGN);

  korvane::command_line line = korvane::parse_command_line(argc, argv);
  korvane::run_plan plan;
  std::string refusal = line.refusal;
  const bool planned = refusal.empty() && korvane::make_plan(line, &plan, &refusal, korvane::check_preview_options);

  // A refused command line is a run too: its line goes out, and is
  // recorded, the way every other run's lines do.
  korvane::posix_run run(std::move(plan));
  run.preview = korvane::preview_sector;
  // Asked for anywhere on the line, so a refused one answers in its form too.
  const bool json = line.json;
  if (json) run.out.hold_stdout();
  korvane::set_current_run(&run);
  int code = korvane::EXIT_COMMAND_LINE;
  if (planned && run.plan.kind == korvane::run_kind::preview && !korvane::preview_engine_ready(run.out)) {
    // Its engine is loaded for a preview alone, and said what is missing.
    code = korvane::EXIT_FAILED;
  } else if (planned) {
    code = korvane::perform_run(run);
  } else {
    run.out.error(refusal);
  }
  run.record.exit_code = code;
  run.out.finish();
  if (json) run.out.put_document(korvane::json_text(korvane::run_document(run, code)));
  code = close_output(run, code, json);
  korvane::set_current_run(nullptr);
  return code;
}
