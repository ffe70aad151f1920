#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

namespace orvane::base {
namespace {

// ---------------------------------------------------------------------------------------------
// Writing

void append_hex4(std::string& out, unsigned v) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += DIGITS[(v >> shift) & 15];
}

void append_string(std::string& out, const std::string& s, bool ensure_ascii) {
  // A text that is not UTF-8 would make a file our own reader refuses: refuse it here.
  if (!is_valid_utf8(s)) utf8_to_utf32(s);  // throws UnicodeError naming the bad byte
  out += '"';
  // Bytes written as they are: printable ASCII but the quote and the backslash, and, outside the
  // pure-ASCII form, DEL and every byte of a (valid) multi-byte character.
  const auto as_is = [ensure_ascii](unsigned char b) {
    return (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') || (!ensure_ascii && b >= 0x7f);
  };
  for (std::size_t i = 0; i < s.size();) {
    // A run of them goes in one step.
    const std::size_t run = i;
    while (i < s.size() && as_is(static_cast<unsigned char>(s[i]))) ++i;
    out.append(s, run, i - run);
    if (i == s.size()) break;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const DecodedChar d = decode_utf8_char(s, i);
      if (!ensure_ascii) {
        out.append(s, i, d.size);
      } else if (d.code >= 0x10000) {
        const char32_t v = d.code - 0x10000;
        append_hex4(out, 0xD800 + (v >> 10));
        append_hex4(out, 0xDC00 + (v & 0x3FF));
      } else {
        append_hex4(out, d.code);
      }
      i += d.size;
      continue;
    }
    ++i;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // Controls always; DEL only in the pure-ASCII form, as it is not printable ASCII.
        if (b < 0x20 || (b == 0x7f && ensure_ascii)) {
          append_hex4(out, b);
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  out += '"';
}

void append_double(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
  } else if (std::isinf(x)) {
    out += x > 0 ? "Infinity" : "-Infinity";
  } else {
    out += format_double(x);
  }
}

class Writer {
 public:
  Writer(std::string& out, const JsonLayout& layout, const JsonTap* tap)
      : out_(out), layout_(layout), tap_(tap) {}

  void value(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null:
        out_ += "null";
        break;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        break;
      case Json::value_t::number_float:
        append_double(out_, v.get<double>());
        break;
      case Json::value_t::string:
        append_string(out_, v.get_ref<const std::string&>(), layout_.ensure_ascii);
        break;
      case Json::value_t::array:
        array(v, level);
        break;
      case Json::value_t::object:
        object(v, level);
        break;
      default:
        throw TypeError(std::string("Object of type ") + v.type_name() +
                        " is not JSON serializable");
    }
  }

 private:
  // Before each item: the item separator (not before the first), then, when indenting, a line
  // break and the item's indentation.
  void item_start(bool first, int level) {
    if (!first) out_ += layout_.item_separator;
    if (layout_.indent >= 0) {
      out_ += layout_.newline;
      out_.append(static_cast<std::size_t>(layout_.indent * level), ' ');
    }
  }
  void close(char bracket, int level) {
    if (layout_.indent >= 0) {
      out_ += layout_.newline;
      out_.append(static_cast<std::size_t>(layout_.indent * level), ' ');
    }
    out_ += bracket;
  }

  void array(const Json& v, int level) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& item : v) {
      item_start(first, level + 1);
      first = false;
      value(item, level + 1);
    }
    close(']', level);
  }

  void object(const Json& v, int level) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    std::vector<std::pair<const std::string*, const Json*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // Byte order of UTF-8 is code point order; an object's keys are unique, so the order is total.
    if (layout_.sort_keys) {
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : members) {
      item_start(first, level + 1);
      first = false;
      append_string(out_, *key, layout_.ensure_ascii);
      out_ += layout_.key_separator;
      if (tap_ != nullptr && level + 1 == tap_->depth && *key == tap_->key) {
        tap_->write(out_);
      } else {
        value(*item, level + 1);
      }
    }
    close('}', level);
  }

  std::string& out_;
  const JsonLayout& layout_;
  const JsonTap* tap_;
};

// ---------------------------------------------------------------------------------------------
// Reading

// Deeper nesting than any file of the system holds is refused rather than risking the stack.
constexpr int MAX_DEPTH = 1000;

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Positions in messages count characters, not bytes, with line and column from 1.
[[noreturn]] void fail(std::string_view text, std::size_t byte_pos, const std::string& what) {
  std::size_t chars = 0, line = 1, column = 1;
  for (std::size_t i = 0; i < byte_pos && i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    ++chars;
    ++column;
    if (b == '\n') {
      ++line;
      column = 1;
    }
  }
  throw JsonDecodeError(what + ": line " + std::to_string(line) + " column " +
                            std::to_string(column) + " (char " + std::to_string(chars) + ")",
                        chars);
}

// Whether a JSON number too large or too small for a double is large: the decimal exponent
// of its first significant digit is positive. (Such numbers are beyond 1e308 or below 1e-324,
// so this exponent alone tells them apart.)
bool overflows(std::string_view number) {
  if (!number.empty() && number[0] == '-') number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = number.substr(e + 1);
    const bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    for (char c : exp) exponent = std::min(exponent * 10 + (c - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
    number = number.substr(0, e);
  }
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::size_t first = whole.find_first_not_of('0');
  if (first != std::string_view::npos)
    return exponent + static_cast<long long>(whole.size() - first) > 0;
  // Only zeros before the point: the first significant digit is after it.
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  const std::size_t nonzero = fraction.find_first_not_of('0');
  return nonzero != std::string_view::npos && exponent - static_cast<long long>(nonzero) > 0;
}

double parse_double(std::string_view digits) {
  // Correctly rounded and independent of any locale; beyond the range of a double, infinity
  // or zero with the number's sign.
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    const bool negative = !digits.empty() && digits[0] == '-';
    value = overflows(digits) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
  }
  return value;
}

class Reader {
 public:
  Reader(std::string_view text, const JsonTap* tap) : s_(text), tap_(tap) {}

  Json document() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
      fail(s_, 0, "Unexpected UTF-8 BOM (decode using utf-8-sig)");
    }
    std::size_t i = skip_ws(0);
    Json result = value(i, 0);
    i = skip_ws(i);
    if (i != s_.size()) fail(s_, i, "Extra data");
    return result;
  }

 private:
  std::size_t skip_ws(std::size_t i) const {
    while (i < s_.size() && is_ws(s_[i])) ++i;
    return i;
  }
  bool at(std::size_t i, char c) const { return i < s_.size() && s_[i] == c; }
  bool word(std::size_t i, std::string_view w) const { return s_.substr(i, w.size()) == w; }

  // One value starting exactly at `i`; `i` moves past it.
  Json value(std::size_t& i, int depth) {
    if (i >= s_.size()) fail(s_, i, "Expecting value");
    const char c = s_[i];
    if (c == '"') return Json(string(i));
    if (c == '{' || c == '[') {
      if (depth >= MAX_DEPTH) fail(s_, i, "Nesting too deep");
      return c == '{' ? object(i, depth + 1) : array(i, depth + 1);
    }
    struct Word {
      std::string_view text;
      Json (*make)();
    };
    static const Word WORDS[] = {
        {"null", [] { return Json(nullptr); }},      {"true", [] { return Json(true); }},
        {"false", [] { return Json(false); }},       {"NaN", [] { return Json(std::nan("")); }},
        {"Infinity", [] { return Json(HUGE_VAL); }}, {"-Infinity", [] { return Json(-HUGE_VAL); }},
    };
    for (const Word& w : WORDS) {
      if (word(i, w.text)) {
        i += w.text.size();
        return w.make();
      }
    }
    return number(i);
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?  A fraction or exponent makes a double;
  // otherwise the value is an integer: int64 when it fits, else uint64 when it fits, else the
  // nearest double (the value type holds no wider integers).
  Json number(std::size_t& i) {
    const std::size_t start = i;
    std::size_t j = i;
    if (at(j, '-')) ++j;
    if (at(j, '0')) {
      ++j;
    } else if (j < s_.size() && s_[j] >= '1' && s_[j] <= '9') {
      while (j < s_.size() && is_ascii_digit(s_[j])) ++j;
    } else {
      fail(s_, start, "Expecting value");
    }
    bool is_float = false;
    if (at(j, '.') && j + 1 < s_.size() && is_ascii_digit(s_[j + 1])) {
      is_float = true;
      j += 2;
      while (j < s_.size() && is_ascii_digit(s_[j])) ++j;
    }
    if (at(j, 'e') || at(j, 'E')) {
      std::size_t k = j + 1;
      if (at(k, '+') || at(k, '-')) ++k;
      const std::size_t digits_start = k;
      while (k < s_.size() && is_ascii_digit(s_[k])) ++k;
      if (k > digits_start) {
        is_float = true;
        j = k;
      }
    }
    i = j;
    const std::string_view literal = s_.substr(start, j - start);
    if (is_float) return Json(parse_double(literal));
    const char* first = literal.data();
    const char* last = literal.data() + literal.size();
    std::int64_t signed_value = 0;
    if (std::from_chars(first, last, signed_value).ec == std::errc()) return Json(signed_value);
    std::uint64_t unsigned_value = 0;
    if (literal[0] != '-' && std::from_chars(first, last, unsigned_value).ec == std::errc()) {
      return Json(unsigned_value);
    }
    return Json(parse_double(literal));
  }

  // A string whose opening quote is at `i`; `i` moves past the closing quote. A \u escape of a
  // surrogate that does not form a pair with the next escape gives U+FFFD, since a lone
  // surrogate has no UTF-8 form.
  std::string string(std::size_t& i) {
    const std::size_t begin = i;
    std::string out;
    std::size_t j = i + 1;
    for (;;) {
      const std::size_t run = j;
      while (j < s_.size() && s_[j] != '"' && s_[j] != '\\' &&
             static_cast<unsigned char>(s_[j]) >= 0x20) {
        ++j;
      }
      out.append(s_, run, j - run);
      if (j >= s_.size()) fail(s_, begin, "Unterminated string starting at");
      const char c = s_[j];
      if (c == '"') break;
      if (c != '\\') fail(s_, j, "Invalid control character at");
      ++j;
      if (j >= s_.size()) fail(s_, begin, "Unterminated string starting at");
      const char e = s_[j];
      if (e != 'u') {
        static constexpr std::string_view FROM = "\"\\/bfnrt", TO = "\"\\/\b\f\n\r\t";
        const std::size_t k = FROM.find(e);
        if (k == std::string_view::npos) fail(s_, j - 1, "Invalid \\escape");
        out += TO[k];
        ++j;
        continue;
      }
      char32_t code = hex4(j);  // j at the 'u'; moves past the four digits
      if (code >= 0xD800 && code <= 0xDBFF && word(j, "\\u") && j + 6 <= s_.size()) {
        std::size_t k = j + 1;
        const char32_t low = hex4(k);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          j = k;
        }
      }
      if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
      append_utf8(out, code);
    }
    i = j + 1;
    return out;
  }

  // The text of the string at `i`, as string() reads it, without a copy when it holds no escape
  // (else valid until the next call); `i` moves past the closing quote.
  std::string_view string_text(std::size_t& i) {
    std::size_t end = i + 1;
    while (end < s_.size() && s_[end] != '"' && s_[end] != '\\' &&
           static_cast<unsigned char>(s_[end]) >= 0x20) {
      ++end;
    }
    if (at(end, '"')) {
      const std::string_view text = s_.substr(i + 1, end - i - 1);
      i = end + 1;
      return text;
    }
    scratch_ = string(i);
    return scratch_;
  }

  // The four hex digits after the 'u' at `u_pos`; leaves `u_pos` past them.
  char32_t hex4(std::size_t& u_pos) {
    if (u_pos + 5 > s_.size()) fail(s_, u_pos, "Invalid \\uXXXX escape");
    char32_t v = 0;
    for (std::size_t k = u_pos + 1; k < u_pos + 5; ++k) {
      const int h = hex_digit_value(s_[k]);
      if (h < 0) fail(s_, u_pos, "Invalid \\uXXXX escape");
      v = (v << 4) | static_cast<char32_t>(h);
    }
    u_pos += 5;
    return v;
  }

  Json object(std::size_t& i, int depth) {
    Json result = Json::object();
    std::size_t j = skip_ws(i + 1);
    if (!at(j, '}')) {
      for (;;) {
        if (!at(j, '"')) fail(s_, j, "Expecting property name enclosed in double quotes");
        std::string key = string(j);
        j = skip_ws(j);
        if (!at(j, ':')) fail(s_, j, "Expecting ':' delimiter");
        j = skip_ws(j + 1);
        if (tap_ != nullptr && depth == tap_->depth && at(j, '"') && key == tap_->key) {
          tap_->read(string_text(j));
        } else {
          // The last of duplicate keys wins; the member keeps the first one's position.
          result[std::move(key)] = value(j, depth);
        }
        j = skip_ws(j);
        if (at(j, '}')) break;
        if (!at(j, ',')) fail(s_, j, "Expecting ',' delimiter");
        j = skip_ws(j + 1);
      }
    }
    i = j + 1;
    return result;
  }

  Json array(std::size_t& i, int depth) {
    Json result = Json::array();
    std::size_t j = skip_ws(i + 1);
    if (!at(j, ']')) {
      for (;;) {
        result.push_back(value(j, depth));
        j = skip_ws(j);
        if (at(j, ']')) break;
        if (!at(j, ',')) fail(s_, j, "Expecting ',' delimiter");
        j = skip_ws(j + 1);
      }
    }
    i = j + 1;
    return result;
  }

  std::string_view s_;
  const JsonTap* tap_;
  std::string scratch_;
};

}  // namespace

std::string dump_json(const Json& value, const JsonLayout& layout) {
  std::string out;
  dump_json(value, layout, out);
  return out;
}

void dump_json(const Json& value, const JsonLayout& layout, std::string& out, const JsonTap* tap) {
  Writer(out, layout, tap).value(value, 0);
}

std::string dump_state_file(const Json& value) {
  return dump_json(value, STATE_LAYOUT) + std::string(STATE_LAYOUT.newline);
}

namespace {

Json parse(std::string_view text, const JsonTap* tap) {
  if (!is_valid_utf8(text)) utf8_to_utf32(text);  // throws UnicodeError naming the bad byte
  return Reader(text, tap).document();
}

}  // namespace

Json parse_json(std::string_view text) {
  return parse(text, nullptr);
}

Json parse_json(std::string_view text, const JsonTap& tap) {
  return parse(text, &tap);
}

}  // namespace orvane::base
