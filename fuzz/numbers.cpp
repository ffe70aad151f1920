// Readings of integers and numbers over arbitrary text, and the shortest double form: every
// double's form reads back as that same double, every integer's as that integer.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/read.h"
#include "fuzz_input.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto as_int = base::parse_int_text(text);
  const auto as_number = base::parse_number_text(text);
  if (as_int) {
    fuzz::require(base::parse_int_text(base::format_int(*as_int)) == as_int, "integer form");
    fuzz::require(as_number.has_value(), "an integer text is a number text");
  }
  try {
    const std::int64_t n = base::read_int(base::Json(std::string(text)));
    fuzz::require(as_int == n, "read_int agrees with the text reading");
  } catch (const base::ValueError&) {
    fuzz::require(!as_int, "read_int refuses only what the text reading refuses");
  }
  try {
    base::read_number(base::Json(std::string(text)));
  } catch (const base::ValueError&) {
  }

  if (size >= 8) {
    double x;
    std::memcpy(&x, data, sizeof x);
    const std::string form = base::format_double(x);
    const auto back = base::parse_number_text(form);
    fuzz::require(back.has_value(), "the shortest form reads");
    fuzz::require(std::isnan(x) ? std::isnan(*back) : std::memcmp(&x, &*back, sizeof x) == 0,
                  "the shortest form reads back as the same double");
    // A double read as an integer truncates toward zero, or fails when not finite or too big.
    try {
      const std::int64_t n = base::read_int(base::Json(x));
      fuzz::require(std::isfinite(x) && std::fabs(static_cast<double>(n) - std::trunc(x)) <= 1.0,
                    "truncation toward zero");
    } catch (const base::ValueError&) {
      fuzz::require(!std::isfinite(x) || std::fabs(x) >= 9.2e18, "only non-finite or huge fail");
    }
  }
  return 0;
}
