// The machine calibration: this computer's identifier and the send window's input point, kept in
// machine.json.
//
// The click point is two fractions of the send-target window (width from the left edge, height
// from the top), each within 0 to 1. Like the profile, the record holds values as given
// (base::Json): a file may hold the text "0.25" as a ratio; the profile adapter converts.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/json.h"

namespace orvane::app::state {

class MachineError : public base::ValueError {
 public:
  using base::ValueError::ValueError;
};

struct MachineCalibration {
  base::Json machine_id = "";
  base::Json send_input_x = 0.5;
  base::Json send_input_y = 0.9;

  // machine_id must be a non-blank text ("Machine_id is required"); each ratio, read as a
  // number, must lie within 0.0 to 1.0 ("send_input_x must be between 0 and 1"). A ratio that
  // does not read as a number fails with the reading's own error. Changes nothing.
  void validate() const;
  // The three fields in field order, values as held (a copy).
  base::Json to_dict() const;
  // Keeps the three known members, defaults the rest; no validation. base::TypeError for a
  // non-object.
  static MachineCalibration from_dict(const base::Json& data);

  bool operator==(const MachineCalibration&) const = default;
};

// Loads machine.json (default machine_path()) and validates it. When no file exists, creates a
// calibration with a new random identifier and the default ratios, validates and writes it. A
// file that exists but cannot be read, parsed or validated fails every call and is never
// replaced. An existing file is never rewritten by a load.
MachineCalibration load_or_create_machine(
    const std::optional<std::filesystem::path>& path = std::nullopt);

// Validates, then replaces the file atomically with the values as held.
void save_machine(const MachineCalibration& machine,
                  const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace orvane::app::state
