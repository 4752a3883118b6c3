// SPDX-License-Identifier: MIT
// The "preview" object of a --json document: what the boot program showed
// and would do, from the preview's result. Built only with the machine.
#pragma once

#include "json_sector.hpp"
#include "preview.hpp"

namespace korvane {

// "screen" (25 rows), "outcome", "partition", "sector0_written" (512 bytes
// as hex) and "rtc_written" ("YYYY-MM-DD"), null where the run gave none;
// the write-back by field; the boot sector read, the hand-over at the
// jump, and the LBAs written besides sector 0.
json_document preview_json(const pc::preview_result& result);

}  // namespace korvane
