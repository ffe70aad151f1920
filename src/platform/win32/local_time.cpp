#include "platform/local_time.h"

namespace orvane::platform {

bool local_time(std::time_t when, LocalTime* out) {
  if (localtime_s(&out->fields, &when) != 0) return false;
  // The offset is the local calendar time read back as if it were UTC, less the moment.
  std::tm copy = out->fields;
  const std::time_t as_utc = _mkgmtime(&copy);
  if (as_utc == static_cast<std::time_t>(-1)) return false;
  out->utc_offset_seconds = static_cast<long>(as_utc - when);
  return true;
}

}  // namespace orvane::platform
