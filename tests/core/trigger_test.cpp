/*
 * Checks the steps from a quote and a P&L to an outgoing message: flipping the side marker,
 * testing the P&L against a sanity band and a threshold, filling the template, and reading the
 * side from the sign of a quantity. Most tests run a table of cases and compare the complete text,
 * so rewording a reason or an error message breaks them. value_error_of turns a refusal into a
 * string, which lets failures be compared like results. quote() supplies the base quote, and its
 * default quantity of 100 is the one for which the confirmation shows no amount.
 */
#include "core/trigger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/error.h"

namespace orvane::core {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The failure message of `f`, which must throw a plain value error.
template <typename F>
std::string value_error_of(F&& f) {
  // An exception not derived from base::ValueError passes through and fails the calling test. When
  // nothing is thrown, the placeholder text returned below matches no expected message.
  try {
    f();
  } catch (const base::ValueError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(FlipSideToken, FlipsTheMarkerInItsOwnNotation) {
  // Outer spaces are dropped, as in " 93사자 ", but a space before the marker stays, as in "93 +". A
  // marker with no number is accepted too.
  const std::pair<const char*, const char*> cases[] = {
      {"93+", "93-"},   {"93-", "93+"}, {"245팔자", "245사자"},   {" 93사자 ", "93팔자"},
      {"93 +", "93 -"}, {"+", "-"},     {"455 팔자", "455 사자"},
  };
  for (const auto& [token, flipped] : cases) EXPECT_EQ(flip_side_token(token), flipped) << token;
  // The marker has to come last, so text after it is refused. A missing token is reported as None
  // without quotes, which keeps it apart from the empty string.
  const std::pair<std::optional<std::string_view>, const char*> refused[] = {
      {"93", "Cannot flip side token: '93'"},
      {"93*", "Cannot flip side token: '93*'"},
      {"", "Cannot flip side token: ''"},
      {std::nullopt, "Cannot flip side token: None"},
      {"93+ ㅎ", "Cannot flip side token: '93+ ㅎ'"},
  };
  for (const auto& [token, message] : refused) {
    EXPECT_EQ(value_error_of([&] { flip_side_token(token); }), message);
  }
}

TEST(SanityBand, BoundIsTheLargerOfRelativeAndFloor) {
  struct Case {
    double pnl, threshold, band_pct, abs_floor;
    bool outside;
  };
  // The band is centred on the threshold, not on zero: at -50 million with 1000 percent it runs
  // from -550 million to 450 million, both ends inside. The 100 million floor takes over when the
  // relative part is smaller, as with a zero threshold. NaN is reported as inside, so a false
  // result does not prove that the P&L is a number.
  const Case cases[] = {
      {100000000.0, 0.0, 1000.0, 100000000.0, false},  // equal to the bound: inside
      {100000000.5, 0.0, 1000.0, 100000000.0, true},
      {-100000000.0, 0.0, 1000.0, 100000000.0, false},
      // Threshold -50 million: ten times its magnitude, 500 million either side.
      {450000000.0, -50000000.0, 1000.0, 100000000.0, false},
      {450000001.0, -50000000.0, 1000.0, 100000000.0, true},
      {-550000000.0, -50000000.0, 1000.0, 100000000.0, false},
      {-550000001.0, -50000000.0, 1000.0, 100000000.0, true},
      // Zero threshold and zero floor: anything but zero is outside.
      {0.0, 0.0, 1000.0, 0.0, false},
      {-0.0, 0.0, 1000.0, 0.0, false},
      {1e-300, 0.0, 1000.0, 0.0, true},
      {NaN, 0.0, 1000.0, 100000000.0, false},
      {INF, 0.0, 1000.0, 100000000.0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pnl_outside_sanity_band(c.pnl, c.threshold, c.band_pct, c.abs_floor), c.outside)
        << c.pnl << " around " << c.threshold;
  }
}

// The token also ends raw_line, so a test that passes another token changes both fields.
Quote quote(std::string raw_token = "93+", std::int64_t quantity = 100) {
  return Quote{.instrument = "25-10",
               .raw_line = "딜러A (09:15) : 25-10 " + raw_token,
               .raw_token = raw_token,
               .yield_value = 3.93,
               .side = "BUY",
               .quantity = quantity};
}

TEST(Evaluate, ThresholdRuleAndReason) {
  struct Case {
    double pnl, threshold;
    std::optional<std::string_view> op;
    bool triggered;
    const char* reason;
  };
  // The reason states the comparison that held, so a quote that does not trigger shows the
  // opposite operator: 1500.0 under "<=" reads "1500.0 > threshold 0.0". An empty or absent
  // operator means "<=", and spaces around an operator are ignored. NaN triggers in neither
  // direction, though its reason still prints the opposite operator.
  const Case cases[] = {
      {-1500.0, 0.0, "<=", true, "pnl -1500.0 <= threshold 0.0"},
      {1500.0, 0.0, "<=", false, "pnl 1500.0 > threshold 0.0"},
      {0.0, 0.0, "<=", true, "pnl 0.0 <= threshold 0.0"},
      {0.0, 0.0, ">=", true, "pnl 0.0 >= threshold 0.0"},
      {-1.5, 0.0, " >= ", false, "pnl -1.5 < threshold 0.0"},
      {2e16, 1e-5, ">=", true, "pnl 2e+16 >= threshold 1e-05"},
      {-1.0, 0.0, "", true, "pnl -1.0 <= threshold 0.0"},
      {-1.0, 0.0, std::nullopt, true, "pnl -1.0 <= threshold 0.0"},
      {NaN, 0.0, "<=", false, "pnl nan > threshold 0.0"},
      {NaN, 0.0, ">=", false, "pnl nan < threshold 0.0"},
  };
  for (const auto& c : cases) {
    const TriggerResult r = evaluate(quote(), c.pnl, c.threshold, c.op);
    EXPECT_EQ(r.triggered, c.triggered) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.quote, quote());
  }
  EXPECT_TRUE(evaluate(quote(), -1.0, 0.0).triggered);  // the default operator is "<="
}

TEST(Evaluate, RefusesOtherOperators) {
  // Two spaces are refused although an empty string selects the default. The message quotes the
  // operator as it was given, spaces included.
  const std::pair<std::optional<std::string_view>, const char*> refused[] = {
      {"=>", "Threshold_op must be <= or >=, got '=>'"},
      {"=<", "Threshold_op must be <= or >=, got '=<'"},
      {"<", "Threshold_op must be <= or >=, got '<'"},
      {"=", "Threshold_op must be <= or >=, got '='"},
      {"  ", "Threshold_op must be <= or >=, got '  '"},
  };
  for (const auto& [op, message] : refused) {
    EXPECT_EQ(value_error_of([&] { evaluate(quote(), 0.0, 0.0, op); }), message);
  }
}

TEST(FormatMessage, DefaultTemplate) {
  const char* DEFAULT_TEMPLATE = "{instrument} {confirm_token} ㅎㅈ";
  EXPECT_EQ(format_message(DEFAULT_TEMPLATE, quote(), -1500.0), "25-10 93- ㅎㅈ");
  // A quantity other than 100 is added to the confirmation token with the unit 억, and a negative
  // one keeps its sign.
  EXPECT_EQ(format_message(DEFAULT_TEMPLATE, quote("93+", 50), -1500.0), "25-10 93- 50억 ㅎㅈ");
  EXPECT_EQ(format_message(DEFAULT_TEMPLATE, quote("93+", -50), 0.0), "25-10 93- -50억 ㅎㅈ");
  EXPECT_EQ(format_message(DEFAULT_TEMPLATE, quote("245팔자"), 0.0), "25-10 245사자 ㅎㅈ");
}

TEST(FormatMessage, EveryPlaceholder) {
  // The amount belongs to {confirm_token} alone: {raw_token} stays 93+ and {quantity} gives the
  // bare number 50.
  EXPECT_EQ(format_message("{instrument}|{raw_token}|{confirm_token}|{yield_value}|{side}|{pnl}|"
                           "{raw_line}|{quantity}",
                           quote("93+", 50), -1500.0),
            "25-10|93+|93- 50억|3.93|BUY|-1500.0|딜러A (09:15) : 25-10 93+|50");
  // The P&L -1234567.5 is an exact tie and rounds to the even -1,234,568. Doubled braces come out
  // as single ones, so {{x}} is not taken for a field.
  EXPECT_EQ(format_message("{yield_value:.3f} {pnl:,.0f} {{x}}", quote(), -1234567.5),
            "3.930 -1,234,568 {x}");
  EXPECT_EQ(format_message("{raw_token!r} {side:>6}", quote(), 0.0), "'93+'    BUY");
  EXPECT_EQ(format_message("plain", quote(), 0.0), "plain");
}

TEST(FormatMessage, Failures) {
  // The token is flipped even when the template does not use it.
  EXPECT_EQ(value_error_of([] { format_message("{instrument}", quote("93"), 0.0); }),
            "Cannot flip side token: '93'");
  // Only the fact of a refusal is checked here, not its text. The last two name known fields but
  // give a format their type does not allow: d for a floating-point P&L, a precision for an
  // integer quantity.
  const char* templates[] = {"{unknown}", "{}",      "{0}",          "{instrument",
                             "}",         "{pnl:d}", "{quantity:.2}"};
  for (const char* t : templates) {
    EXPECT_NE(value_error_of([&] { format_message(t, quote(), 0.0); }), "<no error>") << t;
  }
}

TEST(QtyMagnitude, WholeNonZeroNumbersOnly) {
  // The sign is dropped, and a tiny deviation from a whole number is forgiven: 5.0000001 gives 5,
  // while 5.00001 is refused in the table below.
  const std::pair<double, std::int64_t> accepted[] = {
      {-3.0, 3}, {5.0000001, 5}, {-7.0, 7}, {1.0, 1}, {1e15, 1000000000000000}};
  for (const auto& [qty, n] : accepted) EXPECT_EQ(qty_magnitude(qty), n) << qty;
  const std::pair<double, const char*> refused[] = {
      {0.0, "Qty must be a non-zero integer, got 0.0"},
      {5.00001, "Qty must be a non-zero integer, got 5.00001"},
      {2.5, "Qty must be a non-zero integer, got 2.5"},
      {5e-10, "Qty must be a non-zero integer, got 5e-10"},
      {1e-7, "Qty must be a non-zero integer, got 1e-07"},  // would round to 0
      {NaN, "Qty must be a non-zero integer, got nan"},
      {-INF, "Qty must be a non-zero integer, got -inf"},
      {1e19, "Qty must be a non-zero integer, got 1e+19"},  // beyond 64 bits
  };
  for (const auto& [qty, message] : refused) {
    EXPECT_EQ(value_error_of([&] { qty_magnitude(qty); }), message);
  }
}

TEST(LookingForFromQty, SignChoosesTheSide) {
  // A negative quantity looks for a bid and a positive one for an offer. Zero has no side and
  // fails with the same message as qty_magnitude.
  EXPECT_EQ(looking_for_from_qty(-7.0), (std::pair<std::string, std::string>{"BID", "BUY"}));
  EXPECT_EQ(looking_for_from_qty(3.0), (std::pair<std::string, std::string>{"OFFER", "SELL"}));
  EXPECT_EQ(value_error_of([] { looking_for_from_qty(0.0); }),
            "Qty must be a non-zero integer, got 0.0");
}

TEST(FormatLookingForLabel, JoinsUnchanged) {
  EXPECT_EQ(format_looking_for_label("25-10", "BID"), "25-10 / BID");
  // Neither part is trimmed or upper-cased, so the space after "a" joins the one before the slash.
  EXPECT_EQ(format_looking_for_label(" a ", "offer"), " a  / offer");
}

}  // namespace
}  // namespace orvane::core
