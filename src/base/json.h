// The JSON value type and the reader and writers of the dialect the data files use.
//
// Json keeps object members in insertion order and tells integers from doubles. The reader
// accepts the bare words NaN, Infinity and -Infinity, lets the last of duplicate keys win
// (keeping the first one's position), and refuses a byte-order mark, trailing data and
// control characters inside strings. Writers differ only in layout.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane::base {

using Json = nlohmann::ordered_json;

struct JsonLayout {
  int indent;  // < 0: one line; otherwise spaces per level, one member a line
  std::string_view item_separator;
  std::string_view key_separator;
  bool ensure_ascii;         // DEL and non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
  bool sort_keys;            // members sorted by key (code point order)
  std::string_view newline;  // line break between lines when indenting
};

// JSON state files: two-space indent, ": ", non-ASCII unescaped, CR LF line breaks.
inline constexpr JsonLayout STATE_LAYOUT{2, ",", ": ", false, false, "\r\n"};
// Audit-log lines: ", " and ": ", one line, non-ASCII unescaped.
inline constexpr JsonLayout AUDIT_LAYOUT{-1, ", ", ": ", false, false, "\n"};
// Canonical form for signing: sorted keys, "," and ":", non-ASCII unescaped.
inline constexpr JsonLayout CANONICAL_LAYOUT{-1, ",", ":", false, true, "\n"};
// Request bodies to the admin server: ", " and ": ", pure ASCII.
inline constexpr JsonLayout REQUEST_LAYOUT{-1, ", ", ": ", true, false, "\n"};

// Writes `value`. Integers in plain decimal; doubles in their shortest form, always with a
// point or an exponent (0.0, 1e+16); non-finite doubles as NaN, Infinity, -Infinity. Strings
// escape '"', '\\' and control characters (\n \r \t \b \f, others \u00XX). Empty containers
// are "[]" and "{}" in every layout. Throws UnicodeError for a text (value or key) that is not
// valid UTF-8, and TypeError for a binary value.
std::string dump_json(const Json& value, const JsonLayout& layout);

// One object member handled apart from the value tree, so that a long text (a block of Base64)
// is neither copied into a Json value nor out of one: the member named `key` of an object
// nested `depth` deep (1: a member of the outermost object).
struct JsonTap {
  std::string_view key;
  int depth = 1;
  // Writing: the member, present in the value with any value, is written by `write`, which
  // appends its value as JSON text.
  std::function<void(std::string& out)> write;
  // Reading: the text of the member when its value is a string, valid during the call only;
  // the member is then left out of the value read. A member of another type is read as usual.
  std::function<void(std::string_view text)> read;
};

// The text dump_json gives, appended to `out` in its buffer; with `tap`, its member written
// by the tap.
void dump_json(const Json& value, const JsonLayout& layout, std::string& out,
               const JsonTap* tap = nullptr);

// The whole content of a JSON state file: STATE_LAYOUT plus a final CR LF.
std::string dump_state_file(const Json& value);

// Reads one JSON text (UTF-8). Throws UnicodeError for invalid UTF-8 and JsonDecodeError for
// everything else that is not one JSON value surrounded by optional white space (a leading
// byte-order mark included). Messages read like "Expecting value: line 1 column 1 (char 0)",
// positions counted in characters.
//
// Numbers with a fraction or an exponent are doubles ("1.0", "1e5"); the others are integers:
// number_integer when they fit 64 signed bits ("-0" is the integer 0), else number_unsigned
// when they fit 64 unsigned bits, else the nearest double. A \u escape of a surrogate that
// does not pair with the next escape reads as U+FFFD (UTF-8 has no form for it). Nesting
// deeper than 1000 arrays or objects is refused.
Json parse_json(std::string_view text);
// The same, with the tap's member handed to it.
Json parse_json(std::string_view text, const JsonTap& tap);

}  // namespace orvane::base
