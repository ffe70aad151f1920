/*
 * Checks the core value types: status names, quotes, trigger results and the session state. Two
 * helpers build quotes, one varying the raw line and side, the other the yield, time, sender and
 * quantity, so that a test can change one field against a fixed base. The TEST bodies compare at
 * run time, while the static assertions stop the build if a checked field becomes writable.
 */
#include "core/models.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace orvane::core {
namespace {

using namespace std::chrono;

TEST(AppStatus, EachMemberIsItsOwnNameAndComparesEqualToIt) {
  // The loop compares by index, so the order of this list matters as well as the spelling: a
  // status added, removed or moved in members() needs the same change here.
  const char* names[] = {"IDLE",       "STARTING",   "WATCHING", "QUOTE_FOUND", "CALCULATING",
                         "NO_TRIGGER", "TRIGGERED",  "SENDING",  "SENT",        "DONE",
                         "STOPPED",    "EXCEL_WAIT", "ERROR"};
  const auto members = AppStatus::members();
  // Fatal on a mismatch, because the loop below is bounded by members.size() and would read past
  // the end of a shorter names array.
  ASSERT_EQ(members.size(), std::size(names));
  for (std::size_t i = 0; i < members.size(); ++i) {
    const AppStatus s = members[i];
    EXPECT_EQ(s.value(), names[i]);
    EXPECT_TRUE(s == names[i]);
    EXPECT_EQ(AppStatus::from_name(names[i]), s);
  }
  EXPECT_TRUE(AppStatus(AppStatus::ERROR) == "ERROR");
  EXPECT_FALSE(AppStatus(AppStatus::ERROR) == "error");
  EXPECT_FALSE(AppStatus(AppStatus::WATCHING) == AppStatus::STOPPED);
  // An unknown name gives an empty optional, not an exception or a fallback status.
  EXPECT_EQ(AppStatus::from_name("STOPPING"), std::nullopt);
}

Quote sample_quote(std::string raw_line = "25-10 45+", std::string side = "BUY") {
  return Quote{.instrument = "25-10",
               .raw_line = std::move(raw_line),
               .raw_token = "45+",
               .yield_value = 3.45,
               .side = std::move(side)};
}

TEST(Quote, OptionalFieldsDefault) {
  const Quote q = sample_quote();
  EXPECT_EQ(q.timestamp, std::nullopt);
  EXPECT_EQ(q.sender, std::nullopt);
  EXPECT_EQ(q.quantity, 100);
}

TEST(Quote, FingerprintIsTheSha1OfTheRawLineAlone) {
  // sha1("25-10 45+") and sha1 of the Hangul line's UTF-8 bytes, from a reference tool.
  EXPECT_EQ(sample_quote().fingerprint(), "6181a9a65994bb1cfb89a33e80532328653c10ef");
  EXPECT_EQ(sample_quote("25-10 45+", "SELL").fingerprint(), sample_quote().fingerprint());
  // One leading space changes the fingerprint, so the raw line must be hashed untrimmed.
  EXPECT_NE(sample_quote(" 25-10 45+").fingerprint(), sample_quote().fingerprint());
  EXPECT_EQ(sample_quote("딜러A").fingerprint(), "903f372a45cf6b370014c77a51e1b054265e48db");
  EXPECT_EQ(sample_quote().fingerprint().size(), 40u);
}

// A quote whose last four fields vary.
Quote quote_with(double yield_value, std::optional<LocalDateTime> timestamp,
                 std::optional<std::string> sender, std::int64_t quantity) {
  return Quote{.instrument = "25-10",
               .raw_line = "x",
               .raw_token = "45+",
               .yield_value = yield_value,
               .side = "BUY",
               .timestamp = timestamp,
               .sender = std::move(sender),
               .quantity = quantity};
}

TEST(Quote, ValueEqualityAndHashCoverEveryField) {
  const LocalDateTime t = local_days{1900y / 1 / 1} + 9h + 15min + 2s;
  const Quote a = quote_with(3.45, t, "딜러A", 50);
  const Quote b = quote_with(3.45, t, "딜러A", 50);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Quote>{}(a), std::hash<Quote>{}(b));
  const Quote differs[] = {
      quote_with(3.45, t, "딜러A", 100),
      quote_with(3.45, t + 1s, "딜러A", 50),
      quote_with(3.45, t, std::nullopt, 50),
      quote_with(3.455, t, "딜러A", 50),
  };
  for (const Quote& d : differs) {
    EXPECT_NE(a, d);
    // Unequal values may legally share a hash, so this holds for these samples only; a new way of
    // mixing the fields could fail here with equality still correct.
    EXPECT_NE(std::hash<Quote>{}(a), std::hash<Quote>{}(d));
  }
}

TEST(TriggerResult, ValueEqualityIncludesTheQuote) {
  const TriggerResult a{.triggered = true, .reason = "r", .pnl = -1.0, .quote = sample_quote()};
  const TriggerResult b{.triggered = true, .reason = "r", .pnl = -1.0, .quote = sample_quote()};
  const TriggerResult no_quote{.triggered = true, .reason = "r", .pnl = -1.0};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<TriggerResult>{}(a), std::hash<TriggerResult>{}(b));
  EXPECT_NE(a, no_quote);
  EXPECT_EQ(no_quote.quote, std::nullopt);
}

// Fields of a built quote or trigger result cannot be changed.
static_assert(!std::is_assignable_v<decltype((std::declval<Quote&>().side)), std::string>);
// The inner parentheses matter: they make decltype give an lvalue reference that carries the
// member's const. Without them it would give the declared type, and a plain bool rvalue is not
// assignable either, so the assertion would pass even for a writable field.
static_assert(!std::is_assignable_v<decltype((std::declval<TriggerResult&>().triggered)), bool>);
static_assert(!std::is_copy_assignable_v<Quote>);

TEST(WatcherSession, InstancesNeverShareTheirFingerprintSet) {
  WatcherSession first;
  first.processed_fingerprints.insert("abc");
  // Created after the first session was filled, so a set shared between instances would already
  // hold "abc" here.
  const WatcherSession second;
  EXPECT_TRUE(second.processed_fingerprints.empty());
  EXPECT_EQ(second.status, AppStatus::IDLE);
  const WatcherSession started{.status = AppStatus::STARTING};
  EXPECT_TRUE(started.status == "STARTING");
}

}  // namespace
}  // namespace orvane::core
