// The watched instrument: what a quote line must name and carry, and where its yield and P&L
// live in the workbook. Immutable once built; two slots with equal fields are equal. Building
// one converts and checks nothing (the profile adapter fills it from a profile).
//
// Beside it, the small operations on a sheet laid out with one row per instrument (slot rows):
// forming a row's cell addresses, telling which slot row a watch cell designates, and the forms
// in which instrument texts and yield prefixes are compared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/com.h"

namespace orvane::excel {

struct InstrumentSlot {
  const std::string instrument;     // instrument code that quote lines must name
  const std::int64_t row;           // the slot's sheet row; 0 when it comes from no row
  const std::string looking_for;    // "BID" or "OFFER"
  const std::string required_side;  // "BUY" or "SELL": the side a quote must have
  const std::int64_t qty_abs;       // the quantity a quote must carry
  const double yield_prefix;        // added to a quote's two- or three-digit price
  const std::string input_cell;     // where the yield is written
  const std::string qty_cell;       // "" when the slot has none
  const std::string pnl_cell;       // where the P&L is read

  bool operator==(const InstrumentSlot&) const = default;
};

// (input cell, quantity cell, P&L cell) of a slot row: each column exactly as given followed by
// the row, the P&L's row moved by pnl_row_offset. Nothing is checked.
std::tuple<std::string, std::string, std::string> bind_slot_cells(std::int64_t row,
                                                                  const std::string& input_col,
                                                                  const std::string& qty_col,
                                                                  const std::string& pnl_col,
                                                                  std::int64_t pnl_row_offset);

// The instrument text in the form two instruments are compared in: trimmed, with one leading
// Korean treasury prefix "국고" (and the blanks after it) removed. Case and inner spacing stay.
// An empty cell gives ""; other values go by their text form.
std::string normalize_instrument(const platform::ComValue& raw);
std::string normalize_instrument(std::string_view raw);

// The whole-number part of a yield's magnitude (3.255 -> 3.0, -2.9 -> 2.0). base::ValueError
// for NaN, base::OverflowError for an infinity.
double prefix_from_prev_yield(double value);

struct WatchCell {
  std::string watch_cell;            // its address, for messages
  std::string formula;               // as Excel reports it; "" when it has none
  platform::ComValue value;          // its value
  std::string sheet_name;            // the sheet it lives on
  std::string instrument_col = "A";  // column of the slot rows' instrument cells
};

// The slot row a watch cell designates: by a formula that is a single reference to an
// instrument cell ("=A6", "=$A$6", "=Sheet1!A6", "='My Sheet'!A6"), or by naming the instrument
// itself, which exactly one slot row must hold. slot_rows gives the allowed rows in the order
// they are searched. Failures are ExcelBridgeError, <cell> being the stripped watch cell:
//   "Slot row allowlist is empty"
//   "<cell> formula is not a single <COL>{row} ref: '<formula>'"
//   "<cell> formula must reference column <COL>, got '<formula>'"
//   "<cell> formula must reference the current sheet, got '<formula>'"
//   "<cell> row <row> is not in EXCEL_SLOT_ROWS"
//   "<cell> is empty"
//   "<cell> instrument '<instrument>' matches <count> slot rows"
std::int64_t parse_watch_row(const WatchCell& cell, const std::vector<std::int64_t>& slot_rows,
                             const std::map<std::int64_t, std::string>& instruments_by_row);

}  // namespace orvane::excel
