// SPDX-License-Identifier: MIT
#include "expected_texts.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace korvane::testing {
namespace {

// Name -> text, by the rules at the top of the file: the lines between one
// "@@ name" line and the next, joined by line feeds.
std::map<std::string, std::string> load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "expected texts: cannot read %s\n", path);
    std::exit(2);
  }
  std::ostringstream whole;
  whole << in.rdbuf();
  std::string file = whole.str();
  if (!file.empty() && file.back() == '\n') file.pop_back();  // the last line's end

  std::map<std::string, std::string> texts;
  std::string* text = nullptr;  // null among the comments above the first text
  bool first_line = true;
  for (std::size_t at = 0; at <= file.size();) {
    std::size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    const std::string line = file.substr(at, end - at);
    at = end + 1;
    if (line.rfind("@@ ", 0) == 0) {
      text = &texts[line.substr(3)];
      first_line = true;
    } else if (text != nullptr) {
      if (!first_line) *text += '\n';
      *text += line;
      first_line = false;
    }
  }
  return texts;
}

}  // namespace

const std::string& expected_text(const std::string& name) {
  static const std::map<std::string, std::string> texts = load(KORVANE_EXPECTED_TEXTS);
  auto it = texts.find(name);
  if (it == texts.end()) {
    std::fprintf(stderr, "expected texts: no text \"%s\" in %s\n", name.c_str(), KORVANE_EXPECTED_TEXTS);
    std::exit(2);
  }
  return it->second;
}

}  // namespace korvane::testing
