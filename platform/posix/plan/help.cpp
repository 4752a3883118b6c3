// SPDX-License-Identifier: MIT
#include "help.hpp"

#include <algorithm>
#include <string>

#include "command_line.hpp"
#include "exit_codes.hpp"

namespace korvane {
namespace {

// Builds the platform's help text as one string and prints nothing itself; the caller gets the
// whole text back. Fixed paragraphs alternate with two generated lists: the options, taken from
// platform_options through shown_form(), and the exit codes, taken from the table below. A new
// option row therefore appears by itself, while the paragraphs name options and formats literally
// and have to be edited by hand.
struct exit_code_line {
  int code;
  const char* meaning;
};

// Printed in this order, with the number taken from the constant. An exit code without a row here
// is absent from --help.
constexpr exit_code_line exit_code_lines[] = {
    {EXIT_OK, "done: help, a report, or an edit written or with nothing to change"},
    {EXIT_FAILED, "an unknown option, or sector 0 could not be read or written"},
    {EXIT_COMMAND_LINE, "the command line was refused; no disk was read"},
    {EXIT_FLOATING_POINT, "a timeout out of any range; nothing written"},
    {EXIT_REFUSED, "a check refused the write, or the disk for any run; nothing written"},
    {EXIT_IN_USE, "the disk is in use by another program; nothing written"},
    {EXIT_BACKUP, "a backup or restore file failed or is no sector; nothing written"},
    {EXIT_NO_START, "--preview: the boot entered no partition's boot sector"},
};

// "--disk=PATH", "--version, -V": an option as the list shows it.
std::string shown_form(const platform_option& option) {
  // The value comes before the letter, so a row with both would read "--name=VALUE, -X". Both
  // pointers may be null and are tested first, since appending a null pointer to a string is
  // undefined.
  std::string form = option.name;
  if (option.value_name != nullptr) form += std::string("=") + option.value_name;
  if (option.letter != nullptr) form += std::string(", ") + option.letter;
  return form;
}

}  // namespace

std::string platform_help() {
  // "The options above" only makes sense when the installer's usage text has been printed before
  // this.
  std::string text =
      "\n"
      "On this system: korvane --disk=PATH [options...]\n"
      "PATH is the disk image file or block device that stands for drive 0x80;\n"
      "the options above apply to its sector 0. These options may stand anywhere;\n"
      "a value is joined by \"=\" (only --disk also takes the next argument), and\n"
      "an option with a value is given once:\n";
  // The widest form has to be known before the first row is written, hence two passes over the
  // table.
  std::size_t width = 0;
  for (const auto& option : platform_options) width = std::max(width, shown_form(option).size());
  for (const auto& option : platform_options) {
    std::string form = shown_form(option);
    // Pads each form to the widest plus two spaces. "--geometry=HEADS/SECS" sets the width at 21,
    // so "--disk=PATH", 11 long, gets 12 spaces and every help text starts after 25 columns,
    // leaving 55 of 80. The unsigned subtraction can't wrap, because the width was taken over the
    // same rows.
    text += "  " + form + std::string(width - form.size() + 2, ' ') + option.help + "\n";
  }
  text +=
      "Sectors that a write replaces and korvane did not write, and those that\n"
      "--restore, --restore-all and --uninstall replace, are saved first in\n"
      "$XDG_STATE_HOME/korvane/ (without XDG_STATE_HOME: ~/.local/state/korvane/).\n"
      "The menu each write leaves in sector 0 is kept there too, the newest for\n"
      "each disk, and --repair puts it back after another system's setup.\n";
  // This list is written out, not built from IMAGE_FORMATS, so a format added there needs a word
  // here too.
  text +=
      "An emulator's image is told by its content (--format=FMT names it): raw, or\n"
      "qcow2, qcow, QED, VDI, VMDK, VHD (vpc), VHDX, Parallels or Bochs, which are\n"
      "read and written through QEMU's block layer (install qemu-utils and libnbd0).\n";
  text +=
      "--preview runs the boot code of sector 0 (with menu options, of the sector\n"
      "they would write, in a dry run) on a model PC, from the BIOS's jump to\n"
      "0000:7C00 to the jump into a partition's boot sector, and prints the screen,\n"
      "what the boot would do and what it would write back (kept in memory).\n"
      "With --follow it goes on into that boot sector and the loader behind it,\n"
      "with the same keys, until the code waits for a key none is left for (a\n"
      "loader's menu or prompt), leaves the BIOS for a system of its own, or\n"
      "stops; the text ends with one line per stage. The model's BIOS answers the\n"
      "services loaders ask for (int 10h text screen, 11h, 12h, int 13h 00h-08h,\n"
      "41h-48h, 4Bh, int 15h E820h and memory sizes, int 16h keyboard, int 1Ah\n"
      "clock), with 32 MiB of memory and protected mode, entered as SeaBIOS does,\n"
      "and gives the disk the geometry SeaBIOS gives a disk of its size. On a\n"
      "terminal without --keys it runs in real time (Ctrl-C ends it); with\n"
      "--keys, or without a terminal (as --keys=wait), at once.\n";
  text += "Exit codes:\n";
  for (const auto& line : exit_code_lines) {
    // Codes are not padded: the meanings line up only while all codes have the same number of
    // digits.
    text += "  " + std::to_string(line.code) + "  " + line.meaning + "\n";
  }
  return text;
}

}  // namespace korvane
