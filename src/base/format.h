// Textual forms of values used in messages and files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace orvane::base {

// Shortest decimal form of a double: the shortest digits that read back as the same double.
// For 1e-4 <= |x| < 1e16 and for zero: positional with at least one digit after the point
// (3.93, -1500.0, 0.0, -0.0, 0.0001); otherwise an exponent with sign and at least two digits
// (1e+16, 1e-05, 1.5e-07, 1.2345678901234568e+17). Non-finite: inf, -inf, nan.
std::string format_double(double x);
// Plain decimal, leading minus when negative.
std::string format_int(std::int64_t x);

// Quoted form of a text: single quotes, or double quotes when the text holds a single quote
// and no double quote; backslash and the enclosing quote escaped; \t \n \r; other
// non-printable characters as \xhh, \uhhhh or \Uhhhhhhhh; printable characters as they are.
// A byte that is not part of valid UTF-8 is written as \xhh.
std::string quote_text(std::string_view text);
// As quote_text, but every non-ASCII character is escaped as well (\xhh, \uhhhh, \Uhhhhhhhh).
std::string ascii_quote_text(std::string_view text);
// "[" + quoted items joined by ", " + "]".
std::string quote_list(const std::vector<std::string>& items);
// Quoted form of a JSON value: null as None, booleans as True/False, numbers in their
// shortest form, texts quoted, arrays as lists of quoted forms, objects as
// {'key': value, ...}.
std::string quote_value(const Json& value);

}  // namespace orvane::base
