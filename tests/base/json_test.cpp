/*
 * Parses JSON text and writes values back in several layouts, comparing both directions with table
 * files and with cases written out here. Many parse checks write the parsed value again with
 * AUDIT_LAYOUT and compare text, so a change in the writer can make them fail as well. Refusals
 * differ by type: JsonDecodeError for bad syntax, UnicodeError for bytes that are not UTF-8 and
 * TypeError for a value JSON cannot express. The last test adds a tap, which handles one named
 * member apart from the rest in either direction.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "support/table.h"

namespace orvane::base {
namespace {

using ::orvane::testing::from_hex;
using ::orvane::testing::read_table;

// Each value of the golden table, read from its pure-ASCII form, written in every layout.
TEST(JsonDump, MatchesGoldenTable) {
  // The columns are the pure-ASCII JSON text, then the state file, audit, canonical and request
  // outputs as hex.
  const auto rows = read_table("json_dump.txt");
  ASSERT_GT(rows.size(), 10u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u);
    SCOPED_TRACE(row[0]);
    const Json value = parse_json(row[0]);
    const std::string state = from_hex(row[1]);
    EXPECT_EQ(dump_state_file(value), state);
    // The state file form is the STATE_LAYOUT text plus two closing bytes, which are cut off here.
    EXPECT_EQ(dump_json(value, STATE_LAYOUT), state.substr(0, state.size() - 2));
    EXPECT_EQ(dump_json(value, AUDIT_LAYOUT), from_hex(row[2]));
    EXPECT_EQ(dump_json(value, CANONICAL_LAYOUT), from_hex(row[3]));
    EXPECT_EQ(dump_json(value, REQUEST_LAYOUT), from_hex(row[4]));
    EXPECT_EQ(dump_json(value, REQUEST_LAYOUT), row[0]);  // the pure-ASCII form reads back
  }
}

TEST(JsonDump, RefusesTextThatIsNotUtf8) {
  EXPECT_THROW(dump_json(Json("ab\xff"), AUDIT_LAYOUT), UnicodeError);
  // Member names are checked like values: 0xc3 opens a sequence that the end of the name cuts
  // short.
  EXPECT_THROW(dump_json(Json{{"k\xc3", 1}}, REQUEST_LAYOUT), UnicodeError);
  EXPECT_THROW(dump_json(Json::binary({1, 2}), AUDIT_LAYOUT), TypeError);
}

TEST(JsonParse, RefusesWhatTheReferenceReaderRefuses) {
  const auto rows = read_table("json_decode_errors.txt");
  ASSERT_GT(rows.size(), 10u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    // A "-" in the first column stands for the empty text; anything else is hex.
    const std::string text = row[0] == "-" ? "" : from_hex(row[0]);
    SCOPED_TRACE("text hex " + row[0]);
    if (row[1] == "unicode") {
      // For these rows only the exception type is checked; the others must match the whole message
      // in the third column.
      EXPECT_THROW(parse_json(text), UnicodeError);  // a decoding error, not a JSON one
      continue;
    }
    try {
      parse_json(text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonDecodeError& e) {
      EXPECT_EQ(std::string(e.what()), row[2]);
    }
  }
}

TEST(JsonParse, NumbersKeepIntegerAndDoubleApart) {
  struct Case {
    std::string text;
    Json::value_t type;
    const char* audit_form;
  };
  using T = Json::value_t;
  // A fraction or an exponent makes a double, even for a whole number such as 1e5. Other numbers
  // become signed, then unsigned from 2^63 on, then double past 2^64 - 1. As an integer, -0 loses
  // its sign. Size is judged on digits and exponent together: 0.001e312 is 1e309 and too large,
  // while 1000000000000000000000e-330 is 1e-309 and still fits.
  const Case cases[] = {
      {"1", T::number_integer, "1"},
      {"-0", T::number_integer, "0"},
      {"1.0", T::number_float, "1.0"},
      {"1e5", T::number_float, "100000.0"},
      {"1E+2", T::number_float, "100.0"},
      {"-0.0", T::number_float, "-0.0"},
      {"2.50", T::number_float, "2.5"},
      {"9223372036854775807", T::number_integer, "9223372036854775807"},
      {"-9223372036854775808", T::number_integer, "-9223372036854775808"},
      {"9223372036854775808", T::number_unsigned, "9223372036854775808"},
      {"18446744073709551615", T::number_unsigned, "18446744073709551615"},
      // Beyond 64 bits: the nearest double.
      {"18446744073709551616", T::number_float, "1.8446744073709552e+19"},
      {"-9223372036854775809", T::number_float, "-9.223372036854776e+18"},
      {"1e400", T::number_float, "Infinity"},
      {"-1e400", T::number_float, "-Infinity"},
      {"1e-400", T::number_float, "0.0"},
      // Out of range with the exponent and the digits pulling apart, and the sign kept.
      {"-1e-400", T::number_float, "-0.0"},
      {"0.001e312", T::number_float, "Infinity"},
      {"123456e-330", T::number_float, "0.0"},
      {"1000000000000000000000e-330", T::number_float, "1e-309"},
      {"0.000001e-320", T::number_float, "0.0"},
      {"5e-324", T::number_float, "5e-324"},
      // 2e308 written out: beyond the largest double without any exponent.
      {"-2" + std::string(308, '0') + ".0", T::number_float, "-Infinity"},
      {"0.1", T::number_float, "0.1"},
      {"NaN", T::number_float, "NaN"},
      {"-Infinity", T::number_float, "-Infinity"},
  };
  for (const auto& c : cases) {
    const Json v = parse_json(c.text);
    EXPECT_EQ(v.type(), c.type) << c.text;
    // Compared as text because NaN is unequal even to itself, while -0.0 and 0.0 compare equal as
    // numbers.
    EXPECT_EQ(dump_json(v, AUDIT_LAYOUT), c.audit_form) << c.text;
  }
  EXPECT_TRUE(std::signbit(parse_json("-0.0").get<double>()));
}

TEST(JsonParse, StringsAndEscapes) {
  struct Case {
    const char* text;
    std::string value;
  };
  const Case cases[] = {
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},              // pair combined
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},              // upper-case hex
      {R"("\ud83d")", "\xef\xbf\xbd"},                        // lone high
      {R"("\ude00\ud83d x")", "\xef\xbf\xbd\xef\xbf\xbd x"},  // low then high
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},  // high then non-surrogate
      {R"("\u00e9\/\"\\\b\f\n\r\t")", "\xc3\xa9/\"\\\b\f\n\r\t"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xe2\x80\xa8\x7f\xed\x95\x9c\"", "\xe2\x80\xa8\x7f\xed\x95\x9c"},  // raw U+2028, DEL
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text).get<std::string>(), c.value) << c.text;
}

TEST(JsonParse, ObjectsKeepOrderAndLastDuplicateWins) {
  const Json v =
      parse_json("{\r\n  \"b\": 1,\r\n  \"a\": [1, {\"x\": null}],\r\n  \"b\": 3\r\n}\r\n");
  // The second "b" overwrites the value but keeps the first one's place, so 3 stands ahead of "a".
  EXPECT_EQ(dump_json(v, AUDIT_LAYOUT), R"({"b": 3, "a": [1, {"x": null}]})");
  EXPECT_EQ(parse_json(" \t[ ] ").size(), 0u);
  EXPECT_TRUE(parse_json("{}").is_object());
}

TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
  // 500 levels must be accepted and 100000 refused with an ordinary error. A reader that recurses
  // without a limit would run out of stack on the latter.
  EXPECT_NO_THROW(parse_json(std::string(500, '[') + std::string(500, ']')));
  EXPECT_THROW(parse_json(std::string(100000, '[')), JsonDecodeError);
  EXPECT_THROW(parse_json(std::string(100000, '{')), JsonDecodeError);
}

TEST(JsonParse, ErrorPositionCountsCharacters) {
  try {
    parse_json("{\"\xea\xb0\x80\xed\x95\x9c\": 1,\n x}");
    FAIL() << "accepted";
  } catch (const JsonDecodeError& e) {
    // Counting from 0, the comma is character 8, the line break 9, the space 10 and x 11. The two
    // Hangul characters take three bytes each, so a count of bytes would give 15.
    EXPECT_EQ(e.position(), 11u);
    EXPECT_STREQ(e.what(),
                 "Expecting property name enclosed in double quotes: line 2 column 2 (char 11)");
  }
}

// The member a tap handles is the one at its depth: written by the tap, and read out to it and
// left out of the value (escapes decoded; a member that is no string read as usual).
TEST(JsonTap, HandlesItsMemberApartAtItsDepthOnly) {
  // Members of the outermost object are at depth 1, so the three "data" members lie at depths 1, 2
  // and 3, and a tap set to 2 handles just the middle one.
  const Json request = {{"data", 1}, {"args", {{"data", nullptr}, {"x", {{"data", 2}}}}}};
  // The callback appends finished JSON text, so it has to supply the quotes itself. Its output
  // takes the place of the member's null.
  JsonTap writing{"data", 2, [](std::string& out) { out += "\"AAAA\""; }, nullptr};
  std::string line = "> ";
  // This form appends to the string it is given, which is why "> " stays in front.
  dump_json(request, AUDIT_LAYOUT, line, &writing);
  EXPECT_EQ(line, R"(> {"data": 1, "args": {"data": "AAAA", "x": {"data": 2}}})");

  // With a repeated member both strings are handed over in order, the empty one included, so the
  // rule that the last duplicate wins does not hold for a tap. A null at the right depth is not
  // handed over and stays in the value.
  struct Case {
    const char* text;
    std::vector<std::string> handed;
    const char* rest;
  } cases[] = {
      {R"({"data": "a", "r": {"ok": true, "data": "QUJD"}})",
       {"QUJD"},
       R"({"data": "a", "r": {"ok": true}})"},
      {R"({"r": {"data": "a\"b\u00e9", "data": ""}})", {"a\"b\xc3\xa9", ""}, R"({"r": {}})"},
      {R"({"r": {"data": null}})", {}, R"({"r": {"data": null}})"},
      {R"({"r": {"x": {"data": "deep"}}})", {}, R"({"r": {"x": {"data": "deep"}}})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> handed;
    // The callback turns each view into a std::string at once, so the check does not depend on how
    // long the viewed characters live.
    JsonTap reading{"data", 2, nullptr,
                    [&handed](std::string_view text) { handed.emplace_back(text); }};
    EXPECT_EQ(dump_json(parse_json(c.text, reading), AUDIT_LAYOUT), c.rest) << c.text;
    EXPECT_EQ(handed, c.handed) << c.text;
  }
}

}  // namespace
}  // namespace orvane::base
