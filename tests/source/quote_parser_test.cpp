/*
 * Checks how a chat line is read as a quote for one instrument: a two- or three-digit price, a
 * side marker and an optional quantity, perhaps after a sender and time. Tables of accepted and
 * rejected lines fix the grammar, and a generated table compares it with a reference. Other tests
 * put pressure on what lies behind parse_quote_line, such as the per-thread pattern cache and very
 * long lines. The last ones call the helper functions directly, where bad input throws
 * QuoteParseError, while parse_quote_line answers the bad lines and targets tried here with an
 * empty result.
 */
#include "source/quote_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "support/table.h"

namespace orvane::source {
namespace {

using namespace std::chrono;
using ::orvane::testing::from_hex;
using ::orvane::testing::read_table;

constexpr const char* TARGET = "25-10";

// A chat line gives a time of day but no date, so the expected timestamps all fall on 1 January
// 1900.
core::LocalDateTime at(int h, int m, int s) {
  return local_days{1900y / 1 / 1} + hours{h} + minutes{m} + seconds{s};
}

// The line, prefix, required side and required quantity are passed to the parser; the remaining
// fields are what it must return. The instrument is TARGET for every row.
struct QuoteRow {
  std::string line;
  double prefix;
  // An absent side, an empty one and "ANY" each let a quote through. "buy" and "bid" accept a BUY
  // quote, so letter case does not matter and the word need not equal the side returned.
  std::optional<std::string_view> required_side;
  std::int64_t required_qty;
  // The price and marker exactly as written: "45 +" keeps its space and "４５+" its full-width
  // digits.
  std::string raw_token;
  double yield_value;
  std::string side;
  std::int64_t quantity;
  std::optional<std::string> sender;
  std::optional<core::LocalDateTime> timestamp;
};

// The sender and time are optional extras. With an impossible time such as 25:10 the sender is
// kept and the timestamp left empty, and with a blank sender only the time is kept. Without the
// colon after the time, or with a line feed inside the sender, neither is reported, yet the quote
// itself still reads.
TEST(ParseQuoteLine, LinesThatAreQuotes) {
  const auto none = std::nullopt;
  // In "25-10  455 팔자 50억" three digits give 3.0 + 0.455 = 3.455, the marker gives SELL and the
  // quantity is 50. With no quantity written it counts as 100, also when an unclosed bracket
  // follows, as in "45+ (50억".
  const QuoteRow rows[] = {
      {"딜러A (09:15:02) : 25-10 45+", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, "딜러A",
       at(9, 15, 2)},
      {"딜러A (9:15)：25-10  455 팔자 50억", 3.0, "SELL", 50, "455 팔자", 3.455, "SELL", 50,
       "딜러A", at(9, 15, 0)},
      {"25-10 45 + 50 억 (확인)", 3.0, "buy", 50, "45 +", 3.45, "BUY", 50, none, none},
      {"25-10 45 +50억(확인) 추가", 3.0, "ANY", 50, "45 +", 3.45, "BUY", 50, none, none},
      {"25-10 45+50", 3.0, "ANY", 50, "45+", 3.45, "BUY", 50, none, none},
      {"25-10 45+ (장내)", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, none},
      {"25-10 45+ \t\u3000", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, none},
      {"25-10 45+ (50억", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, none},
      {"25-10 45+ *", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, none},
      {"25-10 45+ 50 *확인", 3.0, "ANY", 50, "45+", 3.45, "BUY", 50, none, none},
      {"25-10 45+ 050억", 3.0, "ANY", 50, "45+", 3.45, "BUY", 50, none, none},
      {"25-10 45+ 100억", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, none},
      {"25-10 05-", 2.0, "ANY", 100, "05-", 2.05, "SELL", 100, none, none},
      {"25-10 995사자", 2.0, "ANY", 100, "995사자", 2.995, "BUY", 100, none, none},
      {"25-10 ４５+", 3.0, "ANY", 100, "４５+", 3.45, "BUY", 100, none, none},
      {"25-10 45+", 3.0, "bid", 100, "45+", 3.45, "BUY", 100, none, none},
      {"25-10 45+", 3.0, none, 100, "45+", 3.45, "BUY", 100, none, none},
      {"25-10 45-", 3.0, "", 100, "45-", 3.45, "SELL", 100, none, none},
      {"A (B) (09:15): 25-10 45+", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, "A (B)", at(9, 15, 0)},
      {"딜러A (25:10): 25-10 45+", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, "딜러A", none},
      {"딜러A (09:60): 25-10 45+", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, "딜러A", none},
      {"딜러A (09:15) 25-10 45+", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, none},
      {"25-10\x1f"
       "45+",
       3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, none},
      {"25-10\u300045+", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, none},
      {"  (09:15): 25-10 45+", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, at(9, 15, 0)},
      {"딜러\nB (09:15): 25-10 45+", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, none, none},
      {"딜러A (09:15): 25-10 45+\n", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, "딜러A",
       at(9, 15, 0)},
      {"딜러A (０９:１５): 25-10 45+", 3.0, "ANY", 100, "45+", 3.45, "BUY", 100, "딜러A",
       at(9, 15, 0)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    const auto q = parse_quote_line(r.line, TARGET, r.prefix, r.required_side, r.required_qty);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->instrument, TARGET);
    // Only the outer white space goes; the sender and time stay part of raw_line.
    EXPECT_EQ(q->raw_line, base::strip(r.line));
    EXPECT_EQ(q->raw_token, r.raw_token);
    // This comparison allows a few units of rounding, since a literal such as 2.995 need not equal
    // the computed sum bit for bit. The next test checks the arithmetic exactly.
    EXPECT_DOUBLE_EQ(q->yield_value, r.yield_value);
    EXPECT_EQ(q->side, r.side);
    EXPECT_EQ(q->quantity, r.quantity);
    EXPECT_EQ(q->sender, r.sender);
    EXPECT_EQ(q->timestamp, r.timestamp);
  }
}

TEST(ParseQuoteLine, YieldIsThePrefixPlusTheScaledPriceExactly) {
  // The division happens first, then the sum, both in double arithmetic.
  EXPECT_EQ(parse_quote_line("25-10 45+", TARGET, 3.0)->yield_value, 3.0 + 45 / 100.0);
  EXPECT_EQ(parse_quote_line("25-10 455+", TARGET, 3.0)->yield_value, 3.0 + 455 / 1000.0);
  // Leading zeros count towards the length: "005" has three digits, so it is divided by 1000 and
  // adds 0.005.
  EXPECT_EQ(parse_quote_line("25-10 005+", TARGET, 3.0)->yield_value, 3.0 + 5 / 1000.0);
}

TEST(ParseQuoteLine, TheInstrumentIsKeptAsPassed) {
  const auto q = parse_quote_line("KTB 3Y 45+", "KTB 3Y", 3.0);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->instrument, "KTB 3Y");
  // Pattern characters in the target stand for themselves.
  EXPECT_TRUE(parse_quote_line("a.b(c)*[x] 45+", "a.b(c)*[x]", 3.0));
  // Read as a pattern, the dot would match the X, so this line must fail.
  EXPECT_FALSE(parse_quote_line("aXb 45+", "a.b", 3.0));
  // In regular expression syntaxes that have \Q and \E, the \E would end a quoted section early,
  // so a target holding one needs its own check.
  EXPECT_TRUE(parse_quote_line("a\\Eb 45+", "a\\Eb", 3.0));
  // Case-sensitive.
  EXPECT_FALSE(parse_quote_line("ktb 45+", "KTB", 3.0));
}

struct NoQuoteRow {
  std::optional<std::string> line;
  std::optional<std::string_view> required_side;
  std::int64_t required_qty;
};

TEST(ParseQuoteLine, LinesThatAreNotQuotes) {
  // The required quantity is compared with the one read, so "25-10 45+" fails against 50 because a
  // missing quantity means 100. Text after the quantity or marker matters too: "abc" spoils the
  // quote, while the table above accepts a bracketed note or a star. In "25-10 30사자 25-10 45+" the
  // first occurrence decides, and what follows it is no quantity, so the good quote behind it is
  // not tried.
  const NoQuoteRow rows[] = {
      {std::nullopt, "ANY", 100},
      {"", "ANY", 100},
      {"   \u3000 ", "ANY", 100},
      {"25-10 45+", "ANY", 50},
      {"25-10 45+ 50", "ANY", 100},
      {"25-10 45+ 50억원", "ANY", 50},
      {"25-10 45+ 1.5억", "ANY", 1},
      {"25-10 45+ abc", "ANY", 100},
      {"25-10 4545+", "ANY", 100},
      {"25-10 4+", "ANY", 100},
      {"25-10 45", "ANY", 100},
      {"25-10, 45+", "ANY", 100},
      {"25-1045+", "ANY", 100},
      {"125-10 45+", "ANY", 100},
      {"25-100 45+", "ANY", 100},
      {"X-25-10 45+", "ANY", 100},
      {"25-10 45+", "SELL", 100},
      {"25-10 45-", "buy", 100},
      {"25-10 30사자 25-10 45+", "ANY", 100},
      {"25-10 담당 (09:15): 25-10 45+", "ANY", 100},
      {"１25-10 45+", "ANY", 100},  // a full-width digit touches the instrument
      {"24-05 45+", "ANY", 100},
      {"25-10\u200b45+", "ANY", 100},  // a zero-width space is no white space
      // A quantity too long for 64 bits is no quote, and nothing crashes.
      {"25-10 45+ 99999999999999999999999999999억", "ANY", 100},
      // Invalid UTF-8 anywhere in the line gives no quote.
      {"\xff 25-10 45+", "ANY", 100},
      {"25-10 45+ \xc3", "ANY", 100},
      {"25-10 45\xed\xa0\x80+", "ANY", 100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line.value_or("<absent>"));
    std::optional<std::string_view> line;
    // An absent line stays absent instead of turning into an empty one. The view points into the
    // row, which outlives the call.
    if (r.line) line = *r.line;
    EXPECT_EQ(parse_quote_line(line, TARGET, 3.0, r.required_side, r.required_qty), std::nullopt);
  }
}

TEST(ParseQuoteLine, TargetThatIsNotUtf8GivesNoQuote) {
  EXPECT_EQ(parse_quote_line("25-10 45+", "\xff", 3.0), std::nullopt);
  // Built directly, the same pattern throws; parse_quote_line turns that into an empty result.
  EXPECT_THROW(build_target_pattern("\xff"), QuoteParseError);
}

TEST(ParseQuoteLine, HugeQuantityWithLeadingZerosStillReads) {
  // The limit applies to the value, not to the number of digits: after the leading zeros this is
  // just 50.
  const auto q = parse_quote_line("25-10 45+ 00000000000000000000000050억", TARGET, 3.0, "ANY", 50);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->quantity, 50);
}

TEST(ParseQuoteLine, EmptyTargetMatchesWhereNoDigitOrDashTouches) {
  // The first such position is the very start; the price must follow after white space.
  const auto q = parse_quote_line(" 45+", "", 3.0);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->raw_token, "45+");
  // At the start the digit 4 touches the empty target. The first free position is then the end of
  // the line, where no price follows.
  EXPECT_FALSE(parse_quote_line("45+", "", 3.0));
}

TEST(ParseQuoteLine, ThreadsShareNoMatchState) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      // Neighbouring threads use different targets and each thread has its own price, 40+ to 43+,
      // so a match leaking from one thread to another shows up as a wrong instrument or token.
      const std::string target = t % 2 ? "25-10" : "24-05";
      const std::string line = "딜러 (09:15): " + target + " 4" + std::to_string(t) + "+";
      for (int i = 0; i < 200; ++i) {
        const auto q = parse_quote_line(line, target, 3.0);
        if (!q || q->instrument != target ||
            q->raw_token != std::string("4").append(std::to_string(t)).append("+")) {
          ++failures;
        }
      }
    });
  }
  // The threads write to a local counter, so all of them must finish before it is read and before
  // it goes out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

TEST(ParseQuoteLine, ManyTargetsInTurnEachMatchTheirOwnLines) {
  // More targets than the per-thread cache keeps, visited twice.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 150; ++i) {
      const std::string target = "KTB" + std::to_string(i);
      const auto q = parse_quote_line(target + " 45+", target, 3.0);
      ASSERT_TRUE(q) << target;
      EXPECT_EQ(q->instrument, target);
      // For KTB1 the line holds KTB1001, which begins with the target and is ruled out only by the
      // digit after it. A pattern left over from another target would also show here or in the
      // match above.
      EXPECT_FALSE(parse_quote_line("KTB" + std::to_string(i + 1000) + " 45+", target, 3.0));
    }
  }
}

TEST(ParseQuoteLine, AnUnusableTargetLeavesTheThreadsCacheIntact) {
  // A full cache, then a target whose pattern cannot be built, then an ordinary target again:
  // the cache must not be left pointing at an entry it has dropped.
  for (int i = 0; i < 64; ++i) {
    const std::string target = "KTB" + std::to_string(i);
    ASSERT_TRUE(parse_quote_line(target + " 45+", target, 3.0));
  }
  EXPECT_FALSE(parse_quote_line("25-10 45+", "\xff", 3.0));
  const auto q = parse_quote_line("25-10 45+", TARGET, 3.0);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->instrument, TARGET);
  // The last target added before the failure must still match, whether its entry was kept or is
  // built again.
  EXPECT_TRUE(parse_quote_line("KTB63 45+", "KTB63", 3.0));
}

// The first "(09:15):" cannot start the prefix (its body holds a line feed), so the matcher must
// try the second; with two long blank runs a backtracking engine gave up on the way, and the
// quote lost its sender and time.
TEST(ParseQuoteLine, LongBlankRunsBeforeTheRealPrefixKeepSenderAndTime) {
  const std::string blanks(4000, ' ');
  const std::string line = "A (09:15):" + blanks + "x" + blanks + "\n (09:16): 25-10 45+";
  const auto q = parse_quote_line(line, TARGET, 3.0);
  ASSERT_TRUE(q);
  // The sender runs up to the second time and so includes the first one. Its inner blanks stay,
  // while the line feed and space before the bracket are trimmed off.
  EXPECT_EQ(q->sender, "A (09:15):" + blanks + "x");
  EXPECT_EQ(q->timestamp, at(9, 16, 0));
  EXPECT_EQ(q->raw_token, "45+");
}

// Thousands of generated lines (sender and time prefixes cut, doubled and misplaced, line feeds,
// long runs, other digits and spaces), each with the result of a reference implementation of
// the grammar.
TEST(ParseQuoteLine, AgreesWithTheReferenceOnGeneratedLines) {
  const auto rows = read_table("quote_lines.txt");
  // Without this a truncated or empty table would let the loop below pass while checking little or
  // nothing.
  ASSERT_GT(rows.size(), 1000u);
  // The columns are line, target and required quantity, then the expected raw line, raw token,
  // yield, side, quantity, sender and time. Free text is written in hex, so line feeds and odd
  // blanks can be part of it.
  for (const auto& row : rows) {
    const std::string line = from_hex(row.at(0));
    SCOPED_TRACE(row[0]);
    const auto q = parse_quote_line(line, from_hex(row.at(1)), 3.0, "ANY", std::stoll(row.at(2)));
    // A lone dash cannot be hex, so it can mark a line that is no quote. Such a row may be
    // shorter, which is why the column count is checked only after this.
    if (row.at(3) == "-") {
      EXPECT_EQ(q, std::nullopt);
      continue;
    }
    ASSERT_TRUE(q);
    ASSERT_EQ(row.size(), 10u);
    EXPECT_EQ(q->raw_line, from_hex(row[3]));
    EXPECT_EQ(q->raw_token, from_hex(row[4]));
    // The yield is compared as text, so the formatted digits must agree and no tolerance applies.
    EXPECT_EQ(base::format_double(q->yield_value), row[5]);
    EXPECT_EQ(q->side, row[6]);
    EXPECT_EQ(q->quantity, std::stoll(row[7]));
    EXPECT_EQ(q->sender,
              row[8] == "-" ? std::nullopt : std::optional<std::string>(from_hex(row[8])));
    const std::string& ts = row[9];
    // The time has fixed columns: in "09:15:02" the hour, minute and second start at 0, 3 and 6.
    EXPECT_EQ(q->timestamp,
              ts == "-" ? std::nullopt
                        : std::optional(at(std::stoi(ts.substr(0, 2)), std::stoi(ts.substr(3, 2)),
                                           std::stoi(ts.substr(6, 2)))));
  }
}

TEST(BuildTargetPattern, FindsOnlyTheLeftmostFreeOccurrence) {
  const TargetPattern p = build_target_pattern("25-10");
  // The occurrence at offset 1 has the digit 1 in front of it, so the search moves on to the one
  // at offset 7.
  EXPECT_EQ(p.search("125-10 25-10 x")->begin, 7u);
  EXPECT_EQ(p.search("no instrument"), std::nullopt);
  // A dash after the instrument blocks a match just as a digit does.
  EXPECT_EQ(p.search("25-10-1"), std::nullopt);
}

TEST(DigitsToYield, ScalesByLength) {
  EXPECT_EQ(digits_to_yield("455", 3.0), 3.455);
  EXPECT_EQ(digits_to_yield("45", 3.0), 3.45);
  EXPECT_EQ(digits_to_yield("05", 3.0), 3.05);
  EXPECT_EQ(digits_to_yield("005", 3.0), 3.005);
  // Length is counted in digits, not bytes: these two full-width digits take six bytes in UTF-8
  // and are still divided by 100.
  EXPECT_EQ(digits_to_yield("４５", 3.0), 3.45);
  const std::string too_long_for_64_bits(40, '9');
  const std::string full_width_too_long = "９２２３３７２０３６８５４７７５８０８９";
  // Digits of the wrong number give the length message, even when the value would not fit 64 bits,
  // as with 9223372036854775808, one above the signed maximum. Any other character, or no text at
  // all, gives the invalid-digits message. Both quote the text as passed.
  const std::pair<std::string, std::string> failures[] = {
      {"4545", "Unsupported digit length: '4545'"},
      {"4", "Unsupported digit length: '4'"},
      {"9223372036854775808", "Unsupported digit length: '9223372036854775808'"},
      {too_long_for_64_bits, "Unsupported digit length: '" + too_long_for_64_bits + "'"},
      {full_width_too_long, "Unsupported digit length: '" + full_width_too_long + "'"},
      {"4x", "Invalid digits: '4x'"},
      {"", "Invalid digits: ''"},
  };
  for (const auto& [digits, message] : failures) {
    try {
      digits_to_yield(digits, 3.0);
      // Reached only when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << digits;
    } catch (const base::ValueError& e) {
      // Caught through the base type and then checked for the specific one, so callers may catch
      // either.
      EXPECT_NE(dynamic_cast<const QuoteParseError*>(&e), nullptr);
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(ParseSideMarker, ExactMarkersOnly) {
  EXPECT_EQ(parse_side_marker("+"), "BUY");
  EXPECT_EQ(parse_side_marker("사자"), "BUY");
  EXPECT_EQ(parse_side_marker("-"), "SELL");
  EXPECT_EQ(parse_side_marker("팔자"), "SELL");
  // The marker is not trimmed, so " +" is refused, although a quote line may have a space between
  // price and marker.
  const std::pair<const char*, const char*> failures[] = {
      {"*", "Unknown side marker: '*'"},
      {" +", "Unknown side marker: ' +'"},
  };
  for (const auto& [marker, message] : failures) {
    try {
      parse_side_marker(marker);
      ADD_FAILURE() << marker;
    } catch (const QuoteParseError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(ExtractMeta, SenderTimeAndBody) {
  const LineMeta m = extract_meta("  딜러A  (09:15:02) ： 25-10 45+");
  EXPECT_EQ(m.sender, "딜러A");
  EXPECT_EQ(m.timestamp, at(9, 15, 2));
  EXPECT_EQ(m.body, "25-10 45+");
  const LineMeta plain = extract_meta("25-10 45+");
  EXPECT_EQ(plain.sender, std::nullopt);
  EXPECT_EQ(plain.timestamp, std::nullopt);
  EXPECT_EQ(plain.body, "25-10 45+");
  // A line that is not valid UTF-8 is not split: even with a well-formed time in it, the whole
  // line comes back as the body.
  EXPECT_EQ(extract_meta("\xff (09:15): x").body, "\xff (09:15): x");
}

TEST(FormatParserResult, FourLines) {
  const auto q = parse_quote_line("딜러A (09:15:02) : 25-10 45+", TARGET, 3.0);
  ASSERT_TRUE(q);
  // The sender, time and quantity are left out, and no line feed follows the last line.
  EXPECT_EQ(format_parser_result(*q),
            "instrument = 25-10\nyield = 3.45\nside = BUY\nraw_token = 45+");
}

}  // namespace
}  // namespace orvane::source
