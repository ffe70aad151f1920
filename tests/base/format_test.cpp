/*
 * Compares the text forms of numbers, strings and JSON values with expected results, taken from
 * golden tables or written out here. The forms follow Python's repr(): shortest digits for
 * doubles, a quote character chosen by content for strings, and None, True and False for the JSON
 * constants.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/golden_tables.h"

namespace orvane::base {
namespace {

// Every line of the golden table: a double's bit pattern and the form Python's repr() gives.
TEST(FormatDouble, MatchesGoldenTable) {
  const auto forms = testing::double_forms();
  // An empty table would let the loop pass without a single check.
  ASSERT_FALSE(forms.empty());
  for (const auto& [x, text] : forms) {
    EXPECT_EQ(format_double(x), text) << std::bit_cast<std::uint64_t>(x);
  }
}

TEST(FormatDouble, LayoutSwitchesAtTheDocumentedBounds) {
  struct Case {
    double x;
    const char* text;
  };
  // Plain digits serve from 0.0001 up to just below 1e16, and 9999999999999998.0 is the last
  // double before that bound. Outside it an exponent of at least two digits appears, as in 9e-05.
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
  // The smallest value has no positive counterpart in 64 bits, so code that negates first and then
  // prints digits would overflow here.
  EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(QuoteText, MatchesGoldenTable) {
  // Both quote kinds, escapes, controls, separators, format and private-use characters,
  // unassigned code points, Hangul and an emoji; the second form escapes all non-ASCII.
  for (const auto& c : testing::text_tables()["quote"]) {
    // Each row holds the raw text, its quote_text form and its ascii_quote_text form.
    const auto text = c[0].get<std::string>();
    EXPECT_EQ(quote_text(text), c[1].get<std::string>()) << c[1];
    EXPECT_EQ(ascii_quote_text(text), c[2].get<std::string>()) << c[2];
  }
}

TEST(QuoteText, EscapesBytesThatAreNotUtf8) {
  // Bytes that form no valid UTF-8 are escaped one by one; 0xc3 opens a two-byte sequence that
  // never continues.
  EXPECT_EQ(quote_text("a\xff\xc3"), "'a\\xff\\xc3'");
  EXPECT_EQ(quote_text(std::string("\0", 1)), "'\\x00'");
}

TEST(QuoteList, MatchesGoldenTable) {
  for (const auto& c : testing::text_tables()["quote_list"]) {
    EXPECT_EQ(quote_list(c[0].get<std::vector<std::string>>()), c[1].get<std::string>());
  }
}

TEST(QuoteValue, WritesEveryKindOfValue) {
  struct Case {
    Json value;
    const char* text;
  };
  // 18446744073709551615 is 2^64 - 1 and would print as -1 if read as signed. Object members keep
  // their insertion order, so "b" stays ahead of "a".
  const Case cases[] = {
      {Json(nullptr), "None"},
      {Json(true), "True"},
      {Json(false), "False"},
      {Json(-7), "-7"},
      {Json(18446744073709551615ULL), "18446744073709551615"},
      {Json(100.0), "100.0"},
      {Json(1e16), "1e+16"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {Json("it's"), "\"it's\""},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json::array({1, "a", nullptr, Json::array({2.5})}), "[1, 'a', None, [2.5]]"},
      {Json::parse(R"({"b": 1, "a": [true], "c": {"d": "x\ty"}})"),
       "{'b': 1, 'a': [True], 'c': {'d': 'x\\ty'}}"},
      {Json::binary({0x41, 0x00, 0xff}), "b'A\\x00\\xff'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_value(c.value), c.text) << c.value.dump();
}

}  // namespace
}  // namespace orvane::base
