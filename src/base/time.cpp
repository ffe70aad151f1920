/*
 * Turns a clock time into local date and time text with its UTC offset, and builds UUID text from
 * 16 random bytes. The calendar fields and the offset come from the same platform::local_time
 * call, so they belong to the same instant; a time that call refuses ends in a ValueError.
 */
#include "base/time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/bytes.h"
#include "base/crypto.h"
#include "base/error.h"
#include "platform/local_time.h"

namespace orvane::base {

std::string format_local_timestamp(std::chrono::system_clock::time_point t) {
  // Whole seconds toward the past, so 09:30:05.9 stays 09:30:05 also before 1970.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const std::time_t when = static_cast<std::time_t>(seconds);
  platform::LocalTime local_time;
  if (!platform::local_time(when, &local_time)) {
    throw ValueError("timestamp out of range for platform localtime() function");
  }
  const std::tm& local = local_time.fields;
  const long offset_minutes = local_time.utc_offset_seconds / 60;
  // The sign is taken before labs so that hours and minutes print unsigned: -12600 seconds is -210
  // minutes and gives "-03:30".
  const char sign = offset_minutes < 0 ? '-' : '+';
  const long magnitude = std::labs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, sign, magnitude / 60, magnitude % 60);
  return text;
}

std::string local_timestamp_now() {
  return format_local_timestamp(std::chrono::system_clock::now());
}

std::string random_uuid() {
  Bytes b = random_bytes(16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  // Two hex digits per byte put the version digit of byte 6 at index 12, the start of the third
  // group.
  const std::string hex = to_hex(b);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

}  // namespace orvane::base
