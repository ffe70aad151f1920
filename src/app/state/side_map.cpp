/*
 * Reduces a profile's looking-for value to one of two exact words and derives the quote side from
 * it. The JSON and side functions both go through normalize_looking_for, so one rule decides what
 * is accepted.
 */
#include "app/state/side_map.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "core/trigger.h"

namespace orvane::app::state {
namespace {

[[noreturn]] void refuse(const std::string& shown) {
  throw base::ValueError("Looking_for must be BID or OFFER, got " + shown);
}

}  // namespace

std::string normalize_looking_for(std::optional<std::string_view> looking_for) {
  const std::string word = base::to_upper(base::strip(looking_for.value_or("")));
  if (word == core::LOOKING_BID || word == core::LOOKING_OFFER) return word;
  // An absent value became "" above, so the original argument is tested again to show None instead
  // of quoted empty text.
  refuse(looking_for ? base::quote_text(*looking_for) : "None");
}

std::string normalize_looking_for_json(const base::Json& looking_for) {
  if (!looking_for.is_string()) refuse(base::quote_value(looking_for));
  return normalize_looking_for(std::string_view(looking_for.get_ref<const std::string&>()));
}

std::string required_side_from_looking_for(std::optional<std::string_view> looking_for) {
  return normalize_looking_for(looking_for) == core::LOOKING_BID ? "BUY" : "SELL";
}

}  // namespace orvane::app::state
