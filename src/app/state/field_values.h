// How the profile and calibration records read the loosely typed values they hold.
//
// The records keep values as given (any JSON value); these helpers give the few readings their
// checks and conversions share. Numbers go through base::read_int / base::read_number.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace orvane::app::state {

// Zero-like: null, false, 0, 0.0, the empty text, an empty array or object.
bool is_falsy(const base::Json& value);

// The text of a value: a text itself; a number in its shortest decimal form; True / False;
// None for null; other values in their quoted form.
std::string text_form(const base::Json& value);

// A text field read as a text, absent (null) counting as the empty text; nullopt for a value
// of another kind.
std::optional<std::string> text_or_empty(const base::Json& value);

// Trims a value that must be a text; base::TypeError for any other kind of value, null
// included ("'NoneType' object has no attribute 'strip'").
std::string strip_value(const base::Json& value);

}  // namespace orvane::app::state
