// SPDX-License-Identifier: MIT
#include "json_preview.hpp"

namespace korvane {

json_document preview_json(const pc::preview_result& result) {
  json_document document = {
      {"screen", result.screen},
      {"cursor", {{"row", result.cursor_row}, {"column", result.cursor_column}}},
      {"outcome", pc::outcome_name(result.result)},
      {"partition", nullptr},
      {"sector0_written", nullptr},
      // Present when nothing would be written too, so that a script reads
      // one list either way.
      {"sector0_changes", json_document::array()},
      {"rtc_written", nullptr},
  };
  if (result.partition) document["partition"] = *result.partition;
  if (result.sector0_written) {
    document["sector0_written"] = hex_text(result.sector0_written->data(), result.sector0_written->size());
    // The write-back by field, as a dry run names what it would change.
    document["sector0_changes"] = changes_json(result.sector0.data(), result.sector0_written->data());
  }
  if (result.rtc_written) {
    char date[11];
    pc::format_rtc_date(*result.rtc_written, date);
    document["rtc_written"] = date;
  }
  if (result.read_boot_sector) {
    document["boot_sector"] = {{"lba", result.start_sector},
                               {"type", result.partition_type},
                               {"signature", result.signature}};
  }
  if (result.jumped) document["handover"] = {{"dl", result.dl}, {"ds", result.ds}, {"si", result.si}};
  if (!result.other_writes.empty()) document["other_writes"] = result.other_writes;
  if (result.result == pc::outcome::unsupported) document["service"] = result.unsupported_service;
  if (result.result == pc::outcome::limit) document["limit_reason"] = result.limit_reason;
  // Every stage of the boot: the BIOS's entry to sector 0, then each jump
  // into a boot sector it loaded.
  json_document chain = json_document::array();
  for (const auto& stage : result.chain) {
    json_document one = {{"lba", stage.lba}, {"partition", nullptr}, {"dl", stage.dl}, {"ds", stage.ds},
                         {"si", stage.si}};
    if (stage.partition) one["partition"] = *stage.partition;
    chain.push_back(one);
  }
  document["chain"] = chain;
  if (result.result == pc::outcome::left_bios) {
    document["left_bios"] = {{"where", result.left_where}, {"mode", result.left_mode}, {"why", result.left_reason}};
  }
  return document;
}

}  // namespace korvane
