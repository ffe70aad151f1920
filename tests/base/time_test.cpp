/*
 * Checks local timestamps with their zone offset and the form of random UUIDs. The timestamp tests
 * switch the zone of the whole process through TZ, so each sets the zone it needs before
 * formatting and none restores the former one.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

namespace orvane::base {
namespace {

using std::chrono::system_clock;

void set_zone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

system_clock::time_point at_utc(std::time_t seconds, int millis = 0) {
  return system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

TEST(LocalTimestamp, ShowsTheZoneOffset) {
  // 2026-01-15T00:30:05Z (winter) and 2026-07-15T00:30:05Z (summer), with a fraction.
  const std::time_t winter = 1768437005, summer = 1784075405;
  struct Case {
    const char* tz;
    std::time_t t;
    const char* text;
  };
  const Case cases[] = {
      {"UTC", winter, "2026-01-15T00:30:05+00:00"},
      {"Asia/Seoul", winter, "2026-01-15T09:30:05+09:00"},
      {"America/St_Johns", winter, "2026-01-14T21:00:05-03:30"},
      {"America/St_Johns", summer, "2026-07-14T22:00:05-02:30"},
      {"Asia/Kolkata", summer, "2026-07-15T06:00:05+05:30"},
      {"Europe/London", summer, "2026-07-15T01:30:05+01:00"},
  };
  for (const auto& c : cases) {
    set_zone(c.tz);
    // The 999 milliseconds would show as second 06 if the time were rounded.
    EXPECT_EQ(format_local_timestamp(at_utc(c.t, 999)), c.text) << c.tz;
  }
  // The instant below is half a second before 1970. Cutting toward zero would give
  // 1970-01-01T00:00:00, so the time has to be rounded down.
  set_zone("UTC");
  // The fraction is dropped, never rounded, also before 1970.
  EXPECT_EQ(format_local_timestamp(at_utc(-1, 500)), "1969-12-31T23:59:59+00:00");
}

TEST(LocalTimestamp, NowHasTheFormAndNoFraction) {
  set_zone("Asia/Seoul");
  const std::string now = local_timestamp_now();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+09:00)"))) << now;
}

TEST(RandomUuid, IsVersionFourInCanonicalForm) {
  // The third group must begin with the version digit 4, and the fourth with 8, 9, a or b, which
  // marks the variant.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random_uuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 200 means that all ids differ.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace orvane::base
