// SPDX-License-Identifier: MIT
#include "json_report.hpp"

#include <algorithm>

#include "layout_report.hpp"
#include "menu_sector.hpp"
#include "pc_font.hpp"
#include "sector_access.hpp"
#include "sector_edits.hpp"

namespace korvane {
namespace {

// The bytes of a row's name that the boot screen shows: the stored text
// less the CR LF that ends its line there.
std::size_t shown_name_length(const layout_row& row) {
  std::size_t n = row.name_length;
  // Without the length test, `n - 2` would wrap round on a name of 0 or 1 bytes. "DOS" CR LF, 5
  // bytes, gives 3; a CR or LF that stands alone is kept and counted.
  if (n >= 2 && row.name[n - 2] == '\r' && row.name[n - 1] == '\n') n -= 2;
  return n;
}

std::string screen_text(const std::uint8_t* bytes, std::size_t length) {
  std::string text;
  char utf8[3];
  // `pc_font_utf8` fills the buffer and returns how many bytes it used before `append` copies
  // them, so no terminator is needed and a zero byte does not end the text.
  for (std::size_t i = 0; i < length; ++i) text.append(utf8, pc_font_utf8(bytes[i], utf8));
  return text;
}

json_document partition_json(std::size_t index, const layout_row& row) {
  json_document hides = json_document::array();
  for (unsigned bit = 0; bit < 8; ++bit) {
    // Bit 0 stands for partition 1, matching the one-based "number" below: a mask of 0x05 gives
    // [1, 3].
    if ((row.hide_mask >> bit) & 1u) hides.push_back(bit + 1);
  }
  // Both stay null for a row without a name, which a script can tell from a name that is empty.
  // When set, they cover the same bytes, once as characters and once as stored.
  json_document name = nullptr, name_hex = nullptr;
  if (row.named) {
    std::size_t n = shown_name_length(row);
    name = screen_text(row.name, n);
    name_hex = hex_text(row.name, n);
  }
  return {
      {"number", index + 1},
      {"type", row.saved_type},
      {"type_name", partition_type_name(row.saved_type)},
      {"boot_drive", row.boot_drive},
      {"default", row.marked},
      {"size_mib", row.size_mib},
      {"hides", hides},
      {"name", name},
      {"name_hex", name_hex},
  };
}

const char* edition_name(const std::uint8_t* sector) {
  if (!is_menu_sector(sector)) return "none";
  return installed_edition(sector) == menu_edition::lba ? "lba" : "classic";
}

}  // namespace

json_document layout_json(const std::uint8_t* sector) {
  // What the report of this disk shows: a foreign record taken into the
  // template, as a run reads it.
  std::uint8_t merged[SECTOR_SIZE];
  // The merge works on a local copy, so the shared template stays unchanged from one call to the
  // next.
  std::copy(menu_template_image, menu_template_image + SECTOR_SIZE, merged);
  merge_disk_sector(sector, FIRST_HARD_DISK, merged);
  const layout_facts facts = read_layout(merged);

  json_document partitions = json_document::array();
  for (std::size_t i = 0; i < PARTITION_COUNT; ++i) partitions.push_back(partition_json(i, facts.rows[i]));
  json_document order = json_document::array();
  for (std::size_t i = 0; i < facts.order_count; ++i) order.push_back(facts.order[i]);
  json_document y2k = nullptr;
  if (facts.y2k) y2k = {{"year", facts.y2k_year}, {"month", facts.y2k_month}};
  // The edition is asked of `sector` itself: `merged` began as the menu template and so cannot
  // tell whether the disk holds the menu.
  return {
      {"partitions", partitions},
      {"order", order},
      {"timeout_ticks", facts.timeout_ticks},
      {"y2k", y2k},
      {"edition", edition_name(sector)},
  };
}

std::string one_line(const std::string& text) {
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::size_t from = text.find_first_not_of(' ', start);
    // An empty or all-space line leaves `from` at its line end, or at npos where the text runs
    // out, and adds neither text nor a joining space. "Bad disk\n  in use\n" becomes "Bad disk in
    // use".
    if (from < end) {
      if (!line.empty()) line += ' ';
      line.append(text, from, end - from);
    }
    // For a last line without a line end this goes one past the size, which ends the loop.
    start = end + 1;
  }
  return line;
}

json_document run_json(const run_report& run) {
  json_document document = json_document::object();
  // An unread sector leaves the "layout" key out altogether, while "backup" is always there and
  // null when there is none.
  if (run.sector != nullptr) document["layout"] = layout_json(run.sector);
  document["dry_run"] = run.dry_run;
  document["written"] = run.written;
  document["backup"] = run.backup.empty() ? json_document(nullptr) : json_document(run.backup);
  // A path holds bytes, not characters: where they are not UTF-8 the
  // string above has U+FFFD in their place, and only this names the file.
  document["backup_hex"] = run.backup.empty()
                               ? json_document(nullptr)
                               : json_document(hex_text(reinterpret_cast<const std::uint8_t*>(run.backup.data()),
                                                        run.backup.size()));
  // A comparison needs both sectors; with either one null the key still holds a list, an empty
  // one.
  document["changes"] = run.before != nullptr && run.after != nullptr ? changes_json(run.before, run.after)
                                                                     : json_document::array();
  document["warnings"] = run.warnings;
  if (run.exit_code != 0) {
    document["error"] = run.error;
    document["exit_code"] = run.exit_code;
  }
  return document;
}

std::string json_text(const json_document& document) {
  return document.dump(2, ' ', false, json_document::error_handler_t::replace) + "\n";
}

}  // namespace korvane
