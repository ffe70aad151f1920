/*
 * Checks what happens to the new source lines of one poll: finding the single line whose quote
 * fits a slot, and logging the lines within fixed bounds. Lines whose fingerprint is already
 * handled are normally left out before matches are counted; more than one remaining match is an
 * error, because the poll cannot tell which to act on. Logging keeps at most 20 lines of at most
 * 160 characters each and reports how many lines were left out.
 */
#include "app/watch/batch_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/watch/log_capture.h"
#include "source/common.h"

namespace orvane::app::watch {
namespace {

using source::SourceLine;

// looking_for is derived from side so that the two cannot disagree: BUY goes with BID, any other
// side with OFFER.
excel::InstrumentSlot slot(std::string instrument, std::string side = "BUY") {
  return excel::InstrumentSlot{.instrument = std::move(instrument),
                               .row = 0,
                               .looking_for = side == "BUY" ? "BID" : "OFFER",
                               .required_side = side,
                               .qty_abs = 100,
                               .yield_prefix = 3.0,
                               .input_cell = "C7",
                               .qty_cell = "",
                               .pnl_cell = "F7"};
}

// The text also serves as the watermark key. Tests that must tell the two apart build a SourceLine
// themselves.
SourceLine line(std::string text) {
  return SourceLine{text, text};
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TruncateLogText, CutsByCharactersEndingInAnEllipsis) {
  const std::string han = "가";  // three bytes, one character
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  // The limit counts characters, not bytes, and includes the ellipsis: 161 characters at a limit
  // of 160 keep 159 and gain the mark, while exactly 160 stay whole. A limit of 0 still yields the
  // ellipsis for text that is not empty, one character over the limit.
  const Case cases[] = {
      {"", 160, ""},
      {"", 0, ""},
      {repeat(han, 160), 160, repeat(han, 160)},
      {repeat(han, 161), 160, repeat(han, 159) + "…"},
      {repeat("a", 500), 160, repeat("a", 159) + "…"},
      {"ab", 1, "…"},
      {"ab", 0, "…"},
      {"a", 1, "a"},
      {"abc", 2, "a…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_truncate_log_text(c.text, c.max), c.want) << c.text.size() << "/" << c.max;
  }
}

TEST(CollectBatchMatches, OneQuoteAmongOtherLines) {
  // Only the second line fits the BUY slot: the greeting holds no quote, 47- is for the other
  // side, and the last line names another instrument.
  const std::vector<SourceLine> lines = {line("좋은 아침"), line("kim (09:14): 25-10 47+"),
                                         line("25-10 47-"), line("24-3 512+")};
  auto matches = collect_batch_matches(lines, {slot("25-10")}, {});
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].line, lines[1]);
  EXPECT_EQ(matches[0].quote.raw_token, "47+");
  // The token supplies the hundredths after the slot's prefix: 3.0 + 47/100 = 3.47.
  EXPECT_DOUBLE_EQ(matches[0].quote.yield_value, 3.47);
  EXPECT_EQ(matches[0].slot, slot("25-10"));
  EXPECT_EQ(matches[0].fingerprint, source::message_fingerprint(lines[1].watermark_key));
  EXPECT_TRUE(collect_batch_matches({}, {slot("25-10")}, {}).empty());
}

TEST(CollectBatchMatches, FingerprintOfTheWatermarkKeySkipsHandledLines) {
  // Key and text differ, so a fingerprint taken from the text would miss the handled set and the
  // line would match again.
  const SourceLine keyed{"25-10 47+", "key-1"};
  const std::unordered_set<std::string> handled = {source::message_fingerprint("key-1")};
  EXPECT_TRUE(collect_batch_matches({keyed}, {slot("25-10")}, handled).empty());
  // Passing true as the last argument switches the handled filter off, so the same line matches
  // again.
  EXPECT_EQ(collect_batch_matches({keyed}, {slot("25-10")}, handled, true).size(), 1u);
  // A handled line beside a new one: only the new one counts, so no ambiguity.
  auto matches = collect_batch_matches({keyed, line("25-10 48+")}, {slot("25-10")}, handled, false);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].quote.raw_token, "48+");
}

TEST(CollectBatchMatches, TwoQuotesAreAmbiguousEvenWhenEqual) {
  // Equal quotes are not merged into one, and the second batch shows that the two need not be
  // neighbours.
  for (const auto& lines : {std::vector{line("25-10 47+"), line("25-10 47+")},
                            std::vector{line("25-10 47+"), line("x"), line("25-10 46+")}}) {
    try {
      collect_batch_matches(lines, {slot("25-10")}, {});
      ADD_FAILURE() << "no error";
    } catch (const source::SourceReaderError& e) {
      EXPECT_STREQ(e.what(), "Ambiguous quotes in one poll: 2");
    }
  }
}

TEST(MatchQuote, FirstMatchingSlotWins) {
  const auto both = std::vector{slot("25-10", "SELL"), slot("25-10"), slot("24-3")};
  auto found = _match_quote("25-10 47+", both);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second, slot("25-10"));  // the SELL slot refuses a BUY quote
  auto first = _match_quote("25-10 47+", {slot("25-10"), slot("25-10", "BUY")});
  ASSERT_TRUE(first);
  EXPECT_FALSE(_match_quote("25-10 47+", {slot("24-3")}));
}

TEST(LogNewSourceLines, BoundedEntriesWithTheThresholdsIntegerPart) {
  orvane::testing::LogCapture log;
  std::vector<SourceLine> lines;
  // 25 lines give 20 entries and one closing entry for the other 25 - 20 = 5.
  for (int i = 0; i < 25; ++i) lines.push_back(line("line " + std::to_string(i)));
  log_new_source_lines(log.logger(), 2, "10-5 / BID", 5000.0, lines);
  auto got = log.lines();
  ASSERT_EQ(got.size(), 21u);
  EXPECT_EQ(got[0],
            "INFO LINE | mode=2 | looking_for=10-5 / BID | threshold=5000 | raw_line=line 0");
  EXPECT_EQ(got[19].substr(got[19].rfind('=') + 1), "line 19");
  EXPECT_EQ(got[20], "INFO LINE_OMITTED | +5");

  orvane::testing::LogCapture exact;
  // Exactly 20 lines fit, so no closing entry is written; the 21st line added below brings it back
  // with +1.
  lines.resize(20);
  // The threshold is cut toward zero: -12.7 shows as -12, where rounding down would give -13.
  log_new_source_lines(exact.logger(), 1, "x", -12.7, lines);
  EXPECT_EQ(exact.lines().size(), 20u);
  EXPECT_NE(exact.lines()[0].find("threshold=-12 |"), std::string::npos);

  orvane::testing::LogCapture one_more;
  lines.push_back(line("last"));
  // -0.5 is cut to zero and must print as 0, without a minus sign.
  log_new_source_lines(one_more.logger(), 1, "x", -0.5, lines);
  ASSERT_EQ(one_more.lines().size(), 21u);
  EXPECT_NE(one_more.lines()[0].find("threshold=0 |"), std::string::npos);
  EXPECT_EQ(one_more.lines()[20], "INFO LINE_OMITTED | +1");
}

TEST(LogNewSourceLines, ModeThreeShowsTheWatermarkKeyAndCutsLongLines) {
  orvane::testing::LogCapture log;
  const std::string long_text = std::string(200, 'x');
  // 1e20 exceeds the 64-bit integer range (about 9.2e18), yet all its digits must be printed.
  log_new_source_lines(log.logger(), 3, "a / OFFER", 1e20,
                       {SourceLine{"shown", "key"}, SourceLine{long_text, long_text}});
  auto got = log.lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "INFO LINE | mode=3 | looking_for=a / OFFER | threshold=100000000000000000000 | "
            "raw_line=key");
  EXPECT_TRUE(got[1].ends_with("raw_line=" + std::string(159, 'x') + "…"));
  EXPECT_THROW(log_new_source_lines(log.logger(), 3, "a", NAN, {line("x")}), base::ValueError);
  log_new_source_lines(log.logger(), 3, "a", NAN, {});  // nothing to write, nothing to convert
}

}  // namespace
}  // namespace orvane::app::watch
