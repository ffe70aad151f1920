/*
 * Checks how a profile's looking-for word becomes the side a quote must have: BID gives BUY, OFFER
 * gives SELL. One table lists words that pass once trimmed and upper-cased; the others list input
 * refused with an exact message.
 */
#include "app/state/side_map.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace orvane::app::state {
namespace {

TEST(SideMap, NormalisesAndMapsTheLookingForWord) {
  // The last row pads the word with U+3000, the ideographic space, so the trim must go beyond
  // ASCII blanks.
  const std::pair<const char*, const char*> cases[] = {
      {" offer ", "OFFER"}, {"Bid", "BID"}, {"BID", "BID"}, {"\u3000bid\t", "BID"}};
  for (const auto& [word, normal] : cases) {
    EXPECT_EQ(normalize_looking_for(word), normal) << word;
    // normal is a char pointer: without the std::string, == would compare addresses.
    EXPECT_EQ(required_side_from_looking_for(word), std::string(normal) == "BID" ? "BUY" : "SELL");
  }
  EXPECT_EQ(normalize_looking_for(base::Json(" offer ")), "OFFER");
}

TEST(SideMap, RefusesOtherWordsNamingThemAsReceived) {
  // Messages quote the word before any trimming, so ' sell ' keeps its blanks; an absent word
  // shows as None without quotes.
  const std::pair<std::optional<std::string_view>, const char*> refused[] = {
      {"BUY", "Looking_for must be BID or OFFER, got 'BUY'"},
      {"", "Looking_for must be BID or OFFER, got ''"},
      {std::nullopt, "Looking_for must be BID or OFFER, got None"},
      {" sell ", "Looking_for must be BID or OFFER, got ' sell '"},
  };
  for (const auto& [word, message] : refused) {
    for (auto op : {normalize_looking_for, required_side_from_looking_for}) {
      try {
        op(word);
        ADD_FAILURE() << message;
      } catch (const base::ValueError& e) {
        EXPECT_STREQ(e.what(), message);
      }
    }
  }
  const std::pair<base::Json, const char*> refused_values[] = {
      {base::Json(), "Looking_for must be BID or OFFER, got None"},
      {base::Json(5), "Looking_for must be BID or OFFER, got 5"},
  };
  for (const auto& [value, message] : refused_values) {
    try {
      normalize_looking_for(value);
      ADD_FAILURE() << message;
    } catch (const base::ValueError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace orvane::app::state
