// Recognises a quote for the watched instrument in one chat line.
//
// Grammar (Korean bond-market shorthand), matched in Unicode mode, where a digit is any Unicode
// decimal digit and white space is the system's white-space set:
//   [sender (h:mm[:ss]) :]  ... TARGET <ws+> PRICE <ws*> SIDE [QTY [억]] [remark]
// - TARGET: the instrument code, literally; the character before and after it (if any) is
//   neither a digit nor "-". Only its leftmost occurrence counts.
// - PRICE: two or three digits, added to the yield prefix as hundredths or thousandths.
// - SIDE: "+" or "사자" (BUY), "-" or "팔자" (SELL).
// - QTY: digits, optional white space, optional "억"; absent means 100.
// - remark: anything starting with "(" or "*".
// The optional "sender (time) :" prefix (ASCII or full-width colon) gives the quote's sender and
// time of day.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/models.h"

namespace orvane::source {

// A value outside the grammar passed to digits_to_yield or parse_side_marker.
class QuoteParseError : public base::ValueError {
 public:
  using base::ValueError::ValueError;
};

// The quote that `line` carries for `target`, or nullopt when it carries none (invalid UTF-8
// and quantities beyond 64 bits simply give no quote). Time is linear in the line's length.
// Fails (base::Error) only if the pattern engine itself fails, which no line causes: its
// failures are never taken for "no quote".
// `required_side` "BUY"/"SELL" (any letter case) filters the side; absent, empty or any other
// word lets both through. `required_qty` must equal the line's quantity (100 when none given).
std::optional<core::Quote> parse_quote_line(std::optional<std::string_view> line,
                                            std::string_view target, double yield_prefix,
                                            std::optional<std::string_view> required_side = "ANY",
                                            std::int64_t required_qty = 100);

// The compiled pattern of `target`: the literal target not touched by a digit or "-" on either
// side. Immutable; may be shared between threads.
class TargetPattern {
 public:
  struct Match {
    std::size_t begin;  // byte offsets into the searched text
    std::size_t end;
  };
  // The leftmost match in `text`; nullopt when there is none or `text` is not valid UTF-8.
  std::optional<Match> search(std::string_view text) const;
  const std::string& target() const noexcept { return target_; }

 private:
  friend  // QuoteParseError when `target` is not valid UTF-8.
      TargetPattern
      build_target_pattern(std::string_view target);
  struct Code;
  std::string target_;
  std::shared_ptr<const Code> code_;
};

// QuoteParseError when `target` is not valid UTF-8.
TargetPattern build_target_pattern(std::string_view target);

// prefix + n/100 for two digits, prefix + n/1000 for three (n read by the digits' decimal
// values). QuoteParseError "Unsupported digit length: <quoted>" for another length, and
// "Invalid digits: <quoted>" for text that is not a run of digits.
double digits_to_yield(std::string_view digits, double yield_prefix);

// "+" or "사자" -> "BUY"; "-" or "팔자" -> "SELL", compared exactly (no trimming).
// QuoteParseError "Unknown side marker: <quoted>" otherwise.
std::string parse_side_marker(std::string_view marker);

// The sender-and-time prefix of a chat line.
struct LineMeta {
  std::optional<std::string> sender;             // trimmed; absent when empty
  std::optional<core::LocalDateTime> timestamp;  // 1900-01-01 at the time; absent if invalid
  std::string body;                              // the rest of the line, or the whole line
};
// No prefix (or text that is not valid UTF-8) gives (absent, absent, line). The sender is the
// shortest text before a "(h:mm[:ss])" that is followed by optional white space and a colon.
LineMeta extract_meta(std::string_view line);

// "instrument = ...\nyield = ...\nside = ...\nraw_token = ..." (no final line feed).
std::string format_parser_result(const core::Quote& quote);

}  // namespace orvane::source
