// The confirmation-message template over arbitrary template text, with a quote and P&L taken
// from the input. Input: one byte choosing the quote, eight bytes of P&L, then the template.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/error.h"
#include "core/models.h"
#include "core/trigger.h"
#include "fuzz_input.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t pick = in.byte();
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | in.byte();
  double pnl;
  std::memcpy(&pnl, &bits, sizeof pnl);
  const std::string template_text(in.rest());

  static const char* const TOKENS[] = {"45+", "455 팔자", "05-", "995사자", "45 +", "", "x"};
  const core::Quote quote{.instrument = pick & 1 ? "25-10" : "국고 3Y",
                          .raw_line = "딜러A (09:15): 25-10 45+",
                          .raw_token = TOKENS[pick % std::size(TOKENS)],
                          .yield_value = 3.0 + (pick % 7) / 100.0,
                          .side = pick & 2 ? "BUY" : "SELL",
                          .timestamp = std::nullopt,
                          .sender = std::nullopt,
                          .quantity = pick & 4 ? 100 : static_cast<std::int64_t>(pick) - 128};
  try {
    const std::string message = core::format_message(template_text, quote, pnl);
    fuzz::require(message.size() <= 64 * (template_text.size() + 1) * 1024, "bounded output");
  } catch (const base::ValueError&) {
  }
  return 0;
}
