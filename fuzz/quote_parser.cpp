// The quote parser over arbitrary line and target bytes. Input: one byte of required quantity,
// the target, a NUL, then the line.
#include "source/quote_parser.h"

#include <cstdint>
#include <string>

#include "base/text.h"
#include "fuzz_input.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::int64_t required_qty = in.byte() % 4 == 0 ? 50 : 100;
  const std::string target(in.text_until('\0'));
  const std::string line(in.rest());

  const auto quote = source::parse_quote_line(line, target, 3.0, "ANY", required_qty);
  const source::LineMeta meta = source::extract_meta(line);
  if (quote) {
    fuzz::require(quote->instrument == target, "instrument is the target");
    fuzz::require(quote->raw_line == base::strip(line), "raw line is the line trimmed");
    fuzz::require(quote->raw_line.find(quote->raw_token) != std::string::npos,
                  "raw token is part of the line");
    fuzz::require(quote->side == "BUY" || quote->side == "SELL", "side word");
    fuzz::require(quote->quantity == required_qty, "quantity is the required one");
    fuzz::require(quote->sender == meta.sender && quote->timestamp == meta.timestamp,
                  "sender and time are those of the line's prefix");
    source::format_parser_result(*quote);
    // The side filter only removes quotes.
    const auto same_side = source::parse_quote_line(line, target, 3.0, quote->side, required_qty);
    fuzz::require(same_side && same_side->raw_token == quote->raw_token, "side filter keeps");
  }
  if (meta.sender || meta.timestamp) {
    // The body runs to the end of the line, or to the line feed that ends it.
    const std::string_view text = line.ends_with('\n') && !line.ends_with(meta.body)
                                      ? std::string_view(line).substr(0, line.size() - 1)
                                      : std::string_view(line);
    fuzz::require(text.ends_with(meta.body), "the body ends the line");
  }
  return 0;
}
