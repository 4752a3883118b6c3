// SPDX-License-Identifier: MIT
#include "driver.hpp"

#include "console.hpp"
#include "korvane_version.hpp"
#include "layout_report.hpp"
#include "menu_sector.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "sector_access.hpp"

namespace korvane {

// The product line must be a string literal macro, since it is joined to its neighbours at compile
// time.
const char banner_text[] =
    "\n"
    KORVANE_PRODUCT_LINE
    "Boot menu for the master boot record of the first hard disk.\n"
    "\n";

// Shown for the help key and after an unknown option. The keys listed here have to match the
// switch in dispatch.
const char usage_text[] =
    "Usage: \"KORVANE <options>\", where each <option> can be:\n"
    "/? or /h - print this help\n"
    "/#:str   - set partition # name to str (max 10 chars, no spaces)\n"
    "/#-nnnn  - set partitions to hide (nnnn) when booting partition #\n"
    "/#-      - booting partition # does not hide any other partitions (default)\n"
    "/o:nnnn  - boot display selection and order\n"
    "/d:n     - default partition (n as displayed in order)\n"
    "/d-      - disable any default partition (default)\n"
    "/t:x     - set timeout to x seconds (x is a real <3600) (default=0: no timeout)\n"
    "/y:x     - enable Y2K fix assuming current year is x (>=2000 and <=2099)\n"
    "/y       - enable Y2K fix, taking current year from system clock\n"
    "/y-      - disable Y2K fix (default)\n"
    "\n"
    "The prefix for the options can be either / or - or none.\n"
    "With conflicting options, the last option in the command line is the one used.\n"
    "In the nnnn sequences, a char not within 1 to 4 will end the sequence.\n"
    "The # digit must also be within 1 to 4 or it will be an invalid option.\n";

namespace {

// A failure's first line says why; the lines after it are notes.
const char msg_read_failed[] = "Error reading partition table.\n";
const char msg_read_failed_more[] =
    "Unable to proceed (use \"KORVANE /h\" for help).\n"
    "\n"
    "This is normal under Windows NT/2000:\n"
    "You must boot from DOS or Windows 95/98 to install KORVANE.\n";
const char msg_write_failed[] = "Error re-writing partition table.\n";
const char msg_write_failed_more[] = "Partition table was not changed.\n";
const char msg_report_closing[] =
    "Use DOS' FDISK /MBR to remove the partition sector created by KORVANE 2000\n"
    "(while preserving the partitions' layout).\n"
    "\n"
    "Use \"KORVANE /h\" for help.\n";

bool is_prefix(char c) { return c == '/' || c == '-'; }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Tests for the characters '1' to '4', not the numbers 1 to 4, because slots are held as digits.
bool is_slot_digit(std::uint8_t c) { return c >= '1' && c <= '4'; }

// Handles one argument, state.arg; the first of the command line may carry
// two prefix characters. Returns false for an unrecognised key.
bool dispatch(bool first, run_state& state, std::uint8_t* sector) {
  const char* arg = state.arg;
  // Drops the extra prefix that only the first argument may have: "-/d" loses the '-' here and the
  // '/' below, while as a second argument it fails as an unknown key.
  if (first && is_prefix(arg[0])) ++arg;
  char key = fold(arg[0]);
  if (is_prefix(key)) {
    ++arg;
    key = fold(arg[0]);
  }
  // An empty argument, or a lone prefix, leaves rest on the terminator rather than past it; its
  // zero key then ends in the default case.
  const char* rest = arg[0] != '\0' ? arg + 1 : arg;
  switch (key) {
    case '1':
    case '2':
    case '3':
    case '4':
      set_entry(state, sector, static_cast<unsigned>(key - '0'), rest);
      return true;
    case '?':
    case 'H':
      say(message_kind::usage, STDOUT_STREAM, usage_text);
      // Whatever follows the key is dropped.
      tell_read(state, rest, option_form::help, rest);
      return true;
    case 'D':
      set_default(state, sector, rest);
      return true;
    case 'O':
      set_boot_order(state, sector, rest);
      return true;
    case 'T':
      set_timeout(state, sector, rest);
      return true;
    case 'Y':
      set_y2k(state, sector, rest);
      return true;
    default:
      return false;
  }
}

// Settles default_slot against the final boot order.
void reconcile_default(run_state& state, std::uint8_t* sector) {
  // Menu positions count from 1 in the slot and from 0 in the order words: a pending '3' looks at
  // word 2. The default survives only if that word has its shown bit; otherwise the slot becomes
  // NO_DEFAULT.
  std::uint8_t* slot = default_slot_byte();
  std::uint8_t wanted = NO_DEFAULT;
  if (state.pending_default != 0) {
    std::size_t position = static_cast<std::size_t>(state.pending_default - '1');
    if (order_shown(get_order_word(sector, position))) {
      wanted = static_cast<std::uint8_t>(state.pending_default);
    }
  }
  // Counted only when the byte differs, so settling on the value already there does not cause a
  // write by itself.
  if (*slot != wanted) {
    *slot = wanted;
    ++state.change_count;
  }
  // The default asked for last is a menu position that shows no entry.
  if (state.default_given != 0 && wanted != static_cast<std::uint8_t>(state.default_given)) {
    // Works on a copy, so the stored outcome stays as it was. With '3' asked for and position 3
    // not shown, wanted is NO_DEFAULT and the outcome reports the value 3.
    option_outcome dropped = state.last_default;
    dropped.effect = option_effect::no_default;
    dropped.value = static_cast<unsigned>(state.default_given - '0');
    platform_option_done(dropped);
  }
}

}  // namespace

// True only for a single argument made of at most one prefix and the help key: "/h" and "?"
// qualify, "/hx" and "//h" do not. Those still print the usage text through dispatch, but the disk
// is read first.
bool is_help_only_run(int argc, const char* const argv[]) {
  if (argc != 2) return false;
  const char* a = argv[1];
  if (is_prefix(a[0])) ++a;
  return (a[0] == '?' || fold(a[0]) == 'H') && a[1] == '\0';
}

// Reads the sector, applies the options to the copy in memory, settles the default and writes once
// at the end. An early return before the write leaves the disk without the changes made so far.
int run_installer(int argc, char* argv[], const run_extras& extras) {
  run_state state;
  reset_sector_access();

  int first = 1;
  int count = argc - first;
  // Decided before any disk access, so that help is still printed where the sector cannot be read.
  state.help_only = is_help_only_run(argc, argv);

  std::uint8_t* sector = nullptr;
  if (!state.help_only) {
    std::uint8_t* magic = read_menu_sector(FIRST_HARD_DISK);
    if (magic == nullptr) {
      say(message_kind::failure, STDERR_STREAM, msg_read_failed);
      say(message_kind::note, STDERR_STREAM, msg_read_failed_more);
      return EXIT_FAILED;
    }
    // The read returns a pointer to the magic field, so its offset is taken off to reach the start
    // of the sector.
    sector = magic - MAGIC;
    menu_edition edition = installed_edition(sector_as_read());
    if (extras.edition != edition_choice::keep_installed) {
      menu_edition wanted = extras.edition == edition_choice::lba ? menu_edition::lba : menu_edition::classic;
      // Only a real switch replaces the code area's edition and counts as a change; asking for the
      // one already found does neither.
      if (wanted != edition) {
        use_edition(wanted);
        edition = wanted;
        ++state.change_count;
      }
    }
    state.lba_edition = edition == menu_edition::lba;
    // Runs before the default slot is read, so a slot the hook changes is the one picked up below.
    if (extras.after_read != nullptr) state.change_count += extras.after_read(extras.context, sector);
    std::uint8_t slot = *default_slot_byte();
    // Anything but '1' to '4' becomes 0, which reconcile_default takes as no default.
    state.pending_default = static_cast<char>(is_slot_digit(slot) ? slot : 0);
  }

  say(message_kind::banner, STDOUT_STREAM, banner_text);

  // The plain report needs no arguments, no hook and no edition choice; it returns without
  // writing. The sector is not null here, as a help-only run has one argument.
  if (count == 0 && extras.after_read == nullptr && extras.edition == edition_choice::keep_installed) {
    say(message_kind::report, STDOUT_STREAM, "Current layout...\n");
    print_layout(sector);
    say(message_kind::report, STDOUT_STREAM, msg_report_closing);
    return EXIT_OK;
  }

  for (int i = first; i < argc; ++i) {
    state.arg = argv[i];
    if (!dispatch(i == first, state, sector)) {
      say(message_kind::failure, STDOUT_STREAM, "Unknown option.\n");
      say(message_kind::usage, STDOUT_STREAM, usage_text);
      return EXIT_FAILED;
    }
    // A handler ends the run by setting a stop code, which becomes the exit code before anything
    // is written.
    if (state.stop_code != 0) return state.stop_code;
  }

  // A help-only run has no sector, so it must leave before reconcile_default uses one.
  if (state.help_only || sector == nullptr) return EXIT_OK;
  // Has to follow the last option, since a later /o can change which positions are shown, and come
  // before the test of change_count, which it may raise.
  reconcile_default(state, sector);

  if (state.change_count == 0) {
    say(message_kind::note, STDOUT_STREAM, "No data changed.\n");
    return EXIT_OK;
  }
  // The platform may refuse the write; it has said why, nothing failed.
  int refusal = platform_decide_write(sector_as_read(), sector_buffer());
  // The refusal value itself is the exit code, and the write is skipped.
  if (refusal != 0) return refusal;
  if (write_menu_sector(FIRST_HARD_DISK) != 0) {
    say(message_kind::failure, STDERR_STREAM, msg_write_failed);
    say(message_kind::note, STDERR_STREAM, msg_write_failed_more);
    return EXIT_FAILED;
  }
  say(message_kind::note, STDOUT_STREAM, "Partition table re-written.\n");
  say(message_kind::report, STDOUT_STREAM, "New layout...\n");
  print_layout(sector);
  return EXIT_OK;
}

}  // namespace korvane
