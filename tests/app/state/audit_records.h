// Every record of the audit log in the data folder, in file order.
#pragma once

#include <vector>

#include "app/state/audit.h"
#include "base/json.h"

namespace orvane::testing {

inline std::vector<base::Json> audit_records() {
  std::vector<base::Json> records;
  app::state::AuditReader reader = app::state::iter_audit();
  while (auto record = reader.next()) records.push_back(*record);
  return records;
}

}  // namespace orvane::testing
