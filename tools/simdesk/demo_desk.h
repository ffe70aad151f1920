// The demo's desktop (tools/simdesk/scenarios/demo.json: the messenger's "Bond Desk" chat room,
// Notepad and the workbook BondDesk.xlsx) and a profile that fits it, for the tests and
// benchmarks that run the watcher against that desk in this process.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"

namespace orvane::simdesk {

// The steps of the scenario file `file` (its "steps"), for one "batch" call.
inline base::Json scenario_steps(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return base::parse_json(text.str()).at("steps");
}

// A profile that confirms the demo desk's bids on "25-10" (a P&L of 0 or more) into Notepad.
inline base::Json demo_desk_profile() {
  return base::Json{{"profile_name", "Desk A"},
                    {"profile_version", 3},
                    {"instrument", "25-10"},
                    {"looking_for", "BID"},
                    {"threshold", 0},
                    {"excel_workbook", "C:\\Users\\trader\\Documents\\BondDesk.xlsx"},
                    {"excel_sheet", "Pricing"},
                    {"yield_input_cell", "C7"},
                    {"pnl_cell", "F7"},
                    {"mode", 2},
                    {"velmo_chat_title", "Bond Desk"}};
}

}  // namespace orvane::simdesk
