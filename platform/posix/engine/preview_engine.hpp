// SPDX-License-Identifier: MIT
// What passes between the front end and the preview's engine: the model PC
// of machine/ on Unicorn, built as a shared object of its own that the
// front end loads only for a preview (preview/engine_loader.hpp), so that
// no other run maps Unicorn. Data only: the preview's input and result
// (machine/preview.hpp), the options as given, what a result comes to, and
// one table of three functions, which the engine's one exported symbol
// returns.
#pragma once

#include <string>

#include "json_sector.hpp"
#include "korvane_version.hpp"
#include "preview.hpp"

namespace korvane {

// The preview's own options as given on the command line; null when not.
struct preview_options {
  const char* keys = nullptr;      // --keys=LIST
  const char* date = nullptr;      // --date=YYYY-MM-DD
  const char* geometry = nullptr;  // --geometry=HEADS/SECTORS
  // For the status line of a run on the terminal: the disk as named, and
  // whether sector 0 holds the menu.
  const char* disk = nullptr;
  bool menu_in_sector0 = false;
};

// Where a preview's keys come from.
enum class preview_keys {
  listed,    // the input's keys (--keys)
  terminal,  // the user, on the terminal of standard input and output
  wait,      // none: the program's timeout runs out
};

// What a preview's result comes to.
struct preview_account {
  std::string text;          // the screen, a blank line, what the boot would do, the write-back
  std::string outcome_line;  // the line of what the boot would do, without its line end
  int exit_code = 0;         // 0 when a partition would start, else EXIT_NO_START
  json_document document;    // the "preview" object of a --json document
};

struct preview_engine {
  // The build the engine comes from (preview_engine_build()): the front end
  // takes only an engine of its own build, whose types are its own.
  const char* build;
  // Today's date into `in`, then the options over what it holds. False with
  // *refusal set to the line that refuses the run.
  bool (*read_options)(const preview_options& options, pc::preview_input& in, std::string* refusal);
  // Runs the preview, the keys from `keys`.
  pc::preview_result (*run)(pc::preview_input& in, preview_keys keys, const preview_options& options);
  preview_account (*account)(const pc::preview_result& result);
};

// The version and the sizes of the types above.
inline std::string preview_engine_build() {
  return std::string(KORVANE_VERSION) + " " + std::to_string(sizeof(pc::preview_input)) + " " +
         std::to_string(sizeof(pc::preview_result)) + " " + std::to_string(sizeof(preview_account)) + " " +
         std::to_string(sizeof(preview_engine));
}

// The engine's one exported symbol, by name for dlsym.
inline constexpr char PREVIEW_ENGINE_SYMBOL[] = "korvane_preview_engine";
using preview_engine_entry = const preview_engine* (*)();

}  // namespace korvane
