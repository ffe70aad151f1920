// The system's local time zone.
#pragma once

#include <ctime>

namespace orvane::platform {

struct LocalTime {
  std::tm fields{};             // the calendar fields in local time
  long utc_offset_seconds = 0;  // local time minus UTC at that moment
};

// The local time at `when`; false when the moment is outside what the system can convert.
bool local_time(std::time_t when, LocalTime* out);

}  // namespace orvane::platform
