// The major Unicode version that added a code point, from the build machine's ICU (the tables
// are generated with the product's own Unicode tables; see CMakeLists.txt).
#pragma once

#include <algorithm>
#include <cstddef>

namespace orvane::testing {

struct UnicodeAgeRun {
  char32_t first;
  int major;  // 0: unassigned
};
extern const UnicodeAgeRun UNICODE_AGE_RUNS[];
extern const std::size_t UNICODE_AGE_RUNS_COUNT;

inline int unicode_age_major(char32_t c) {
  const UnicodeAgeRun* end = UNICODE_AGE_RUNS + UNICODE_AGE_RUNS_COUNT;
  const UnicodeAgeRun* run =
      std::upper_bound(UNICODE_AGE_RUNS, end, c,
                       [](char32_t value, const UnicodeAgeRun& r) { return value < r.first; });
  return run == UNICODE_AGE_RUNS ? 0 : (run - 1)->major;
}

}  // namespace orvane::testing
