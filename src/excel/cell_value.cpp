/*
 * Every conversion here branches on the kind of the ComValue it is given, and no state is kept
 * between calls. The numeric path starts with the error-name lookup, which can recognise an
 * integer, a double or a text as an Excel error, and only then reads the value as a number;
 * try_float inherits those rules by calling to_float. The text forms share one formatter, with
 * quoting added for texts and other kinds. cell_int takes its own route through base::Json and
 * base::read_int, without the error-name lookup, so an error code comes back from it as a plain
 * integer.
 */
#include "excel/cell_value.h"

#include <array>
#include <cmath>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/read.h"
#include "base/text.h"
#include "excel/errors.h"

namespace orvane::excel {

using platform::ComValue;

namespace {

using Kind = ComValue::Kind;

// Serves both lookups: numeric cells are matched on the code, text cells on the spelling, so an
// added entry takes effect in both.
constexpr std::array<std::pair<std::int32_t, const char*>, 7> EXCEL_CV_ERRORS = {{
    {platform::XL_ERR_NULL, "#NULL!"},
    {platform::XL_ERR_DIV0, "#DIV/0!"},
    {platform::XL_ERR_VALUE, "#VALUE!"},
    {platform::XL_ERR_REF, "#REF!"},
    {platform::XL_ERR_NAME, "#NAME?"},
    {platform::XL_ERR_NUM, "#NUM!"},
    {platform::XL_ERR_NA, "#N/A"},
}};

std::optional<std::string> error_name_of_code(std::int64_t code) {
  for (const auto& [scode, name] : EXCEL_CV_ERRORS) {
    if (scode == code) return name;
  }
  return std::nullopt;
}

// An error name as a text cell may spell it, already upper-cased and rid of blanks.
std::optional<std::string> error_name_of_text(const std::string& spelled) {
  // The form without a slash matches no table entry, so it is mapped by hand.
  if (spelled == "#NA") return "#N/A";
  for (const auto& [scode, name] : EXCEL_CV_ERRORS) {
    if (spelled == name) return name;
  }
  return std::nullopt;
}

// An error value is delivered as its code and counts as that integer.
std::int64_t integer_of(const ComValue& v) {
  // Call it only for INTEGER and ERROR_CODE: every kind but INTEGER ends in as_error_code().
  return v.kind() == Kind::INTEGER ? v.as_int() : v.as_error_code();
}

// Removes single underscores between two digits, as a decimal literal allows; nullopt when an
// underscore stands anywhere else.
std::optional<std::string> without_digit_separators(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool prev_digit = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = base::decode_utf8_char(text, pos);
    if (d.code == U'_') {
      // The underscore is a single byte, so pos + 1 is where the next character starts. "1_000"
      // becomes "1000", while "_1" and "1_" fail here and "1__0" fails on the look-ahead below.
      if (!prev_digit || pos + 1 >= text.size()) return std::nullopt;
      const auto next = base::decode_utf8_char(text, pos + 1);
      if (next.code == base::INVALID_CHAR || base::decimal_digit_value(next.code) < 0) {
        return std::nullopt;
      }
      prev_digit = false;
    } else {
      out.append(text, pos, d.size);
      // An undecodable byte is copied as it stands but does not count as a digit, so an underscore
      // right after it is refused.
      prev_digit = d.code != base::INVALID_CHAR && base::decimal_digit_value(d.code) >= 0;
    }
    pos += d.size;
  }
  return out;
}

}  // namespace

std::optional<std::string> excel_cv_error_name(const ComValue& value) {
  switch (value.kind()) {
    case Kind::BOOLEAN:
      return std::nullopt;
    case Kind::INTEGER:
    case Kind::ERROR_CODE:
      return error_name_of_code(integer_of(value));
    case Kind::DOUBLE: {
      const double d = value.as_double();
      // Every key is a 32-bit code, so a double outside that range names nothing.
      if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 4294967296.0) {
        return std::nullopt;
      }
      // The cast is exact by now: NaN, infinities, fractions and out-of-range values have already
      // returned.
      return error_name_of_code(static_cast<std::int64_t>(d));
    }
    case Kind::EMPTY:
    case Kind::TEXT:
    case Kind::OTHER:
      break;
  }
  const std::string text = value.is_empty() ? std::string() : value.as_text();
  std::string spelled = base::to_upper(base::strip(text));
  // strip took the outer blanks; this takes the inner spaces too, so " # n/a " ends as "#N/A".
  std::erase(spelled, ' ');
  return error_name_of_text(spelled);
}

double to_float(const ComValue& value) {
  // Has to come before the switch: the integer and double branches would otherwise return an error
  // code as an ordinary number.
  if (auto name = excel_cv_error_name(value)) throw ExcelBridgeError("Excel cell is " + *name);
  switch (value.kind()) {
    case Kind::EMPTY:
      throw ExcelBridgeError("Excel cell value is empty/None");
    case Kind::BOOLEAN:
      throw ExcelBridgeError(std::string("Unexpected boolean cell value: ") +
                             (value.as_bool() ? "True" : "False"));
    case Kind::INTEGER:
    case Kind::ERROR_CODE:
      return static_cast<double>(integer_of(value));
    case Kind::DOUBLE:
      return value.as_double();
    case Kind::TEXT:
    case Kind::OTHER:
      break;
  }
  const std::string& raw = value.as_text();
  std::string cleaned = base::strip(raw);
  // Commas go wherever they stand, so "1,234.5" is read as 1234.5. The blank test follows so that
  // a text made only of commas counts as blank.
  std::erase(cleaned, ',');
  if (cleaned.empty()) throw ExcelBridgeError("Excel cell value is blank");
  std::optional<double> number;
  // A misplaced underscore leaves number unset and so ends in the same error as a text that does
  // not parse.
  if (auto plain = without_digit_separators(cleaned)) number = base::parse_number_text(*plain);
  if (!number) {
    auto cause = std::make_exception_ptr(
        base::ValueError("could not convert string to float: " + base::quote_text(cleaned)));
    // The message quotes the text as the cell gave it, the cause quotes the cleaned text that
    // failed to parse.
    throw ExcelBridgeError("Cannot convert Excel value to float: " + base::quote_text(raw), cause);
  }
  return *number;
}

// NaN and infinite values still come back as numbers, so a caller that needs a finite one must
// test for it. Exceptions of other types pass through.
std::optional<double> try_float(const ComValue& value) {
  try {
    return to_float(value);
  } catch (const ExcelBridgeError&) {
    return std::nullopt;
  }
}

std::string cell_text_form(const ComValue& value) {
  switch (value.kind()) {
    case Kind::EMPTY:
      return "None";
    case Kind::BOOLEAN:
      return value.as_bool() ? "True" : "False";
    case Kind::INTEGER:
    case Kind::ERROR_CODE:
      return base::format_int(integer_of(value));
    case Kind::DOUBLE:
      return base::format_double(value.as_double());
    case Kind::TEXT:
    case Kind::OTHER:
      break;
  }
  return value.as_text();
}

std::string cell_quoted_form(const ComValue& value) {
  // The quotes keep a text cell holding 12 apart from the number 12 in a message.
  if (value.kind() == Kind::TEXT || value.kind() == Kind::OTHER) {
    return base::quote_text(value.as_text());
  }
  return cell_text_form(value);
}

std::int64_t cell_int(const ComValue& value) {
  base::Json json;
  switch (value.kind()) {
    case Kind::EMPTY:
      break;
    case Kind::BOOLEAN:
      json = value.as_bool();
      break;
    case Kind::INTEGER:
    case Kind::ERROR_CODE:
      json = integer_of(value);
      break;
    case Kind::DOUBLE:
      json = value.as_double();
      break;
    case Kind::TEXT:
    case Kind::OTHER:
      json = value.as_text();
      break;
  }
  return base::read_int(json);
}

}  // namespace orvane::excel
