// SPDX-License-Identifier: MIT
// The platform's option table against what is shipped beside the binary:
// the bash completion offers each option and no other, the preview's own
// only with --preview, and --format's values as the plan takes them; the
// manual page describes each and no other, with or without its value as
// the table says.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_formats.hpp"
#include "platform_options.hpp"
#include "run_plan.hpp"

namespace korvane {
namespace {

std::string read_text(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The words of `variable='...'` in the completion script.
std::set<std::string> completion_words(const std::string& script, const std::string& variable) {
  std::smatch found;
  if (!std::regex_search(script, found, std::regex("\n" + variable + "='([^']*)'"))) return {"(no " + variable + ")"};
  std::set<std::string> words;
  std::istringstream list(found[1].str());
  for (std::string word; list >> word;) words.insert(word);
  return words;
}

// An option that asks for a kind of run is that kind's own, not one that
// kind alone takes.
bool asks_for_a_kind(const platform_option& option) {
  for (const auto& rule : run_kinds) {
    if (rule.option != nullptr && std::strcmp(rule.option, option.name) == 0) return true;
  }
  return false;
}

bool preview_only(const platform_option& option) {
  return option.kinds == only(run_kind::preview) && !asks_for_a_kind(option);
}

TEST(OptionTable, TheCompletionOffersEachOptionAndNoOther) {
  const std::string script = read_text(KORVANE_COMPLETION);
  ASSERT_FALSE(script.empty()) << KORVANE_COMPLETION;
  std::set<std::string> always, with_preview, valued;
  for (const auto& option : platform_options) {
    const std::string word = std::string(option.name) + (option.value_name != nullptr ? "=" : "");
    (preview_only(option) ? with_preview : always).insert(word);
    if (option.letter != nullptr) always.insert(option.letter);
    if (option.value_name != nullptr) valued.insert(option.name);
  }
  EXPECT_EQ(always, completion_words(script, "_korvane_options"));
  EXPECT_EQ(with_preview, completion_words(script, "_korvane_preview_options"));

  // Each option with a value has its case among the values completed
  // after it ("--backup | --restore)"), and only those.
  std::set<std::string> cased;
  const std::string prev = script.substr(script.find("case $prev in"));
  const std::regex pattern(R"(\n\s+(--[a-z-]+(?:\s*\|\s*--[a-z-]+)*)\))");
  for (auto it = std::sregex_iterator(prev.begin(), prev.begin() + static_cast<long>(prev.find("esac")), pattern);
       it != std::sregex_iterator(); ++it) {
    const std::string names = (*it)[1].str();
    const std::regex name("--[a-z-]+");
    for (auto n = std::sregex_iterator(names.begin(), names.end(), name); n != std::sregex_iterator(); ++n) {
      cased.insert(n->str());
    }
  }
  EXPECT_EQ(valued, cased);

  // --format completes to the formats the plan takes, and no other.
  std::smatch formats;
  ASSERT_TRUE(std::regex_search(prev, formats, std::regex(R"(\n\s+--format\)[^;]*compgen -W '([^']*)')")));
  std::istringstream offered(formats[1].str());
  std::vector<std::string> words;
  for (std::string word; offered >> word;) words.push_back(word);
  EXPECT_EQ(std::vector<std::string>(std::begin(IMAGE_FORMATS), std::end(IMAGE_FORMATS)), words);
}

TEST(OptionTable, TheManualPageDescribesEachOptionAndNoOther) {
  const std::string page = read_text(KORVANE_MAN_PAGE_SOURCE);
  const std::size_t start = page.find("\n.SS Options of this platform\n");
  ASSERT_NE(std::string::npos, start) << KORVANE_MAN_PAGE_SOURCE;
  const std::size_t end = page.find("\n.S", start + 1);
  const std::string section = page.substr(start, end - start);

  // "--name" -> "=" when it takes a value, then ", -V" for its letter.
  std::map<std::string, std::string> listed, described;
  for (const auto& option : platform_options) {
    std::string form = option.value_name != nullptr ? "=" : "";
    if (option.letter != nullptr) form += std::string(", ") + option.letter;
    listed[option.name] = form;
  }
  // Each option's paragraph: ".TP", then ".B \-\-name", ".BI \-\-name= VALUE
  // ..." or ".BR \-\-name ", " \-L".
  const std::regex paragraph(R"(\n\.TP\n\.(B|BI|BR) ((?:\\-)+[a-z\\-]+)(=?)( ", " \\-[A-Za-z])?)");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), paragraph); it != std::sregex_iterator();
       ++it) {
    std::string name = std::regex_replace((*it)[2].str(), std::regex(R"(\\-)"), "-");
    std::string form = (*it)[3].str();
    if ((*it)[4].matched) form += ", " + std::regex_replace((*it)[4].str().substr(6), std::regex(R"(\\-)"), "-");
    described[name] = form;
  }
  EXPECT_EQ(listed, described);
}

}  // namespace
}  // namespace korvane
