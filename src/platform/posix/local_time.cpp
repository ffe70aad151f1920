/*
 * Converts a time to local calendar fields; on false the UTC offset is left untouched.
 */
#include "platform/local_time.h"

namespace orvane::platform {

bool local_time(std::time_t when, LocalTime* out) {
  if (localtime_r(&when, &out->fields) == nullptr) return false;
  out->utc_offset_seconds = out->fields.tm_gmtoff;
  return true;
}

}  // namespace orvane::platform
