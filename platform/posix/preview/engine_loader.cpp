// SPDX-License-Identifier: MIT
#include "engine_loader.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace korvane {
namespace {

// Unicorn binds some 25,000 of its symbols as it loads, most of them its
// own: looked up in the engine's own libraries first, not after the
// program's, they are found at the first or second try, which takes a
// preview's load from about 11 ms to 9. AddressSanitizer refuses that
// order.
#if defined(__SANITIZE_ADDRESS__)
constexpr int ENGINE_OPEN = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int ENGINE_OPEN = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

// The folder of the running program, from /proc; empty when unknown.
std::string program_folder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string self(path, static_cast<std::size_t>(length));
  const std::size_t slash = self.rfind('/');
  return slash == std::string::npos ? "" : self.substr(0, slash);
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first place that holds the engine, or the installed one's path when
// none does (for the line that says it is missing).
std::string engine_path() {
  const std::string folder = program_folder();
  std::string beside = folder + "/" KORVANE_ENGINE_FILE;
  std::string installed = folder + "/" KORVANE_ENGINE_FROM_BIN "/" KORVANE_ENGINE_FILE;
  if (is_file(beside)) return beside;
  return installed;
}

const preview_engine* load(std::string* why) {
  const std::string path = engine_path();
  if (!is_file(path)) {
    *why = "korvane: --preview needs its engine, " + path + ", which is not installed: install the package korvane";
    return nullptr;
  }
  void* handle = ::dlopen(path.c_str(), ENGINE_OPEN);
  if (handle == nullptr) {
    // Unicorn comes with the engine: the library the loader names when it
    // is missing.
    const char* error = ::dlerror();
    const std::string said = error != nullptr ? error : path;
    if (said.find("libunicorn") != std::string::npos) {
      *why = "korvane: --preview needs Unicorn (" + said + "): install the package libunicorn2";
    } else {
      *why = "korvane: --preview: its engine cannot be loaded (" + said + "): install the package korvane again";
    }
    return nullptr;
  }
  // Kept loaded until the program ends.
  auto entry = reinterpret_cast<preview_engine_entry>(::dlsym(handle, PREVIEW_ENGINE_SYMBOL));
  const preview_engine* engine = entry != nullptr ? entry() : nullptr;
  if (engine == nullptr || engine->build != preview_engine_build()) {
    *why = "korvane: --preview: its engine, " + path + ", is not this korvane's: install the package korvane again";
    return nullptr;
  }
  return engine;
}

}  // namespace

const preview_engine* load_preview_engine(std::string* why) {
  static std::string failure;
  static const preview_engine* const engine = load(&failure);
  if (engine == nullptr) *why = failure;
  return engine;
}

}  // namespace korvane
