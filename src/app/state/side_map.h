// The looking-for words of a profile and the side a quote must then have.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane::app::state {

// "BID" or "OFFER": the word trimmed and upper-cased (absent counts as empty). Anything else is
// a base::ValueError "Looking_for must be BID or OFFER, got <quoted form as received>", with
// None for an absent value.
std::string normalize_looking_for(std::optional<std::string_view> looking_for);
// The same for an unconverted profile value: a JSON text as above; null and any other value
// are refused, named in their quoted form. (A template so that only a Json argument picks it.)
std::string normalize_looking_for_json(const base::Json& looking_for);
template <std::same_as<base::Json> T>
std::string normalize_looking_for(const T& looking_for) {
  return normalize_looking_for_json(looking_for);
}

// "BUY" for "BID", "SELL" for "OFFER", after the same normalising; refuses what
// normalize_looking_for refuses, with the same message. The side word BUY itself is refused.
std::string required_side_from_looking_for(std::optional<std::string_view> looking_for);

}  // namespace orvane::app::state
