// The rules between a recognised quote and the confirmation message: the side words, the
// sanity band around the threshold, the threshold rule and the message composer.
//
// All functions are pure. Refusals are base::ValueError with fixed messages that name the
// offending value in its quoted form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/models.h"

namespace orvane::core {

// What a trader looks for, and the side a quote must then have.
inline constexpr std::string_view LOOKING_BID = "BID";      // requires "BUY"
inline constexpr std::string_view LOOKING_OFFER = "OFFER";  // requires "SELL"

// "<instrument> / <looking_for>", both unchanged.
std::string format_looking_for_label(std::string_view instrument, std::string_view looking_for);

// The price with the opposite side marker in the same notation: "93+" -> "93-",
// "245팔자" -> "245사자", "93 +" -> "93 -". The token (absent counts as empty) is trimmed first
// and the result trimmed. "Cannot flip side token: <quoted token or None>" when it ends with no
// side marker.
std::string flip_side_token(std::optional<std::string_view> raw_token);

// True when |pnl - threshold| exceeds max(|threshold| * band_pct / 100, abs_floor); a deviation
// equal to the bound is inside. A NaN P&L is never outside.
bool pnl_outside_sanity_band(double pnl, double threshold, double band_pct, double abs_floor);

// The threshold rule. `threshold_op` is trimmed; absent or empty means "<=". "<=" fires when
// pnl <= threshold, ">=" when pnl >= threshold. The reason reads
// "pnl <pnl> <op> threshold <threshold>" with the operator that held (">" or "<" when the rule
// does not fire) and both numbers in their shortest form. Any other operator:
// "Threshold_op must be <= or >=, got <quoted operator or None>".
TriggerResult evaluate(const Quote& quote, double pnl, double threshold,
                       std::optional<std::string_view> threshold_op = "<=");

// The confirmation message: `template_text` filled with the fields instrument, raw_token,
// confirm_token (the flipped token, plus " <quantity>억" when the quantity is not 100),
// yield_value, side, pnl, raw_line and quantity (template syntax: core/template_format.h).
// Fails when the token cannot be flipped (whether or not the template uses it) and when the
// template is malformed or names anything else.
std::string format_message(std::string_view template_text, const Quote& quote, double pnl);

// The magnitude of a signed quantity that must be a non-zero whole number (within 1e-9 of zero
// is zero; within 1e-6 of a whole number is whole). Non-finite quantities, magnitudes that round
// to 0 and magnitudes beyond 64 bits are refused too:
// "Qty must be a non-zero integer, got <qty>".
std::int64_t qty_magnitude(double qty);

// ("BID", "BUY") for a negative quantity, ("OFFER", "SELL") for a positive one; refuses what
// qty_magnitude refuses.
std::pair<std::string, std::string> looking_for_from_qty(double qty);

}  // namespace orvane::core
