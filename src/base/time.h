// Local time stamps and random identifiers.
#pragma once

#include <chrono>
#include <string>

namespace orvane::base {

// Local wall-clock time to the whole second (fraction dropped) with the UTC offset:
// "2026-03-15T09:30:05+09:00"; a zero offset is "+00:00".
std::string format_local_timestamp(std::chrono::system_clock::time_point t);
std::string local_timestamp_now();

// A random (version 4) UUID in its 36-character lower-case text form.
std::string random_uuid();

}  // namespace orvane::base
