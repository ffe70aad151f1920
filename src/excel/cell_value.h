// Cell values as Range(address).Value delivers them, turned into numbers and texts.
//
// A cell value is a platform::ComValue: empty, boolean, integer, double, text, an error value
// (its signed 32-bit code, handled exactly like an integer holding that code) or another kind
// (a date, a currency amount), which is handled through its text form. A boolean is never
// taken for an integer.
//
// Failures of to_float are ExcelBridgeError with these messages, tested in this order:
//   "Excel cell is #N/A"                          an error value, by code or by spelling
//   "Excel cell value is empty/None"              an empty cell
//   "Unexpected boolean cell value: True"         a boolean
//   "Excel cell value is blank"                   a text with nothing left once trimmed and
//                                                 stripped of commas
//   "Cannot convert Excel value to float: 'x'"    a text that is no number (value as read,
//                                                 quoted); the parse failure is the cause
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/com.h"

namespace orvane::excel {

// The canonical name ("#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A") of an
// Excel error value: an integer (or integral double) equal to one of the signed error codes, or
// a text that spells a name once trimmed, upper-cased and rid of its blanks ("#na" is "#N/A").
// nullopt for anything else; never fails.
std::optional<std::string> excel_cv_error_name(const platform::ComValue& value);

// The value as a number: integers and doubles as they are (NaN and infinities included); a
// text trimmed, rid of its ASCII commas and read as a decimal number (any script's digits,
// single underscores between digits, inf/infinity/nan words).
double to_float(const platform::ComValue& value);

// to_float, or nullopt where to_float fails with ExcelBridgeError.
std::optional<double> try_float(const platform::ComValue& value);

// The value's text form: the empty value as "None", booleans as True/False, integers and error
// codes as their digits, doubles in their shortest form (5.0), texts and other kinds as their
// text.
std::string cell_text_form(const platform::ComValue& value);

// The quoted form used in messages: None, True/False, numbers as above, texts (and other kinds'
// text forms) in quotes.
std::string cell_quoted_form(const platform::ComValue& value);

// The value read as an integer (integers and error codes as they are, doubles truncated,
// booleans 1/0, texts of digits); base::ValueError or base::TypeError when it does not read.
std::int64_t cell_int(const platform::ComValue& value);

}  // namespace orvane::excel
