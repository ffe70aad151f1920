// The value types the watch rules pass between them: the watcher's state words, one
// recognised quote, the outcome of the threshold rule and the watcher's run state.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/crypto.h"

namespace orvane::core {

// The watcher's state words. Each member's text is its own name, and a member compares equal
// to its text (AppStatus::ERROR == "ERROR"), so it can stand wherever a state text is
// expected (the runtime status's `state`).
class AppStatus {
 public:
  enum Member : std::uint8_t {
    IDLE,
    STARTING,
    WATCHING,
    QUOTE_FOUND,
    CALCULATING,
    NO_TRIGGER,
    TRIGGERED,
    SENDING,
    SENT,
    DONE,
    STOPPED,
    EXCEL_WAIT,
    ERROR,
  };
  static constexpr std::size_t COUNT = 13;

  constexpr AppStatus(Member m) noexcept : member_(m) {}  // NOLINT: implicit by design

  constexpr Member member() const noexcept { return member_; }
  // The member's text, its own name.
  constexpr std::string_view value() const noexcept { return NAMES[member_]; }

  // Lookup by member name (exact, case-sensitive); nullopt for an unknown name.
  static std::optional<AppStatus> from_name(std::string_view name) noexcept;
  // Every member in declaration order.
  static constexpr std::array<Member, COUNT> members() noexcept {
    return {IDLE,    STARTING, WATCHING, QUOTE_FOUND, CALCULATING, NO_TRIGGER, TRIGGERED,
            SENDING, SENT,     DONE,     STOPPED,     EXCEL_WAIT,  ERROR};
  }

  friend constexpr bool operator==(AppStatus a, AppStatus b) noexcept {
    return a.member_ == b.member_;
  }
  friend constexpr bool operator==(AppStatus a, std::string_view text) noexcept {
    return a.value() == text;
  }

 private:
  static constexpr std::array<std::string_view, COUNT> NAMES = {
      "IDLE",    "STARTING", "WATCHING", "QUOTE_FOUND", "CALCULATING", "NO_TRIGGER", "TRIGGERED",
      "SENDING", "SENT",     "DONE",     "STOPPED",     "EXCEL_WAIT",  "ERROR"};
  Member member_;
};

// A date-time without time zone. Quotes carry 1 January 1900 at the chat line's time of day.
using LocalDateTime = std::chrono::local_seconds;

// One recognised quote; immutable (const fields, built by name with designated initialisers;
// leaving out a field without a default does not compile). The record checks nothing: its
// makers supply consistent values. Equality and hashing go field by field.
struct Quote {
  const std::string instrument;  // the watched instrument the line was matched against
  const std::string raw_line;    // the chat line, trimmed
  const std::string raw_token;   // price and side marker as written, e.g. "93+" or "455 팔자"
  const double yield_value;      // the quoted yield in percent
  const std::string side;        // "BUY" or "SELL"
  const std::optional<LocalDateTime> timestamp = std::nullopt;  // only the time of day counts
  const std::optional<std::string> sender = std::nullopt;
  const std::int64_t quantity = 100;  // in units of 억; 100 when the line names none

  // Lower-case hex SHA-1 of raw_line's UTF-8 bytes, exactly as stored (40 characters).
  std::string fingerprint() const { return base::sha1_hex(raw_line); }

  friend bool operator==(const Quote&, const Quote&) = default;
};

// The outcome of the threshold rule; immutable, built like Quote. Made by evaluate().
struct TriggerResult {
  const bool triggered;
  const std::string reason;  // how the P&L stood against the threshold, one line
  const double pnl;
  const std::optional<Quote> quote = std::nullopt;

  friend bool operator==(const TriggerResult&, const TriggerResult&) = default;
};

// The watcher's run state, changed in place by its owner. Not hashable.
struct WatcherSession {
  std::unordered_set<std::string> processed_fingerprints{};
  AppStatus status = AppStatus::IDLE;
};

}  // namespace orvane::core

template <>
struct std::hash<orvane::core::Quote> {
  std::size_t operator()(const orvane::core::Quote& q) const noexcept;
};

template <>
struct std::hash<orvane::core::TriggerResult> {
  std::size_t operator()(const orvane::core::TriggerResult& r) const noexcept;
};
