/*
 * Decides whether a P&L meets its threshold, tests it for plausibility and composes the
 * confirmation text for a quote. The functions share no state; format_message builds on
 * flip_side_token, and looking_for_from_qty on the refusals of qty_magnitude. Input they refuse
 * leaves as base::ValueError, where quoted_or_none keeps an absent value (None) apart from an
 * empty one (quoted).
 */
#include "core/trigger.h"

#include <cmath>

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "core/template_format.h"

namespace orvane::core {
namespace {

std::string quoted_or_none(std::optional<std::string_view> value) {
  return value ? base::quote_text(*value) : "None";
}

}  // namespace

std::string format_looking_for_label(std::string_view instrument, std::string_view looking_for) {
  return std::string(instrument) + " / " + std::string(looking_for);
}

std::string flip_side_token(std::optional<std::string_view> raw_token) {
  const std::string token = base::strip(raw_token.value_or(""));
  struct Flip {
    std::string_view marker, opposite;
  };
  // No marker is the ending of another, so at most one row matches and their order does not
  // matter.
  static constexpr Flip FLIPS[] = {{"+", "-"}, {"-", "+"}, {"사자", "팔자"}, {"팔자", "사자"}};
  for (const Flip& f : FLIPS) {
    if (token.ends_with(f.marker)) {
      return base::strip(token.substr(0, token.size() - f.marker.size()) + std::string(f.opposite));
    }
  }
  throw base::ValueError("Cannot flip side token: " + quoted_or_none(raw_token));
}

bool pnl_outside_sanity_band(double pnl, double threshold, double band_pct, double abs_floor) {
  const double relative = std::fabs(threshold) * (band_pct / 100.0);
  // The wider bound wins: threshold -200, band 10 and floor 5 give 20, so -220 is inside and -221
  // outside. At threshold 0 only the floor counts.
  const double max_dev = abs_floor > relative ? abs_floor : relative;
  return std::fabs(pnl - threshold) > max_dev;
}

TriggerResult evaluate(const Quote& quote, double pnl, double threshold,
                       std::optional<std::string_view> threshold_op) {
  // Emptiness is tested before trimming, so an operator of blanks alone does not get the default
  // and is refused below.
  const std::string op =
      threshold_op && !threshold_op->empty() ? base::strip(*threshold_op) : std::string("<=");
  bool triggered;
  std::string_view shown;
  if (op == "<=") {
    triggered = pnl <= threshold;
    shown = triggered ? "<=" : ">";
  } else if (op == ">=") {
    triggered = pnl >= threshold;
    shown = triggered ? ">=" : "<";
  } else {
    throw base::ValueError("Threshold_op must be <= or >=, got " + quoted_or_none(threshold_op));
  }
  return TriggerResult{.triggered = triggered,
                       .reason = "pnl " + base::format_double(pnl) + " " + std::string(shown) +
                                 " threshold " + base::format_double(threshold),
                       .pnl = pnl,
                       .quote = quote};
}

std::string format_message(std::string_view template_text, const Quote& quote, double pnl) {
  std::string confirm_token = flip_side_token(quote.raw_token);
  if (quote.quantity != 100) {
    confirm_token.append(" ").append(base::format_int(quote.quantity)).append("억");
  }
  // The fields hold views, so confirm_token must be complete before this point (an append may move
  // its buffer) and must outlive the fill_template call.
  const TemplateField fields[] = {
      {"instrument", std::string_view(quote.instrument)},
      {"raw_token", std::string_view(quote.raw_token)},
      {"confirm_token", std::string_view(confirm_token)},
      {"yield_value", quote.yield_value},
      {"side", std::string_view(quote.side)},
      {"pnl", pnl},
      {"raw_line", std::string_view(quote.raw_line)},
      {"quantity", quote.quantity},
  };
  return fill_template(template_text, fields);
}

std::int64_t qty_magnitude(double qty) {
  const auto refuse = [qty] {
    return base::ValueError("Qty must be a non-zero integer, got " + base::format_double(qty));
  };
  // The upper limit lies just under 2^63 (about 9.223e18), which keeps the final cast in range.
  const double magnitude = std::fabs(qty);
  // NaN fails every comparison, so test for the accepted range rather than against it.
  if (!(magnitude >= 1e-9) || !(magnitude < 9.2e18)) throw refuse();
  const double n = std::nearbyint(magnitude);
  // 2.9999999 is 1e-7 from 3 and gives 3; 2.5 is refused. 0.0000005 passes the lower limit and the
  // tolerance, so only the test for n == 0 stops it.
  if (std::fabs(magnitude - n) > 1e-6 || n == 0.0) throw refuse();
  return static_cast<std::int64_t>(n);
}

std::pair<std::string, std::string> looking_for_from_qty(double qty) {
  // Called only for its refusals: past it qty is finite and not zero, so the sign alone decides.
  qty_magnitude(qty);
  if (qty < 0) return {std::string(LOOKING_BID), "BUY"};
  return {std::string(LOOKING_OFFER), "SELL"};
}

}  // namespace orvane::core
