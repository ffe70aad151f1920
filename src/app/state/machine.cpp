#include "app/state/machine.h"

#include <cmath>
#include <string>
#include <system_error>

#include "app/state/field_values.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "base/read.h"
#include "base/text.h"
#include "base/time.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

void check_ratio(const char* field, const base::Json& value) {
  const double ratio = base::read_number(value);
  if (!(ratio >= 0.0 && ratio <= 1.0)) {  // NaN fails too
    throw MachineError(std::string(field) + " must be between 0 and 1");
  }
}

}  // namespace

void MachineCalibration::validate() const {
  // A non-text identifier is reported like a missing one: the caller handles MachineError.
  auto id = text_or_empty(machine_id);
  if (!id || base::strip(*id).empty()) throw MachineError("Machine_id is required");
  check_ratio("send_input_x", send_input_x);
  check_ratio("send_input_y", send_input_y);
}

base::Json MachineCalibration::to_dict() const {
  base::Json out = base::Json::object();
  out["machine_id"] = machine_id;
  out["send_input_x"] = send_input_x;
  out["send_input_y"] = send_input_y;
  return out;
}

MachineCalibration MachineCalibration::from_dict(const base::Json& data) {
  if (!data.is_object()) {
    throw base::TypeError("expected a mapping of field names to values, got " +
                          std::string(data.type_name()));
  }
  MachineCalibration machine;
  if (auto it = data.find("machine_id"); it != data.end()) machine.machine_id = *it;
  if (auto it = data.find("send_input_x"); it != data.end()) machine.send_input_x = *it;
  if (auto it = data.find("send_input_y"); it != data.end()) machine.send_input_y = *it;
  return machine;
}

MachineCalibration load_or_create_machine(const std::optional<fs::path>& path) {
  const fs::path target = path ? *path : machine_path();
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  // A file that cannot even be looked at must not be taken for a missing one and replaced.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw base::OSError::from_errno(ec.value(), target.string());
  }
  if (fs::is_regular_file(status)) {
    const base::Json data = read_json_file(target);
    // Any JSON value other than an object reads as an empty record, which fails validation.
    MachineCalibration machine =
        MachineCalibration::from_dict(data.is_object() ? data : base::Json::object());
    machine.validate();
    return machine;
  }
  MachineCalibration machine{.machine_id = base::random_uuid()};
  machine.validate();
  atomic_write_json(target, machine.to_dict());
  return machine;
}

void save_machine(const MachineCalibration& machine, const std::optional<fs::path>& path) {
  machine.validate();
  atomic_write_json(path ? *path : machine_path(), machine.to_dict());
}

}  // namespace orvane::app::state
