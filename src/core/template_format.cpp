#include "core/template_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

namespace orvane::core {
namespace {

[[noreturn]] void fail(const std::string& message) {
  throw base::ValueError(message);
}

std::string char_text(char32_t c) {
  return base::utf32_to_utf8(std::u32string_view(&c, 1));
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string repeat(char32_t fill, std::int64_t count) {
  if (count <= 0) return {};
  const std::string one = char_text(fill);
  std::string out;
  out.reserve(one.size() * static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) out += one;
  return out;
}

// A parsed format specification. Widths and precisions are -1 when not given.
struct Spec {
  char32_t fill = U' ';
  char32_t align = 0;     // '<', '>', '^' or '='
  char32_t sign = 0;      // '+', '-', ' ' or none
  bool no_neg_0 = false;  // 'z': a zero that rounds from a negative value loses its sign
  bool alternate = false;
  std::int64_t width = -1;
  char32_t grouping = 0;  // ',' or '_'
  int group_size = 3;     // 4 for '_' with b, o, x, X
  std::int64_t precision = -1;
  char32_t type = 0;
};

bool is_align(char32_t c) {
  return c == U'<' || c == U'>' || c == U'=' || c == U'^';
}

// Reads a run of decimal digits at `pos`; false when there is none. Bounded by
// MAX_FORMAT_COUNT, so a template cannot ask for an unbounded amount of padding or digits.
bool read_count(const std::u32string& s, std::size_t& pos, std::int64_t& out, const char* what) {
  const std::size_t start = pos;
  std::int64_t value = 0;
  for (; pos < s.size(); ++pos) {
    const int d = base::decimal_digit_value(s[pos]);
    if (d < 0) break;
    value = value * 10 + d;
    if (value > MAX_FORMAT_COUNT) {
      fail(std::string(what) + " too large in format specifier (at most " +
           std::to_string(MAX_FORMAT_COUNT) + ")");
    }
  }
  out = value;
  return pos > start;
}

std::string type_text(char32_t type) {
  return type ? char_text(type) : std::string();
}

Spec parse_spec(std::string_view spec_text, char32_t default_type, char32_t default_align,
                const char* type_name) {
  const std::u32string s = base::utf8_to_utf32(spec_text);
  Spec f;
  f.align = default_align;
  f.type = default_type;
  bool fill_given = false, align_given = false;
  std::size_t pos = 0;
  const std::size_t end = s.size();
  if (end - pos >= 2 && is_align(s[pos + 1])) {
    f.fill = s[pos];
    f.align = s[pos + 1];
    fill_given = align_given = true;
    pos += 2;
  } else if (end - pos >= 1 && is_align(s[pos])) {
    f.align = s[pos];
    align_given = true;
    ++pos;
  }
  if (pos < end && (s[pos] == U'+' || s[pos] == U'-' || s[pos] == U' ')) f.sign = s[pos++];
  if (pos < end && s[pos] == U'z') {
    f.no_neg_0 = true;
    ++pos;
  }
  if (pos < end && s[pos] == U'#') {
    f.alternate = true;
    ++pos;
  }
  // A leading zero pads with zeros; numbers then pad between the sign and the digits.
  if (!fill_given && pos < end && s[pos] == U'0') {
    f.fill = U'0';
    if (!align_given && default_align == U'>') f.align = U'=';
    ++pos;
  }
  std::int64_t count = 0;
  if (read_count(s, pos, count, "Width")) f.width = count;
  if (pos < end && s[pos] == U',') {
    f.grouping = U',';
    ++pos;
  }
  if (pos < end && s[pos] == U'_') {
    if (f.grouping) fail("Cannot specify both ',' and '_'.");
    f.grouping = U'_';
    ++pos;
  }
  if (pos < end && s[pos] == U',' && f.grouping == U'_') fail("Cannot specify both ',' and '_'.");
  if (pos < end && s[pos] == U'.') {
    ++pos;
    if (!read_count(s, pos, count, "Precision")) fail("Format specifier missing precision");
    f.precision = count;
  }
  if (end - pos > 1) {
    fail("Invalid format specifier '" + std::string(spec_text) + "' for object of type '" +
         type_name + "'");
  }
  if (end - pos == 1) f.type = s[pos];
  if (f.grouping) {
    switch (f.type) {
      case U'd':
      case U'e':
      case U'f':
      case U'g':
      case U'E':
      case U'G':
      case U'%':
      case U'F':
      case 0:
        break;
      case U'b':
      case U'o':
      case U'x':
      case U'X':
        if (f.grouping == U'_') {
          f.group_size = 4;
          break;
        }
        [[fallthrough]];
      default:
        fail("Cannot specify '" + char_text(f.grouping) + "' with '" + type_text(f.type) + "'.");
    }
  }
  return f;
}

[[noreturn]] void unknown_code(char32_t type, const char* type_name) {
  fail("Unknown format code '" + type_text(type) + "' for object of type '" + type_name + "'");
}

// Pads `text` (of `length` characters) to the spec's width by its alignment.
std::string pad(std::string_view text, std::size_t length, const Spec& f) {
  const auto len = static_cast<std::int64_t>(length);
  const std::int64_t total = std::max(f.width, len);
  std::int64_t left = 0;
  if (f.align == U'>') left = total - len;
  if (f.align == U'^') left = (total - len) / 2;
  return repeat(f.fill, left) + std::string(text) + repeat(f.fill, total - len - left);
}

std::string format_text(std::string_view text, std::string_view spec_text) {
  const Spec f = parse_spec(spec_text, U's', U'<', "str");
  if (f.type != U's') unknown_code(f.type, "str");
  if (f.sign) fail("Sign not allowed in string format specifier");
  if (f.no_neg_0) fail("Negative zero coercion (z) not allowed in format specifier");
  if (f.alternate) fail("Alternate form (#) not allowed in string format specifier");
  if (f.align == U'=') fail("'=' alignment not allowed in string format specifier");
  std::size_t length = code_points(text);
  if (f.precision >= 0 && static_cast<std::int64_t>(length) > f.precision) {
    // Keep the first `precision` characters.
    std::size_t kept = 0, pos = 0;
    for (; pos < text.size(); ++pos) {
      if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
        if (static_cast<std::int64_t>(kept) == f.precision) break;
        ++kept;
      }
    }
    text = text.substr(0, pos);
    length = kept;
  }
  return pad(text, length, f);
}

// Digits with thousands separators, right to left, zero-filled up to `min_width` characters
// (the zeros grouped like digits). `group_size` 0 means no grouping.
std::string group_digits(std::string_view digits, std::int64_t min_width, std::string_view sep,
                         int group_size) {
  min_width = std::max<std::int64_t>(0, min_width);
  auto remaining = static_cast<std::int64_t>(digits.size());
  std::string right;
  bool use_sep = false;
  auto emit = [&](std::int64_t l) {
    const std::int64_t zeros = std::max<std::int64_t>(0, l - remaining);
    const std::int64_t chars = std::max<std::int64_t>(0, std::min(remaining, l));
    right = std::string(static_cast<std::size_t>(zeros), '0') +
            std::string(digits.substr(static_cast<std::size_t>(remaining - chars),
                                      static_cast<std::size_t>(chars))) +
            (use_sep ? std::string(sep) : std::string()) + right;
    remaining -= chars;
  };
  if (group_size > 0) {
    while (true) {
      const std::int64_t l =
          std::min<std::int64_t>(group_size, std::max({remaining, min_width, std::int64_t{1}}));
      emit(l);
      use_sep = true;
      min_width -= l;
      if (remaining <= 0 && min_width <= 0) return right;
      min_width -= static_cast<std::int64_t>(sep.size());
    }
  }
  emit(std::max({remaining, min_width, std::int64_t{1}}));
  return right;
}

// The parts of a formatted number, laid out by the spec:
//   <padding><sign><prefix><padding><grouped digits><.><remainder><padding>
struct NumberParts {
  char sign_char = 0;  // '-' or none
  std::string prefix;  // "0x" and similar
  std::string digits;  // the integer digits, grouped
  bool has_decimal = false;
  std::string remainder;  // fraction, exponent, "%", or a 'c' character
};

std::string assemble(const NumberParts& p, const Spec& f, bool upper) {
  // A minus always shows; "+" and " " ask for a sign on the others too.
  char sign_char = p.sign_char;
  if (sign_char != '-' && (f.sign == U'+' || f.sign == U' ')) sign_char = static_cast<char>(f.sign);
  const std::string sign = sign_char ? std::string(1, sign_char) : std::string();
  std::string_view sep;
  int group_size = 0;
  if (f.grouping && f.type != U'n') {
    sep = f.grouping == U',' ? "," : "_";
    group_size = f.group_size;
  }
  const auto non_digit = static_cast<std::int64_t>(
      sign.size() + p.prefix.size() + (p.has_decimal ? 1 : 0) + code_points(p.remainder));
  const std::int64_t min_width = f.fill == U'0' && f.align == U'=' ? f.width - non_digit : 0;
  std::string grouped = p.digits.empty() ? "" : group_digits(p.digits, min_width, sep, group_size);
  std::string prefix = p.prefix;
  if (upper) {
    for (char& c : grouped) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::int64_t padding = f.width - (non_digit + static_cast<std::int64_t>(grouped.size()));
  std::int64_t left = 0, inner = 0, right = 0;
  if (padding > 0) {
    switch (f.align) {
      case U'<':
        right = padding;
        break;
      case U'^':
        left = padding / 2;
        right = padding - left;
        break;
      case U'=':
        inner = padding;
        break;
      default:
        left = padding;
        break;
    }
  }
  return repeat(f.fill, left) + sign + prefix + repeat(f.fill, inner) + grouped +
         (p.has_decimal ? "." : "") + p.remainder + repeat(f.fill, right);
}

// Splits a plain number text ("-123.45e+06", "inf", "12%") into sign, integer digits, decimal
// point and remainder.
NumberParts split_number(std::string_view text) {
  NumberParts p;
  if (!text.empty() && text.front() == '-') {
    p.sign_char = '-';
    text.remove_prefix(1);
  }
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  p.digits = std::string(text.substr(0, pos));
  p.has_decimal = pos < text.size() && text[pos] == '.';
  p.remainder = std::string(text.substr(pos + (p.has_decimal ? 1 : 0)));
  return p;
}

// Decimal digits and decimal-point position of a finite double, as the scientific form of
// std::to_chars gives them: shortest round-trip digits, or exactly `significant` digits.
struct Digits {
  std::string digits;
  int decpt = 0;  // the point stands after this many digits
  bool negative = false;
};

Digits scientific_digits(double x, std::optional<int> significant) {
  char buf[1200];
  const auto res =
      significant
          ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, *significant - 1)
          : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d;
  if (sci.front() == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  d.decpt = exponent + 1;
  return d;
}

// Lays out digits as fixed or exponent notation for the 'e', 'g' and shortest ('r') forms:
// `precision` is the number of significant digits ('e', 'g'), `add_dot_0` keeps one digit
// after the point in fixed notation (the form without a type), `alt` keeps the point and,
// for 'g', the trailing zeros.
std::string layout(Digits d, char code, int precision, bool alt, bool add_dot_0, bool upper) {
  const auto digits_len = static_cast<int>(d.digits.size());
  int vdigits_end = digits_len;
  bool use_exp = false;
  switch (code) {
    case 'e':
      use_exp = true;
      vdigits_end = precision;
      break;
    case 'g':
      if (d.decpt <= -4 || d.decpt > (add_dot_0 ? precision - 1 : precision)) use_exp = true;
      if (alt) vdigits_end = precision;
      break;
    default:  // 'r'
      if (d.decpt <= -4 || d.decpt > 16) use_exp = true;
      break;
  }
  int exponent = 0;
  int decpt = d.decpt;
  if (use_exp) {
    exponent = decpt - 1;
    decpt = 1;
  }
  const int vdigits_start = decpt <= 0 ? decpt - 1 : 0;
  vdigits_end =
      !use_exp && add_dot_0 ? std::max(vdigits_end, decpt + 1) : std::max(vdigits_end, decpt);
  auto zeros = [](int n) { return std::string(static_cast<std::size_t>(std::max(0, n)), '0'); };
  std::string out = d.negative ? "-" : "";
  if (decpt <= 0) {
    out += zeros(decpt - vdigits_start) + "." + zeros(-decpt);
  } else {
    out += zeros(-vdigits_start);
  }
  if (decpt > 0 && decpt <= digits_len) {
    out += d.digits.substr(0, static_cast<std::size_t>(decpt)) + "." +
           d.digits.substr(static_cast<std::size_t>(decpt));
  } else {
    out += d.digits;
  }
  if (digits_len < decpt) {
    out += zeros(decpt - digits_len) + "." + zeros(vdigits_end - decpt);
  } else {
    out += zeros(vdigits_end - digits_len);
  }
  if (out.back() == '.' && !alt) out.pop_back();
  if (use_exp) {
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "%c%+.02d", upper ? 'E' : 'e', exponent);
    out += exp_text;
  }
  return out;
}

// A double as text for one presentation type ('e', 'E', 'f', 'F', 'g', 'G', or 'r' for the
// shortest form), before sign, grouping and padding are applied.
std::string double_text(double x, char type, int precision, bool alt, bool add_dot_0) {
  const bool upper = type == 'E' || type == 'F' || type == 'G';
  const char code = static_cast<char>(std::tolower(type));
  if (std::isnan(x)) return upper ? "NAN" : "nan";  // never signed
  if (std::isinf(x)) return std::string(x < 0 ? "-" : "") + (upper ? "INF" : "inf");
  if (code == 'f') {
    char buf[1400];  // the largest double has 309 integer digits; precision is bounded
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, precision);
    std::string out(buf, res.ptr);
    if (alt && precision == 0) out += '.';
    return out;
  }
  if (code == 'e') {
    return layout(scientific_digits(x, precision + 1), 'e', precision + 1, alt, false, upper);
  }
  if (code == 'g') {
    if (precision == 0) precision = 1;
    Digits d = scientific_digits(x, precision);
    // Only significant digits: trailing zeros go.
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return layout(std::move(d), 'g', precision, alt, add_dot_0, upper);
  }
  return layout(scientific_digits(x, std::nullopt), 'r', 0, alt, add_dot_0, upper);
}

// The presentation types that format a double (an integer too, converted first).
constexpr std::u32string_view FLOAT_TYPES = U"eEfFgG%";

std::string format_double_spec(double x, const Spec& f) {
  if (f.type != 0 && f.type != U'n' && FLOAT_TYPES.find(f.type) == std::u32string_view::npos) {
    unknown_code(f.type, "float");
  }
  char type = static_cast<char>(f.type);
  bool add_dot_0 = false;
  int default_precision = 6;
  if (type == 0) {
    // No type: the shortest form, or with a precision 'g' keeping a digit after the point.
    add_dot_0 = true;
    type = 'r';
    default_precision = 0;
  }
  if (type == 'n') type = 'g';
  bool percent = false;
  if (type == '%') {
    type = 'f';
    x *= 100;
    percent = true;
  }
  int precision = static_cast<int>(f.precision);
  if (precision < 0) {
    precision = default_precision;
  } else if (type == 'r') {
    type = 'g';
  }
  std::string text = double_text(x, type, precision, f.alternate, add_dot_0);
  if (f.no_neg_0 && text.size() > 1 && text[0] == '-' && text[1] >= '0' && text[1] <= '9') {
    // Negative only in its sign: drop it when every digit came out zero.
    const std::size_t exponent = text.find_first_of("eE");
    const std::string_view mantissa = std::string_view(text).substr(0, exponent);
    if (mantissa.find_first_of("123456789") == std::string_view::npos) text.erase(0, 1);
  }
  if (percent) text += '%';
  return assemble(split_number(text), f, false);
}

std::string format_double_with_spec(double x, std::string_view spec_text) {
  return format_double_spec(x, parse_spec(spec_text, 0, U'>', "float"));
}

std::string format_int_with_spec(std::int64_t v, std::string_view spec_text) {
  const Spec f = parse_spec(spec_text, U'd', U'>', "int");
  if (FLOAT_TYPES.find(f.type) != std::u32string_view::npos) {
    return format_double_spec(static_cast<double>(v), f);
  }
  int base = 10;
  std::string prefix;
  if (f.type == U'b') {
    base = 2;
    prefix = "0b";
  } else if (f.type == U'o') {
    base = 8;
    prefix = "0o";
  } else if (f.type == U'x' || f.type == U'X') {
    base = 16;
    prefix = "0x";
  } else if (f.type != U'd' && f.type != U'n' && f.type != U'c') {
    unknown_code(f.type, "int");
  }
  if (f.precision != -1) fail("Precision not allowed in integer format specifier");
  if (f.no_neg_0) {
    fail("Negative zero coercion (z) not allowed in integer format specifier");
  }
  NumberParts p;
  if (f.type == U'c') {
    if (f.sign) fail("Sign not allowed with integer format specifier 'c'");
    if (f.alternate) fail("Alternate form (#) not allowed with integer format specifier 'c'");
    if (v < 0 || v > 0x10FFFF) fail("%c arg not in range(0x110000)");
    if (v >= 0xD800 && v <= 0xDFFF) fail("%c arg is a surrogate, which has no text form");
    p.remainder = char_text(static_cast<char32_t>(v));
    return assemble(p, f, false);
  }
  std::uint64_t magnitude =
      v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  char buf[72];
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  p.digits.assign(buf, res.ptr);
  p.sign_char = v < 0 ? '-' : 0;
  if (f.alternate) p.prefix = prefix;
  return assemble(p, f, f.type == U'X');
}

using Fields = std::span<const TemplateField>;

std::string plain_text(const TemplateValue& value) {
  if (const auto* s = std::get_if<std::string_view>(&value)) return std::string(*s);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return base::format_int(*i);
  return base::format_double(std::get<double>(value));
}

// One replacement field: "name[!c][:spec]" (without its braces).
std::string render_field(std::string_view field, Fields fields) {
  std::size_t pos = 0;
  char terminator = 0;
  while (pos < field.size()) {
    const char c = field[pos++];
    if (c == '{') fail("unexpected '{' in field name");
    if (c == '[') {
      while (pos < field.size() && field[pos] != ']') ++pos;
      continue;
    }
    if (c == '!' || c == ':') {
      terminator = c;
      break;
    }
  }
  const std::string_view name = field.substr(0, terminator ? pos - 1 : pos);
  char conversion = 0;
  std::string_view spec;
  if (terminator == '!') {
    if (pos >= field.size()) fail("end of string while looking for conversion specifier");
    conversion = field[pos++];
    if (pos < field.size()) {
      if (field[pos++] != ':') fail("expected ':' after conversion specifier");
      spec = field.substr(pos);
    }
  } else if (terminator == ':') {
    spec = field.substr(pos);
  }

  const std::string_view first = name.substr(0, name.find_first_of(".["));
  bool positional = true;
  for (char32_t c : base::utf8_to_utf32(first)) positional &= base::decimal_digit_value(c) >= 0;
  if (positional) {
    fail("Positional fields are not supported in the message template: {" + std::string(name) +
         "}");
  }
  if (first.size() != name.size()) {
    fail("Attribute or index access is not supported in the message template: " +
         base::quote_text(name));
  }
  const auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const TemplateField& f) { return f.name == name; });
  if (it == fields.end()) {
    fail("Unknown placeholder in the message template: " + base::quote_text(name));
  }
  // A field inside the specification would make the text depend on the values filled in: a
  // template that one quote fills would fail with another's (a P&L taken for a width).
  if (spec.find('{') != std::string_view::npos) {
    fail("Nested fields are not supported in the message template: {" + std::string(field) + "}");
  }

  TemplateValue value = it->value;
  std::string converted;
  if (conversion) {
    const auto* text = std::get_if<std::string_view>(&value);
    switch (conversion) {
      case 's':
        converted = plain_text(value);
        break;
      case 'r':
        converted = text ? base::quote_text(*text) : plain_text(value);
        break;
      case 'a':
        converted = text ? base::ascii_quote_text(*text) : plain_text(value);
        break;
      default:
        fail("Unknown conversion specifier " + std::string(1, conversion));
    }
    value = std::string_view(converted);
  }
  return format_value(value, spec);
}

std::string build(std::string_view text, Fields fields) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    char c = 0;
    while (i < text.size()) {
      c = text[i++];
      if (c == '{' || c == '}') break;
      c = 0;
    }
    if (!c) {
      out.append(text.substr(start));
      break;
    }
    const bool at_end = i >= text.size();
    if (c == '}' && (at_end || text[i] != '}')) fail("Single '}' encountered in format string");
    if (c == '{' && at_end) fail("Single '{' encountered in format string");
    if (text[i] == c) {  // a doubled brace stands for itself
      out.append(text.substr(start, i - start));
      ++i;
      continue;
    }
    out.append(text.substr(start, i - 1 - start));
    // The field runs to the brace that closes it, braces inside included (the nested fields
    // that render_field refuses).
    const std::size_t field_start = i;
    int open = 1;
    while (i < text.size() && open > 0) {
      const char d = text[i++];
      if (d == '{') ++open;
      if (d == '}') --open;
    }
    if (open > 0) fail("expected '}' before end of string");
    out += render_field(text.substr(field_start, i - 1 - field_start), fields);
  }
  return out;
}

}  // namespace

std::string format_value(const TemplateValue& value, std::string_view spec) {
  if (spec.empty()) return plain_text(value);
  if (const auto* s = std::get_if<std::string_view>(&value)) return format_text(*s, spec);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return format_int_with_spec(*i, spec);
  return format_double_with_spec(std::get<double>(value), spec);
}

std::string fill_template(std::string_view template_text, std::span<const TemplateField> fields) {
  if (!base::is_valid_utf8(template_text)) fail("The message template is not valid UTF-8");
  return build(template_text, fields);
}

}  // namespace orvane::core
