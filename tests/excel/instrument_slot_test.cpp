// Slot rows: cell addresses, instrument texts, yield prefixes and which row a watch cell names.
#include "excel/instrument_slot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.h"
#include "excel/errors.h"

namespace orvane::excel {
namespace {

using platform::ComValue;

TEST(BindSlotCells, JoinsColumnsAsGivenWithTheRow) {
  using Cells = std::tuple<std::string, std::string, std::string>;
  // The last argument is a row offset for the third cell only: 5 + 1 gives D6, while the other two
  // stay on row 5.
  EXPECT_EQ(bind_slot_cells(5, "B", "C", "D", 1), (Cells{"B5", "C5", "D6"}));
  // Nothing is checked or corrected: "b" keeps its case, an empty column leaves the bare row, and
  // 5 - 5 gives row 0.
  EXPECT_EQ(bind_slot_cells(5, "b", "", "D", -5), (Cells{"b5", "5", "D0"}));
}

// Outer whitespace goes first, then one prefix at the front, then the whitespace behind it. A
// doubled prefix therefore keeps its second copy, and one that follows other text stays. The
// ideographic space U+3000 counts as whitespace too.
TEST(NormalizeInstrument, DropsOneLeadingTreasuryPrefix) {
  struct Case {
    const char* raw;
    const char* expected;
  };
  const Case cases[] = {
      {"국고 25-10", "25-10"},
      {"국고25-10", "25-10"},
      {"  국고  X  ", "X"},
      {"국고국고 X", "국고 X"},
      {"X 국고", "X 국고"},
      {"국고", ""},
      {"", ""},
      {"\u3000국고\u3000x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_instrument(c.raw), c.expected) << c.raw;
  EXPECT_EQ(normalize_instrument(ComValue()), "");
  // A number becomes text with its decimal part, so 25.0 yields "25.0" and not "25".
  EXPECT_EQ(normalize_instrument(ComValue::real(25.0)), "25.0");
  EXPECT_EQ(normalize_instrument(ComValue::text(" 국고 25-10 ")), "25-10");
}

TEST(PrefixFromPrevYield, TakesTheWholePartOfTheMagnitude) {
  EXPECT_EQ(prefix_from_prev_yield(3.255), 3.0);
  // The sign is dropped before the cut: 2.9 gives 2, where flooring -2.9 first would have led to
  // 3.
  EXPECT_EQ(prefix_from_prev_yield(-2.9), 2.0);
  EXPECT_EQ(prefix_from_prev_yield(0.5), 0.0);
  EXPECT_EQ(prefix_from_prev_yield(10.0), 10.0);
  // NaN and infinity have no whole part, and each has its own error type.
  EXPECT_THROW(prefix_from_prev_yield(std::nan("")), base::ValueError);
  EXPECT_THROW(prefix_from_prev_yield(-std::numeric_limits<double>::infinity()),
               base::OverflowError);
}

class WatchRowTest : public ::testing::Test {
 protected:
  // The row that the watch cell ' B2 ' designates among slot rows 5, 6, 7.
  std::int64_t row(const std::string& formula, ComValue value = {},
                   const std::string& sheet = "Sheet1", const std::string& col = "A",
                   std::vector<std::int64_t> rows = {5, 6, 7}) {
    // The address is padded on purpose: the messages expected below start with a trimmed "B2". The
    // instruments map is read at the call, so a test can change it beforehand.
    return parse_watch_row(WatchCell{" B2 ", formula, value, sheet, col}, rows, instruments);
  }
  // The message that parsing fails with.
  std::string failure(const std::string& formula, ComValue value = {},
                      const std::string& sheet = "Sheet1", const std::string& col = "A",
                      std::vector<std::int64_t> rows = {5, 6, 7}) {
    try {
      row(formula, value, sheet, col, rows);
    } catch (const ExcelBridgeError& e) {
      // A parse failure starts in the parser itself and wraps no earlier error.
      EXPECT_EQ(e.cause(), nullptr);
      return e.what();
    }
    // Reached only when parsing succeeded. ADD_FAILURE does not leave the function, so a return
    // value is still needed.
    ADD_FAILURE() << "no error";
    return "";
  }

  std::map<std::int64_t, std::string> instruments = {
      {5, "25-10"}, {6, "26-10"}, {8, "27-10"}};  // row 8 is no slot row
};

TEST_F(WatchRowTest, AReferenceNamesItsRow) {
  struct Case {
    const char* formula;
    const char* sheet;
    const char* col;
    std::int64_t row;
  };
  // The value stays empty here, so the row can only come from the formula. The digits are read as
  // a number ("06" is 6), and dollar signs, letter case and outer spaces make no difference.
  const Case cases[] = {
      {"=A6", "Sheet1", "A", 6},
      {"=$a$6", "Sheet1", "A", 6},
      {" =A6 ", "Sheet1", "A", 6},
      {"=A06", "Sheet1", "A", 6},
      {"= A٦", "Sheet1", "A", 6},  // any script's digits
      {"=B6", "Sheet1", "b", 6},
      {"=Sheet1!A6", "SHEET1", "A", 6},
      {"=Sheet1!A6", " sheet1 ", "A", 6},
      {"='My Sheet'!A6", " My Sheet ", "A", 6},
      {"=My Sheet!A6", "my sheet", "A", 6},
      {"=Straße!A6", "STRASSE", "A", 6},  // full case folding
      {"=A6", "", "A", 6},                // no sheet part: any sheet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row(c.formula, {}, c.sheet, c.col), c.row) << c.formula << " on " << c.sheet;
  }
}

TEST_F(WatchRowTest, ABadReferenceSaysWhatIsWrong) {
  EXPECT_EQ(failure("=A9"), "B2 row 9 is not in EXCEL_SLOT_ROWS");
  // The message shows the number, not the digits typed: 0009 is reported as 9.
  EXPECT_EQ(failure("=A0009"), "B2 row 9 is not in EXCEL_SLOT_ROWS");
  // A row beyond 64 bits is reported like any other unlisted row, with its digits intact.
  EXPECT_EQ(failure("=A99999999999999999999999"),
            "B2 row 99999999999999999999999 is not in EXCEL_SLOT_ROWS");
  EXPECT_EQ(failure("=B6"), "B2 formula must reference column A, got '=B6'");
  EXPECT_EQ(failure("=A6", ComValue(), "Sheet1", "   "),
            "B2 formula must reference column , got '=A6'");
  EXPECT_EQ(failure("=A6+1"), "B2 formula is not a single A{row} ref: '=A6+1'");
  // The formula itself contains single quotes, so the message puts it in double quotes.
  EXPECT_EQ(failure("=''!A6"), "B2 formula is not a single A{row} ref: \"=''!A6\"");
  EXPECT_EQ(failure("=Sheet1!A6", ComValue(), "Sheet2"),
            "B2 formula must reference the current sheet, got '=Sheet1!A6'");
  // An empty configured sheet accepts references without a sheet part, but no named sheet.
  EXPECT_EQ(failure("=Sheet1!A6", ComValue(), ""),
            "B2 formula must reference the current sheet, got '=Sheet1!A6'");
  EXPECT_EQ(failure("=A6", ComValue(), "Sheet1", "A", {}), "Slot row allowlist is empty");
  // The empty allowlist is reported ahead of the malformed formula, and the usable instrument text
  // does not help either.
  EXPECT_EQ(failure("=A6+1", ComValue::text("25-10"), "Sheet1", "A", {}),
            "Slot row allowlist is empty");
}

TEST_F(WatchRowTest, AnInstrumentNamesTheOneRowThatHoldsIt) {
  EXPECT_EQ(row("", ComValue::text("국고 25-10")), 5);
  EXPECT_EQ(row("25-10"), 5);  // a constant cell's formula text
  EXPECT_EQ(row("", ComValue::text("26-10")), 6);
  EXPECT_EQ(failure(""), "B2 is empty");
  // The text is only the prefix, so normalising leaves nothing and the cell counts as empty.
  EXPECT_EQ(failure("", ComValue::text("국고")), "B2 is empty");
  EXPECT_EQ(failure("", ComValue::text("24-10")), "B2 instrument '24-10' matches 0 slot rows");
  // Row 8 holds this instrument but is not among the slot rows 5, 6, 7, so it is not counted.
  EXPECT_EQ(failure("", ComValue::text("27-10")), "B2 instrument '27-10' matches 0 slot rows");
  // Repeated slot rows are not merged: row 5 listed twice makes two matches.
  EXPECT_EQ(failure("", ComValue::text("25-10"), "Sheet1", "A", {5, 5}),
            "B2 instrument '25-10' matches 2 slot rows");
  // Stored texts are normalised as well, so rows 5 and 7 now hold the same instrument and the
  // choice is refused as ambiguous.
  instruments[7] = "국고 25-10";
  EXPECT_EQ(failure("", ComValue::text("25-10")), "B2 instrument '25-10' matches 2 slot rows");
}

}  // namespace
}  // namespace orvane::excel
