// The watched instrument: what a quote line must name and carry, and where its yield and P&L
// live in the workbook. Immutable once built; two slots with equal fields are equal. Building
// one converts and checks nothing (the profile adapter fills it from a profile).
#pragma once

#include <cstdint>
#include <string>

namespace orvane::excel {

struct InstrumentSlot {
  const std::string instrument;  // instrument code that quote lines must name
  const std::int64_t row;
  const std::string looking_for;    // "BID" or "OFFER"
  const std::string required_side;  // "BUY" or "SELL": the side a quote must have
  const std::int64_t qty_abs;       // the quantity a quote must carry
  const double yield_prefix;        // added to a quote's two- or three-digit price
  const std::string input_cell;     // where the yield is written
  const std::string qty_cell;
  const std::string pnl_cell;  // where the P&L is read

  bool operator==(const InstrumentSlot&) const = default;
};

}  // namespace orvane::excel
