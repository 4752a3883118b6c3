// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include <sys/stat.h>

#include <cstring>

namespace korvane {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "--" and two letters, or "--word=": the shape of a long option. The
// installer's own forms have one letter or digit after their two prefix
// characters ("--t:5", "--y", "--1:DOS") and keep their meaning.
bool looks_like_long_option(const char* arg) {
  if (arg[0] != '-' || arg[1] != '-') return false;
  const char* p = arg + 2;
  if (is_letter(p[0]) && is_letter(p[1])) return true;
  if (!is_letter(p[0])) return false;
  while (is_letter(*p) || is_digit(*p) || *p == '-' || *p == '_') ++p;
  return *p == '=';
}

// A path where an option belongs: the disk meant, most likely, which must
// never be read as "/d" with some text.
bool names_a_disk(const char* arg) {
  if (std::strncmp(arg, "/dev/", 5) == 0) return true;
  struct stat st {};
  return ::stat(arg, &st) == 0 && !S_ISDIR(st.st_mode);
}

const platform_option* find_option(const char* arg, std::size_t name_length) {
  for (const auto& option : platform_options) {
    if (std::strlen(option.name) == name_length && std::strncmp(option.name, arg, name_length) == 0) {
      return &option;
    }
  }
  return nullptr;
}

// "-V" alone; "-v", "-Vx" and the like stay the installer's to judge.
const platform_option* find_letter(const char* arg) {
  for (const auto& option : platform_options) {
    if (option.letter != nullptr && std::strcmp(option.letter, arg) == 0) return &option;
  }
  return nullptr;
}

std::string value_form(const platform_option& option) {
  return std::string(option.name) + "=" + option.value_name;
}

// "--disk needs a PATH", "--edition needs one of lba|classic".
std::string value_needed(const platform_option& option) {
  const char* article = std::strchr(option.value_name, '|') != nullptr ? " needs one of " : " needs a ";
  return std::string("korvane: ") + option.name + article + option.value_name + ": " + value_form(option);
}

// The argument after --disk, when it is no PATH but an option: one that
// begins with "-", or one shaped like an installer option ("/t:5",
// "/1:DOS", "/d-", "/h") where no such file is. Taken as the path, it
// would hide both mistakes.
bool is_option_not_path(const char* arg) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/' || arg[1] == '\0' || std::strchr("1234oOdDtTyYhH?", arg[1]) == nullptr) return false;
  if (arg[2] != '\0' && arg[2] != ':' && arg[2] != '-') return false;
  struct stat st {};
  return ::stat(arg, &st) != 0;
}

}  // namespace

bool command_line::has(const char* name) const {
  for (const auto& g : given) {
    if (std::strcmp(g.option->name, name) == 0) return true;
  }
  return false;
}

const char* command_line::value(const char* name) const {
  const char* found = nullptr;
  for (const auto& g : given) {
    if (std::strcmp(g.option->name, name) == 0) found = g.value;
  }
  return found;
}

command_line parse_command_line(int argc, char* argv[]) {
  command_line line;
  line.installer_args.push_back(argv[0]);
  // Known before the first refusal, so that a refused run answers in the
  // form it was asked for.
  for (int i = 1; i < argc; ++i) line.json = line.json || std::strcmp(argv[i], "--json") == 0;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    const char* equals = std::strchr(arg, '=');
    std::size_t name_length = equals != nullptr ? static_cast<std::size_t>(equals - arg) : std::strlen(arg);
    const platform_option* option =
        std::strncmp(arg, "--", 2) == 0 ? find_option(arg, name_length) : find_letter(arg);
    if (option != nullptr) {
      const char* value = nullptr;
      if (option->value_name == nullptr) {
        if (equals != nullptr) {
          line.refusal = std::string("korvane: ") + option->name + " takes no value";
          return line;
        }
      } else {
        // Only --disk takes its value as the next argument as well, and not
        // one that is an option; every other value is joined by "=", so that
        // a forgotten value can never take the option behind it for one.
        if (equals != nullptr) {
          value = equals + 1;
        } else if (!option->value_may_follow) {
          line.refusal = std::string("korvane: ") + option->name + " takes its value after \"=\": " +
                         value_form(*option);
          return line;
        } else if (i + 1 < argc && !is_option_not_path(argv[i + 1])) {
          value = argv[++i];
        } else {
          value = "";
        }
        if (value[0] == '\0') {
          line.refusal = value_needed(*option);
          return line;
        }
        if (line.has(option->name)) {
          line.refusal = std::string("korvane: ") + option->name + " is given twice";
          return line;
        }
      }
      line.given.push_back({option, value});
    } else if (looks_like_long_option(arg)) {
      std::string name(arg, name_length);
      line.refusal = "korvane: unknown option " + name + " (see korvane --help)";
      return line;
    } else if (names_a_disk(arg)) {
      line.refusal = std::string("korvane: ") + arg + ": a disk is named with --disk=PATH";
      return line;
    } else {
      line.installer_args.push_back(arg);
    }
  }
  return line;
}

}  // namespace korvane
