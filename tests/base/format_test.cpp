#include "base/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace orvane::base {
namespace {

// Every line of the golden table: a double's bit pattern and the form Python's repr() gives.
TEST(FormatDouble, MatchesGoldenTable) {
  std::ifstream in(ORVANE_TEST_DATA_DIR "/format_double.txt");
  ASSERT_TRUE(in) << "missing format_double.txt";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string hex, expected;
    fields >> hex >> expected;
    const double x = std::bit_cast<double>(std::stoull(hex, nullptr, 16));
    EXPECT_EQ(format_double(x), expected) << "bits " << hex;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(FormatDouble, LayoutSwitchesAtTheDocumentedBounds) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.0001, "0.0001"},
      {0.00009, "9e-05"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {-0.0, "-0.0"},
      {-1500.0, "-1500.0"},
      {3.93, "3.93"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {1e100, "1e+100"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.x), c.text);
}

TEST(FormatInt, PlainDecimal) {
  EXPECT_EQ(format_int(0), "0");
  EXPECT_EQ(format_int(-42), "-42");
  EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

}  // namespace
}  // namespace orvane::base
