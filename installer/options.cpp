// SPDX-License-Identifier: MIT
#include "options.hpp"

#include "console.hpp"
#include "decimal.hpp"
#include "menu_sector.hpp"
#include "platform.hpp"

namespace korvane {
namespace {

bool is_partition_digit(char c) { return c >= '1' && c <= '4'; }
bool is_partition(unsigned p) { return p >= 1 && p <= PARTITION_COUNT; }

// What taking the current option did, told to the platform.
void tell(const run_state& state, const char* rest, option_form form, option_effect effect, const char* end,
          unsigned value = 0) {
  const char* arg = state.arg != nullptr ? state.arg : rest;
  platform_option_done({arg, form, effect, static_cast<std::size_t>(end - arg), value});
}

void default_to_first(run_state& state) {
  if (state.pending_default == 0) state.pending_default = '1';
}

// Listing an empty or an extended partition is allowed, but worth a word:
// each warning once per run, whichever option sets it off.
void warn_listed_type(run_state& state, const std::uint8_t* sector, unsigned partition) {
  std::uint8_t type = sector[entry_offset(partition - 1) + ENTRY_SAVED_TYPE];
  if (!state.warned_empty && type == TYPE_EMPTY) {
    say(message_kind::warning, STDOUT_STREAM, "WARNING: You have selected to list an empty partition!\n");
    state.warned_empty = true;
  } else if (!state.warned_extended && type == TYPE_EXTENDED) {
    say(message_kind::warning, STDOUT_STREAM,
        "WARNING: You have selected to list an extended partition!\n"
        "         Extended partitions are generally not bootable.\n");
    state.warned_extended = true;
  }
}

// Marks the partition shown: in the first free word, or in its own word if
// it is already listed. A full list of other partitions stays as it is.
void show_in_order(std::uint8_t* sector, unsigned partition) {
  const std::uint16_t shown = order_word(partition, true);
  for (std::size_t i = 0; i < BOOT_ORDER_USED; ++i) {
    std::uint16_t word = get_order_word(sector, i);
    if (order_ends_list(word) || same_partition(word, shown)) {
      set_order_word(sector, i, shown);
      return;
    }
  }
}

// Shown words to the front in their order, the others to the back from the
// end, so the menu lists the shown entries without a gap.
void sort_shown_first(std::uint8_t* sector) {
  std::uint16_t sorted[BOOT_ORDER_USED];
  std::size_t front = 0;
  std::size_t back = BOOT_ORDER_USED;
  for (std::size_t i = 0; i < BOOT_ORDER_USED; ++i) {
    std::uint16_t word = get_order_word(sector, i);
    if (order_shown(word)) {
      sorted[front++] = word;
    } else {
      sorted[--back] = word;
    }
  }
  for (std::size_t i = 0; i < BOOT_ORDER_USED; ++i) set_order_word(sector, i, sorted[i]);
}

std::uint8_t to_bcd(int value) { return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10)); }

// The truncated product must fit a signed 64-bit integer (NaN never does);
// -2^63 itself does, and the next double above the range is 2^63.
bool fits_int64(double value) {
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

}  // namespace

void tell_read(const run_state& state, const char* rest, option_form form, const char* end) {
  tell(state, rest, form, *end == '\0' ? option_effect::taken : option_effect::cut, end);
}

void set_entry(run_state& state, std::uint8_t* sector, unsigned partition, const char* rest) {
  if (rest[0] == ':') {
    set_entry_name(state, sector, partition, rest);
  } else if (rest[0] == '-') {
    set_hide_mask(state, sector, partition, rest);
  } else {
    tell(state, rest, option_form::entry, option_effect::ignored, rest);
  }
}

void set_entry_name(run_state& state, std::uint8_t* sector, unsigned partition, const char* rest) {
  if (!is_partition(partition) || rest[0] != ':') return;
  std::uint8_t* name = sector + entry_offset(partition - 1) + ENTRY_NAME;
  for (std::size_t i = 0; i < ENTRY_NAME_SIZE; ++i) name[i] = 0;
  const char* text = rest + 1;
  std::size_t length = 0;
  for (; length < NAME_MAX_CHARS && text[length] != '\0'; ++length) {
    name[length] = static_cast<std::uint8_t>(text[length]);
  }
  name[length] = '\r';
  name[length + 1] = '\n';
  tell_read(state, rest, option_form::name, text + length);

  show_in_order(sector, partition);
  warn_listed_type(state, sector, partition);
  sort_shown_first(sector);
  default_to_first(state);
  ++state.change_count;
}

void set_hide_mask(run_state& state, std::uint8_t* sector, unsigned partition, const char* rest) {
  if (!is_partition(partition) || rest[0] != '-') return;
  ++state.change_count;
  std::uint8_t mask = 0;
  const char* p = rest + 1;
  for (; is_partition_digit(*p); ++p) {
    unsigned hidden = static_cast<unsigned>(*p - '0');
    // Allowed (the bit is set all the same), but the entry would hide
    // itself at boot.
    if (hidden == partition) {
      say(message_kind::warning, STDOUT_STREAM, "WARNING: You have selected to hide the partition itself!\n");
    }
    mask = static_cast<std::uint8_t>(mask | (1u << (hidden - 1)));
  }
  sector[entry_offset(partition - 1) + ENTRY_HIDE_MASK] = mask;
  tell_read(state, rest, option_form::hide_set, p);
}

void set_boot_order(run_state& state, std::uint8_t* sector, const char* rest) {
  if (rest[0] != ':') {
    tell(state, rest, option_form::order, option_effect::ignored, rest);
    return;
  }
  ++state.change_count;
  bool placed[PARTITION_COUNT] = {};
  std::size_t filled = 0;
  unsigned repeated = 0;  // the first partition listed again
  const char* p = rest + 1;
  for (; filled < BOOT_ORDER_USED && is_partition_digit(*p); ++p) {
    unsigned partition = static_cast<unsigned>(*p - '0');
    if (placed[partition - 1] && repeated == 0) repeated = partition;
    warn_listed_type(state, sector, partition);
    set_order_word(sector, filled++, order_word(partition, true));
    placed[partition - 1] = true;
  }
  // The rest of the list: the partitions not named, lowest first, not shown.
  // Fewer slots are left than partitions not placed, so this never runs dry.
  for (unsigned partition = 1; filled < BOOT_ORDER_USED && partition <= PARTITION_COUNT; ++partition) {
    if (placed[partition - 1]) continue;
    set_order_word(sector, filled++, order_word(partition, false));
    placed[partition - 1] = true;
  }
  default_to_first(state);
  tell_read(state, rest, option_form::order, p);
  if (repeated != 0) tell(state, rest, option_form::order, option_effect::repeated, p, repeated);
}

void set_default(run_state& state, std::uint8_t*, const char* rest) {
  const bool none = rest[0] == '-';
  if (!none && !(rest[0] == ':' && is_partition_digit(rest[1]))) {
    tell(state, rest, option_form::menu_default, option_effect::ignored, rest);
    return;
  }
  state.pending_default = none ? '\0' : rest[1];
  state.default_given = state.pending_default;
  ++state.change_count;
  const char* end = rest + (none ? 1 : 2);
  tell_read(state, rest, option_form::menu_default, end);
  // Kept for the end of the run, when the default is settled.
  const char* arg = state.arg != nullptr ? state.arg : rest;
  state.last_default = {arg, option_form::menu_default, option_effect::taken, static_cast<std::size_t>(end - arg),
                        0};
}

void set_timeout(run_state& state, std::uint8_t* sector, const char* rest) {
  if (rest[0] != ':') {
    tell(state, rest, option_form::timeout, option_effect::ignored, rest);
    return;
  }
  ++state.change_count;
  const char* end = nullptr;
  double seconds = decimal_to_double(rest + 1, &end);
  double ticks = seconds * TICKS_PER_SECOND;
  if (!fits_int64(ticks)) {
    say(message_kind::failure, STDERR_STREAM, "Floating point error: Domain.");
    state.stop_code = EXIT_FLOATING_POINT;
    return;
  }
  // Past 65535 ticks the count wraps; the usage text asks for under 3600 s.
  const auto stored = static_cast<std::uint16_t>(static_cast<std::int64_t>(ticks));
  set_le16(sector + TIMEOUT_TICKS, stored);
  if (end == rest + 1) {
    tell(state, rest, option_form::timeout, option_effect::no_number, end);
  } else if (*end != '\0') {
    tell(state, rest, option_form::timeout, option_effect::cut, end);
  } else if (ticks != 0 && !(ticks >= 1 && ticks < 65536)) {
    // Less than a tick, or past the count: not what was asked for.
    tell(state, rest, option_form::timeout, option_effect::stored_as, end, stored);
  } else {
    tell(state, rest, option_form::timeout, option_effect::taken, end);
  }
}

void set_y2k(run_state& state, std::uint8_t* sector, const char* rest) {
  ++state.change_count;
  if (rest[0] == '-') {
    sector[Y2K_YEAR] = Y2K_OFF;
    tell_read(state, rest, option_form::y2k_off, rest + 1);
    return;
  }
  int year = 0;
  int month = 0;
  // The fix only tracks 2000-2099; an unreadable clock, or one reporting a
  // month that does not exist, starts from January 2000.
  if (!platform_local_date(&year, &month) || month < 1 || month > 12) {
    year = 2000;
    month = 1;
  } else if (year < 2000 || year > 2099) {
    year = 2000;
  }
  const char* end = rest;
  if (rest[0] == ':') {
    bool fits = false;
    int given = decimal_to_int16(rest + 1, &fits, &end);
    // A year beyond the 16-bit range is out of range too, never wrapped
    // into 2000-2099.
    if (!fits || given < 2000 || given > 2099) {
      tell(state, rest, option_form::y2k_year, option_effect::out_of_range, end);
      return;
    }
    year = given;
  }
  sector[Y2K_YEAR] = to_bcd(year - 2000);
  sector[Y2K_MONTH] = to_bcd(month);
  tell_read(state, rest, rest[0] == ':' ? option_form::y2k_year : option_form::y2k_clock, end);
  if (state.lba_edition) {
    say(message_kind::warning, STDERR_STREAM,
        "Warning: the LBA edition of the boot program has no Y2K fix: the year is stored, "
        "but the clock is left alone at boot.\n");
  }
}

}  // namespace korvane
