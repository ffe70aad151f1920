#include "excel/instrument_slot.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "excel/cell_value.h"
#include "excel/errors.h"

namespace orvane::excel {
namespace {

constexpr std::string_view GUKGO = "국고";

bool is_ascii_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

// The position after the white space that starts at `pos`.
std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto d = base::decode_utf8_char(text, pos);
    if (d.code == base::INVALID_CHAR || !base::is_space(d.code)) break;
    pos += d.size;
  }
  return pos;
}

// A single cell reference: "=" [sheet "!"] ["$"] letters ["$"] digits, white space allowed
// after "=" and at the end. The sheet is either quoted ('My Sheet', no quote inside) or bare
// (no quote, no "!"). Digits are any script's decimal digits; the row is returned in ASCII.
struct CellRef {
  std::string sheet;  // "" when the reference names none; not yet trimmed
  std::string col;
  std::string row_digits;
};

std::optional<CellRef> match_column_row(std::string_view text, std::size_t pos) {
  CellRef ref;
  if (pos < text.size() && text[pos] == '$') ++pos;
  while (pos < text.size() && is_ascii_letter(static_cast<unsigned char>(text[pos]))) {
    ref.col += text[pos++];
  }
  if (ref.col.empty()) return std::nullopt;
  if (pos < text.size() && text[pos] == '$') ++pos;
  while (pos < text.size()) {
    const auto d = base::decode_utf8_char(text, pos);
    const int v = d.code == base::INVALID_CHAR ? -1 : base::decimal_digit_value(d.code);
    if (v < 0) break;
    ref.row_digits += static_cast<char>('0' + v);
    pos += d.size;
  }
  if (ref.row_digits.empty() || skip_space(text, pos) != text.size()) return std::nullopt;
  return ref;
}

std::optional<CellRef> match_cell_ref(std::string_view text) {
  if (text.empty() || text[0] != '=') return std::nullopt;
  const std::size_t after_eq = 1;
  const std::size_t p = skip_space(text, after_eq);
  auto with_sheet = [&](std::string_view sheet, std::size_t rest) -> std::optional<CellRef> {
    auto ref = match_column_row(text, rest);
    if (ref) ref->sheet = std::string(sheet);
    return ref;
  };
  if (p < text.size() && text[p] == '\'') {
    const std::size_t close = text.find('\'', p + 1);
    if (close != std::string_view::npos && close > p + 1 && close + 1 < text.size() &&
        text[close + 1] == '!') {
      if (auto ref = with_sheet(text.substr(p + 1, close - p - 1), close + 2)) return ref;
    }
  }
  // A bare sheet name runs up to the first "!"; it may take back the blanks after "=".
  const std::size_t bang = text.find('!', after_eq);
  if (bang != std::string_view::npos && bang > after_eq &&
      text.substr(after_eq, bang - after_eq).find('\'') == std::string_view::npos) {
    if (auto ref = with_sheet(text.substr(after_eq, bang - after_eq), bang + 1)) return ref;
  }
  return match_column_row(text, p);
}

// A row's digits without leading zeros ("0" for zero).
std::string without_leading_zeros(const std::string& digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

}  // namespace

std::tuple<std::string, std::string, std::string> bind_slot_cells(std::int64_t row,
                                                                  const std::string& input_col,
                                                                  const std::string& qty_col,
                                                                  const std::string& pnl_col,
                                                                  std::int64_t pnl_row_offset) {
  return {input_col + base::format_int(row), qty_col + base::format_int(row),
          pnl_col + base::format_int(row + pnl_row_offset)};
}

std::string normalize_instrument(std::string_view raw) {
  std::string text = base::strip(raw);
  if (text.starts_with(GUKGO)) text = base::strip(std::string_view(text).substr(GUKGO.size()));
  return text;
}

std::string normalize_instrument(const platform::ComValue& raw) {
  return raw.is_empty() ? std::string() : normalize_instrument(cell_text_form(raw));
}

double prefix_from_prev_yield(double value) {
  if (std::isnan(value)) throw base::ValueError("cannot convert float NaN to integer");
  if (std::isinf(value)) throw base::OverflowError("cannot convert float infinity to integer");
  return std::floor(std::fabs(value));
}

std::int64_t parse_watch_row(const WatchCell& watch, const std::vector<std::int64_t>& slot_rows,
                             const std::map<std::int64_t, std::string>& instruments_by_row) {
  const std::string cell = base::strip(watch.watch_cell);
  if (slot_rows.empty()) throw ExcelBridgeError("Slot row allowlist is empty");
  const std::set<std::int64_t> allowed(slot_rows.begin(), slot_rows.end());
  const std::string formula_text = base::strip(watch.formula);
  const std::string col_want =
      base::to_upper(base::strip(watch.instrument_col.empty() ? "A" : watch.instrument_col));

  if (formula_text.starts_with('=')) {
    const std::string quoted = base::quote_text(formula_text);
    const auto ref = match_cell_ref(formula_text);
    if (!ref) {
      throw ExcelBridgeError(cell + " formula is not a single " + col_want +
                             "{row} ref: " + quoted);
    }
    if (base::to_upper(ref->col) != col_want) {
      throw ExcelBridgeError(cell + " formula must reference column " + col_want + ", got " +
                             quoted);
    }
    const std::string sheet = base::strip(ref->sheet);
    const std::string expected_sheet = base::strip(watch.sheet_name);
    if (!sheet.empty() &&
        (expected_sheet.empty() || base::casefold(sheet) != base::casefold(expected_sheet))) {
      throw ExcelBridgeError(cell + " formula must reference the current sheet, got " + quoted);
    }
    const std::string row_text = without_leading_zeros(ref->row_digits);
    // A row too long for 64 bits is no slot row either.
    if (row_text.size() <= 18) {
      const std::int64_t row = std::stoll(row_text);
      if (allowed.contains(row)) return row;
    }
    throw ExcelBridgeError(cell + " row " + row_text + " is not in EXCEL_SLOT_ROWS");
  }

  std::string target = normalize_instrument(watch.value);
  if (target.empty()) target = normalize_instrument(formula_text);
  if (target.empty()) throw ExcelBridgeError(cell + " is empty");
  std::vector<std::int64_t> matches;
  for (std::int64_t r : slot_rows) {
    const auto it = instruments_by_row.find(r);
    if (normalize_instrument(it == instruments_by_row.end() ? std::string_view() : it->second) ==
        target) {
      matches.push_back(r);
    }
  }
  if (matches.size() != 1) {
    throw ExcelBridgeError(cell + " instrument " + base::quote_text(target) + " matches " +
                           std::to_string(matches.size()) + " slot rows");
  }
  return matches.front();
}

}  // namespace orvane::excel
