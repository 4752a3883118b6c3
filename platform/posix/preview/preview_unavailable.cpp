// SPDX-License-Identifier: MIT
// The preview of a build without Unicorn: refused before any disk is read.
#include "exit_codes.hpp"
#include "preview_run.hpp"

namespace korvane {

bool check_preview_options(const run_plan&, std::string* refusal) {
  *refusal = "korvane: this build has no preview: it was built without Unicorn (libunicorn-dev)";
  return false;
}

bool preview_engine_ready(streams&) { return false; }

int preview_sector(posix_run&, const std::uint8_t*) { return EXIT_FAILED; }

}  // namespace korvane
