// The message template language: named replacement fields with the common format-specification
// mini-language (the str.format rules of the system's conventions).
//
// Template: literal text, "{{" and "}}" for single braces, and fields
//   {name[!conversion][:spec]}
// where `name` is one of the given field names (no positional, attribute or index fields),
// `conversion` is s (plain text), r (quoted form) or a (quoted form, non-ASCII escaped), and
// `spec` is [[fill]align][sign][#][0][width][grouping][.precision][type]. A spec holds no fields
// of its own ("{pnl:{quantity}}" is refused): whether such a template fills would depend on the
// values, so one check with sample values could not vouch for every quote.
// Width and precision are bounded by MAX_FORMAT_COUNT so that no template can exhaust memory.
// Every failure is a base::ValueError; no partial text is returned.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::core {

inline constexpr std::int64_t MAX_FORMAT_COUNT = 1000;

// A value a field can name: a text, an integer or a double.
using TemplateValue = std::variant<std::string_view, std::int64_t, double>;

struct TemplateField {
  std::string_view name;
  TemplateValue value;
};

// Fills `template_text` with the named fields.
std::string fill_template(std::string_view template_text, std::span<const TemplateField> fields);

// One value formatted by one specification (an empty spec gives its plain text form: the text,
// the plain integer, the shortest form of the double).
std::string format_value(const TemplateValue& value, std::string_view spec);

}  // namespace orvane::core
