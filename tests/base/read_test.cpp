/*
 * Checks the readers that turn text and JSON values into 64-bit integers and doubles. Each kind of
 * number has a parse function, which gives nullopt for text it refuses, and a read function, which
 * throws for the same text. Most text cases come from golden tables, where a null expected value
 * marks text to be refused and a third entry holds the exact error message. Unsuitable JSON kinds
 * such as null, lists and objects must give a TypeError, while values with no 64-bit integer form
 * give a ValueError.
 */
#include "base/read.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "base/error.h"
#include "base/format.h"
#include "base/golden_tables.h"

namespace orvane::base {
namespace {

using testing::text_tables;

// Error has to be named at the call, while Fn is deduced from the lambda. An exception of another
// type is not caught here and fails the test through GoogleTest. The message is compared as a
// whole, so a changed quote or number form counts as a failure.
template <typename Error, typename Fn>
void expect_failure(Fn&& fn, const std::string& message) {
  try {
    fn();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST(ReadInt, TextsReadAsInGoldenTable) {
  // Signs, white space of every kind around the digits, digits of other scripts; decimal
  // points, exponents, separators and inner spaces refused.
  for (const auto& c : text_tables()["read_int"]) {
    const auto text = c[0].get<std::string>();
    if (c[1].is_null()) {
      EXPECT_EQ(parse_int_text(text), std::nullopt) << text;
      expect_failure<ValueError>([&] { read_int(Json(text)); }, c[2].get<std::string>());
    } else {
      EXPECT_EQ(parse_int_text(text), c[1].get<std::int64_t>()) << text;
      EXPECT_EQ(read_int(Json(text)), c[1].get<std::int64_t>()) << text;
    }
  }
}

TEST(ReadInt, OtherKindsOfValue) {
  EXPECT_EQ(read_int(Json(42)), 42);
  // Fractions are cut toward zero: -3.9 gives -3, where rounding down would give -4.
  EXPECT_EQ(read_int(Json(3.9)), 3);
  EXPECT_EQ(read_int(Json(-0.5)), 0);
  EXPECT_EQ(read_int(Json(-3.9)), -3);
  EXPECT_EQ(read_int(Json(true)), 1);
  EXPECT_EQ(read_int(Json(false)), 0);
  // -2^63 has an exact double form, so a double can carry the lowest value. 2^63 - 1 has none (the
  // nearest double is 2^63), which is why the highest value is parsed from integer text.
  EXPECT_EQ(read_int(Json(-9223372036854775808.0)), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read_int(Json::parse("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
}

TEST(ReadInt, ValuesBeyondSixtyFourBitsFail) {
  expect_failure<ValueError>([] { read_int(Json("99999999999999999999")); },
                             "int too large to convert to 64-bit integer: '99999999999999999999'");
  expect_failure<ValueError>([] { read_int(Json("9223372036854775808")); },
                             "int too large to convert to 64-bit integer: '9223372036854775808'");
  expect_failure<ValueError>([] { read_int(Json("-9223372036854775809")); },
                             "int too large to convert to 64-bit integer: '-9223372036854775809'");
  // 2^64 - 1 fits an unsigned 64-bit integer but not a signed one, so a plain cast would turn it
  // into -1. Numbers appear in the message without quotes, texts with them.
  expect_failure<ValueError>([] { read_int(Json::parse("18446744073709551615")); },
                             "int too large to convert to 64-bit integer: 18446744073709551615");
  expect_failure<ValueError>([] { read_int(Json(9223372036854775808.0)); },
                             "int too large to convert to 64-bit integer: 9.223372036854776e+18");
  expect_failure<ValueError>([] { read_int(Json(-1e300)); },
                             "int too large to convert to 64-bit integer: -1e+300");
  expect_failure<ValueError>([] { read_int(Json(std::numeric_limits<double>::quiet_NaN())); },
                             "cannot convert float NaN to integer");
  expect_failure<ValueError>([] { read_int(Json(-std::numeric_limits<double>::infinity())); },
                             "cannot convert float infinity to integer");
  // The parse function gives nullopt for a number that is too large just as for malformed text;
  // the message of read_int tells the two apart.
  EXPECT_EQ(parse_int_text("99999999999999999999"), std::nullopt);
}

TEST(ReadInt, ValuesOfTheWrongKindAreTypeErrors) {
  const std::string prefix =
      "int() argument must be a string, a bytes-like object or a real number, not ";
  expect_failure<TypeError>([] { read_int(Json(nullptr)); }, prefix + "'NoneType'");
  expect_failure<TypeError>([] { read_int(Json::array({1})); }, prefix + "'list'");
  expect_failure<TypeError>([] { read_int(Json::object()); }, prefix + "'dict'");
}

TEST(ReadNumber, TextsReadAsInGoldenTable) {
  // nan / inf / infinity in any case and with signs, overflow to infinity, underflow to zero,
  // subnormals, very long digit runs and digits of other scripts.
  for (const auto& c : text_tables()["read_number"]) {
    const auto text = c[0].get<std::string>();
    if (c[1].is_null()) {
      EXPECT_EQ(parse_number_text(text), std::nullopt) << text;
      expect_failure<ValueError>([&] { read_number(Json(text)); }, c[2].get<std::string>());
      continue;
    }
    // The table holds the expected double as the hexadecimal digits of its 64 bits, so no second
    // decimal conversion can blur the comparison.
    const double want = std::bit_cast<double>(std::stoull(c[1].get<std::string>(), nullptr, 16));
    const auto got = parse_number_text(text);
    // A fatal check, because the lines below dereference the result.
    ASSERT_TRUE(got.has_value()) << text;
    // NaN equals nothing, itself included, so the kind and the sign are checked separately and the
    // payload bits are left open.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(*got)) << text;
      EXPECT_EQ(std::signbit(*got), std::signbit(want)) << text;
    } else {
      // Comparing bits also tells -0.0 from 0.0, which == takes as equal.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(want)) << text;
    }
  }
}

TEST(ReadNumber, ShortestFormReadsBackExactly) {
  for (const auto& [x, text] : testing::double_forms()) {
    if (std::isnan(x)) continue;
    const auto back = parse_number_text(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(x)) << text;
  }
}

TEST(ReadNumber, OtherKindsOfValue) {
  EXPECT_EQ(read_number(Json(7)), 7.0);
  EXPECT_EQ(read_number(Json(-7)), -7.0);
  EXPECT_EQ(read_number(Json(2.5)), 2.5);
  EXPECT_EQ(read_number(Json(true)), 1.0);
  EXPECT_EQ(read_number(Json(false)), 0.0);
  const std::string prefix = "float() argument must be a string or a real number, not ";
  expect_failure<TypeError>([] { read_number(Json(nullptr)); }, prefix + "'NoneType'");
  expect_failure<TypeError>([] { read_number(Json::array()); }, prefix + "'list'");
  expect_failure<TypeError>([] { read_number(Json::object()); }, prefix + "'dict'");
}

TEST(ReadNumber, TextThatIsNotUtf8DoesNotRead) {
  EXPECT_EQ(parse_number_text("1\xff"), std::nullopt);
  // These are the first two bytes of a three-byte full-width digit such as U+FF12 (EF BC 92), cut
  // off before the last.
  EXPECT_EQ(parse_int_text("\xef\xbc"), std::nullopt);
}

}  // namespace
}  // namespace orvane::base
