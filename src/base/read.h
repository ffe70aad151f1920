// Reading a value as an integer or as a number, with no locale-dependent parsing.
//
// Integer: an integer unchanged; a double truncated toward zero (3.9 -> 3, -0.5 -> 0); a
// boolean 1 or 0; a text holding an optionally signed run of decimal digits (any Unicode
// digits), white space allowed around it. Anything else, absent included, fails.
// Number: an integer or double unchanged; a boolean 1.0 or 0.0; a text holding a decimal
// floating-point literal with optional sign and exponent, or nan / inf / infinity in any
// letter case, white space allowed around it. Anything else fails.
//
// Failures: ValueError for a text that does not read ("invalid literal for int() with base
// 10: '12.0'", "could not convert string to float: 'abc'"), for a non-finite double read as
// an integer and for an integer beyond 64 bits; TypeError for other kinds of value ("int()
// argument must be a string, a bytes-like object or a real number, not 'NoneType'").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"

namespace orvane::base {

std::int64_t read_int(const Json& value);
double read_number(const Json& value);

// The text forms alone; nullopt when the text does not read (for integers, also when the value
// is beyond 64 bits). The digit separator "_" is not part of either literal.
std::optional<std::int64_t> parse_int_text(std::string_view text);
std::optional<double> parse_number_text(std::string_view text);

}  // namespace orvane::base
