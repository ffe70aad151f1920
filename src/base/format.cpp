/*
 * Turns numbers, texts and JSON values into text. quote_value picks a form by the JSON type and
 * calls itself for the members of arrays and objects, handing doubles to format_double and texts
 * to the shared quote routine, which walks the UTF-8 character by character and appends each as it
 * stands or escaped. No state is kept between calls.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/text.h"

namespace orvane::base {
namespace {

void append_hex_escape(std::string& out, std::uint32_t code) {
  char buf[16];
  if (code <= 0xFF) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(code));
  } else if (code <= 0xFFFF) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(code));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(code));
  }
  out += buf;
}

std::string quote(std::string_view text, bool ascii_only) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are chosen only where they save escaping: a text with both kinds stays in single
  // quotes and has its single quotes escaped.
  const char q = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(q);
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_utf8_char(text, pos);
    const char32_t c = d.code;
    if (c == INVALID_CHAR) {
      // A byte that is no UTF-8 cannot be shown as a character; its value is kept visible.
      append_hex_escape(out, static_cast<unsigned char>(text[pos]));
    } else if (c == static_cast<char32_t>(q) || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      append_hex_escape(out, c);
    } else if (c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (ascii_only || !is_printable(c)) {
      // Earlier branches have settled every code below 0x80, so ascii_only changes the result for
      // non-ASCII characters alone.
      append_hex_escape(out, c);
    } else {
      out.append(text, pos, d.size);
    }
    pos += d.size;
  }
  out.push_back(q);
  return out;
}

}  // namespace

std::string format_double(double x) {
  // NaN and the infinities must leave first: to_chars writes them without an exponent, and the
  // parsing below relies on finding an 'e'.
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";

  // std::to_chars gives the shortest digits that read back as the same double; only the layout
  // is ours. Scientific form is the easiest to take apart: "-d.ddde+XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  // The sign comes from the text, not from comparing x with 0, so -0.0 keeps its minus.
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // Position of the decimal point relative to the first digit: value = 0.DIGITS * 10^point.
  const int point = exponent + 1;
  const int ndigits = static_cast<int>(digits.size());

  // The bounds are on point, one more than the exponent: 0.0001 has point -3 and stays positional,
  // 1e-05 has -4 and does not; 1e16 has 17 and does not.
  if (x == 0.0 || (point > -4 && point <= 16)) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= ndigits) {
      // 1500.0 arrives as "1.5e+03": digits "15", point 4, so two zeros are added before ".0".
      out += digits;
      out.append(static_cast<std::size_t>(point - ndigits), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
  }

  out.push_back(digits[0]);
  if (ndigits > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out.push_back('0');
  out += std::to_string(magnitude);
  return out;
}

std::string format_int(std::int64_t x) {
  char buf[24];
  // The result is used unchecked because the longest int64_t takes 20 characters, sign included.
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, res.ptr);
}

std::string quote_text(std::string_view text) {
  return quote(text, false);
}

std::string ascii_quote_text(std::string_view text) {
  return quote(text, true);
}

std::string quote_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    // A size above 1 means an item follows the bracket; even an empty text adds its two quotes, so
    // the test holds.
    if (out.size() > 1) out += ", ";
    out += quote_text(item);
  }
  return out + "]";
}

std::string quote_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return format_int(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      // Kept apart from the signed case, since values above the int64_t maximum would not fit
      // there.
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return format_double(value.get<double>());
    case Json::value_t::string:
      return quote_text(value.get_ref<const std::string&>());
    case Json::value_t::binary: {
      // As a byte string: each byte taken as the character of that value, non-ASCII escaped.
      std::string latin1;
      // Without this step the bytes would be decoded as UTF-8 sequences; with it, bytes 41 E9 give
      // b'A\xe9'.
      for (std::uint8_t b : value.get_binary()) append_utf8(latin1, b);
      return std::string("b").append(ascii_quote_text(latin1));
    }
    case Json::value_t::array: {
      std::string out = "[";
      for (const auto& item : value) {
        if (out.size() > 1) out += ", ";
        out += quote_value(item);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      for (const auto& [key, member] : value.items()) {
        if (out.size() > 1) out += ", ";
        out += quote_text(key) + ": " + quote_value(member);
      }
      return out + "}";
    }
  }
  return "None";
}

}  // namespace orvane::base
