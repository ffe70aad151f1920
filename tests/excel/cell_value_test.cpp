// Cell values: Excel's error values, the strict and lenient number readings and their messages.
#include "excel/cell_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "excel/errors.h"

namespace orvane::excel {
namespace {

using platform::ComValue;

// An error can arrive as an integer, a whole double, an error value or a text, and must get the
// same name each way. What merely looks similar must get none.
TEST(ExcelErrorName, RecognisesCodesAndSpellingsOnly) {
  struct Case {
    ComValue value;
    std::optional<std::string> name;
  };
  // 2148141050 is -2146826246 + 2^32, an ordinary positive number. NaN and 1e300 fit no integer,
  // and converting them to one is undefined in C++, so they have to be ruled out beforehand. For
  // texts, case and plain spaces do not matter, and "#NA" passes without its slash.
  const Case cases[] = {
      {ComValue::integer(-2146826246), "#N/A"},
      {ComValue::error(platform::XL_ERR_DIV0), "#DIV/0!"},
      {ComValue::error(platform::XL_ERR_NAME), "#NAME?"},
      {ComValue::integer(2148141050), std::nullopt},  // the same bits, unsigned: no error
      {ComValue::real(-2146826246.0), "#N/A"},
      {ComValue::real(-2146826246.5), std::nullopt},
      {ComValue::real(std::nan("")), std::nullopt},
      {ComValue::real(1e300), std::nullopt},
      {ComValue::boolean(true), std::nullopt},
      {ComValue::text("#n/a"), "#N/A"},
      {ComValue::text(" # N / A "), "#N/A"},
      {ComValue::text("#na"), "#N/A"},
      {ComValue::text(" # DIV/0! "), "#DIV/0!"},
      {ComValue::text("#N\t/A"), std::nullopt},  // only plain spaces are dropped
      {ComValue::text("#N/A!"), std::nullopt},
      {ComValue::text("N/A"), std::nullopt},
      {ComValue::other("#REF!"), "#REF!"},
      {ComValue(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The quoted form is printed on failure, since it tells a text from a number with the same
    // digits.
    EXPECT_EQ(excel_cv_error_name(c.value), c.name) << cell_quoted_form(c.value);
  }
}

TEST(ToFloat, ConvertsNumbersAndNumericTexts) {
  struct Case {
    ComValue value;
    double expected;
  };
  // Commas are dropped wherever they stand, without checking groups of three, so "1,2,3" gives
  // 123. In "1 ," a space is left at the end once the comma is gone, and it must not spoil the
  // number. Single underscores between digits are allowed, as in Python's float().
  const Case cases[] = {
      {ComValue::integer(7), 7.0},
      {ComValue::integer(2148141050), 2148141050.0},
      {ComValue::real(-2146826246.5), -2146826246.5},
      {ComValue::text(" 1,234.5 "), 1234.5},
      {ComValue::text("1,2,3"), 123.0},
      {ComValue::text("1e3"), 1000.0},
      {ComValue::text("1,000,"), 1000.0},
      {ComValue::text("1 ,"), 1.0},
      {ComValue::text("1_000.5"), 1000.5},
      {ComValue::text("+.5"), 0.5},
      {ComValue::text("١٢٣"), 123.0},  // Arabic-Indic digits
      {ComValue::text("-Infinity"), -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_float(c.value), c.expected) << cell_quoted_form(c.value);
    // The lenient reading must agree with the strict one wherever that succeeds, infinity
    // included.
    EXPECT_EQ(try_float(c.value), c.expected);
  }
  // NaN is unequal to itself, so it cannot stand in the table above, which compares with
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(to_float(ComValue::text("nan"))));
  EXPECT_TRUE(std::isnan(to_float(ComValue::real(std::nan("")))));
}

// The order of the rules decides the message. Error names come first, so "#div/0!" is not reported
// as a bad number. A lone comma counts as blank because nothing is left after commas are dropped.
TEST(ToFloat, FailsWithTheMessageOfTheFirstRuleThatApplies) {
  struct Case {
    ComValue value;
    std::string message;
    bool has_cause;
  };
  // has_cause is true just for texts that reached the number conversion and failed there. Their
  // message quotes the text as it was in the cell: "12,3x" keeps its comma, and "it's" switches to
  // double quotes because it contains a single one.
  const Case cases[] = {
      {ComValue::integer(-2146826246), "Excel cell is #N/A", false},
      {ComValue::text("#div/0!"), "Excel cell is #DIV/0!", false},
      {ComValue::text("#NA"), "Excel cell is #N/A", false},
      {ComValue(), "Excel cell value is empty/None", false},
      {ComValue::boolean(true), "Unexpected boolean cell value: True", false},
      {ComValue::boolean(false), "Unexpected boolean cell value: False", false},
      {ComValue::text(""), "Excel cell value is blank", false},
      {ComValue::text("   "), "Excel cell value is blank", false},
      {ComValue::text(","), "Excel cell value is blank", false},
      {ComValue::text("n/a"), "Cannot convert Excel value to float: 'n/a'", true},
      {ComValue::text("1 234"), "Cannot convert Excel value to float: '1 234'", true},
      {ComValue::text("12,3x"), "Cannot convert Excel value to float: '12,3x'", true},
      {ComValue::text("."), "Cannot convert Excel value to float: '.'", true},
      {ComValue::text("e5"), "Cannot convert Excel value to float: 'e5'", true},
      {ComValue::text("0x10"), "Cannot convert Excel value to float: '0x10'", true},
      {ComValue::text("1__0"), "Cannot convert Excel value to float: '1__0'", true},
      {ComValue::text("_1"), "Cannot convert Excel value to float: '_1'", true},
      {ComValue::text("1_"), "Cannot convert Excel value to float: '1_'", true},
      {ComValue::text("it's"), "Cannot convert Excel value to float: \"it's\"", true},
  };
  for (const auto& c : cases) {
    try {
      to_float(c.value);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ExcelBridgeError& e) {
      // One side is a std::string, so this compares the characters and not the pointers.
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.cause() != nullptr, c.has_cause) << c.message;
    }
    // What makes to_float throw must make try_float return nothing, error codes included:
    // -2146826246 is never handed out as a number.
    EXPECT_EQ(try_float(c.value), std::nullopt) << c.message;
  }
}

// Quoting applies to texts, so '#N/A' as typed text can be told from a real error value, which
// shows as its number.
TEST(CellTextForm, WritesEachKindAsTheMessagesShowIt) {
  EXPECT_EQ(cell_text_form(ComValue::real(5.0)), "5.0");
  EXPECT_EQ(cell_text_form(ComValue::real(3.15)), "3.15");
  EXPECT_EQ(cell_text_form(ComValue::error(platform::XL_ERR_NA)), "-2146826246");
  EXPECT_EQ(cell_text_form(ComValue::boolean(true)), "True");
  EXPECT_EQ(cell_text_form(ComValue()), "None");
  EXPECT_EQ(cell_quoted_form(ComValue::text("#N/A")), "'#N/A'");
  EXPECT_EQ(cell_quoted_form(ComValue()), "None");
  EXPECT_EQ(cell_quoted_form(ComValue::integer(-2146826246)), "-2146826246");
}

}  // namespace
}  // namespace orvane::excel
