/*
 * Turns a JSON value, or a bare text, into a 64-bit integer or a double without consulting a
 * locale. A text is first reduced to trimmed ASCII by normalise(), checked in full against the
 * literal grammar, and only then converted with std::from_chars. The two optional-returning
 * functions report failure as nullopt, while read_int() and read_number() go through the same text
 * readers and turn failure into a ValueError that quotes the original text. Kinds of value that
 * have no numeric reading end in a TypeError. No state is kept between calls.
 */
#include "base/read.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

namespace orvane::base {
namespace {

constexpr const char* INT_LITERAL_MESSAGE = "invalid literal for int() with base 10: ";
constexpr const char* FLOAT_LITERAL_MESSAGE = "could not convert string to float: ";
constexpr const char* INT_RANGE_MESSAGE = "int too large to convert to 64-bit integer: ";

// The text with white space trimmed, every decimal digit replaced by its ASCII digit and every
// other non-ASCII character (or byte that is no UTF-8) replaced by '?', which no grammar below
// accepts. The two readers then only deal with ASCII.
std::string normalise(std::string_view text) {
  // Trimming comes first, so white space still present afterwards lies inside the literal and
  // makes it fail: " 12 " reads as 12, "1 2" does not read.
  const std::string trimmed = strip(text);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const auto d = decode_utf8_char(trimmed, pos);
    if (d.code < 0x80) {
      out.push_back(static_cast<char>(d.code));
    } else if (const int v = decimal_digit_value(d.code); v >= 0) {
      // A digit of another script becomes one ASCII byte: U+0663 gives '3'. The output is
      // therefore no longer than the trimmed input, which the reserve above relies on.
      out.push_back(static_cast<char>('0' + v));
    } else {
      out.push_back('?');
    }
    pos += d.size;
  }
  return out;
}

// Keeps a malformed text apart from a well-formed one that is too big, since read_int() words the
// two errors differently; parse_int_text() maps both to nullopt.
enum class IntReading { OK, INVALID, OUT_OF_RANGE };

// Sets `result` only when it returns OK. The digits are all checked before the conversion, so a
// long run with a stray letter at its end is INVALID and not OUT_OF_RANGE. A sign with no digits
// after it is INVALID too.
IntReading read_int_text(std::string_view text, std::int64_t& result) {
  const std::string s = normalise(text);
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
  if (i == s.size()) return IntReading::INVALID;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (!is_ascii_digit(s[k])) return IntReading::INVALID;
  }
  // The magnitude as unsigned, so that the most negative value reads too.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), magnitude);
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  if (ec == std::errc::result_out_of_range || magnitude > limit) return IntReading::OUT_OF_RANGE;
  if (ec != std::errc() || ptr != s.data() + s.size()) return IntReading::INVALID;
  // Negating in unsigned arithmetic is well defined where negating the signed minimum would not
  // be. For "-9223372036854775808" the magnitude is 2^63, equal to the limit for a negative
  // number, and 0 - 2^63 converts to the smallest int64.
  result =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return IntReading::OK;
}

// Only `a` is folded to lower case, so `b` has to be given in lower case already.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The quoted text, cut to its first 200 characters, as the integer reading's message shows it.
std::string quoted_for_int_message(std::string_view text) {
  const std::string quoted = quote_text(text);
  std::size_t pos = 0;
  // Advances by whole characters, so the cut cannot split a multi-byte sequence. The limit counts
  // the quoted form, opening quote included.
  for (int n = 0; n < 200 && pos < quoted.size(); ++n) pos += decode_utf8_char(quoted, pos).size;
  return quoted.substr(0, pos);
}

// Meant for the kinds of value the callers' switches do not handle themselves; a number, boolean
// or string passed here would come out as "NoneType".
const char* type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    case Json::value_t::binary:
      return "bytes";
    default:
      return "NoneType";
  }
}

}  // namespace

std::optional<std::int64_t> parse_int_text(std::string_view text) {
  std::int64_t result = 0;
  if (read_int_text(text, result) != IntReading::OK) return std::nullopt;
  return result;
}

std::optional<double> parse_number_text(std::string_view text) {
  const std::string s = normalise(text);
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
  const std::string_view body(s.data() + i, s.size() - i);
  const double sign = negative ? -1.0 : 1.0;
  // The words are matched after the sign has been taken off, so "-inf" and "+NaN" read as well.
  // copysign puts the sign on the NaN explicitly.
  if (equals_ignoring_case(body, "nan"))
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }

  // digits [ "." digits ] | "." digits, then an optional exponent: e [sign] digits.
  std::size_t k = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  std::size_t first_nonzero = std::string_view::npos;  // index among all mantissa digits
  while (k < body.size() && is_ascii_digit(body[k])) {
    if (body[k] != '0' && first_nonzero == std::string_view::npos) first_nonzero = int_digits;
    ++int_digits, ++k;
  }
  if (k < body.size() && body[k] == '.') {
    ++k;
    while (k < body.size() && is_ascii_digit(body[k])) {
      if (body[k] != '0' && first_nonzero == std::string_view::npos) {
        first_nonzero = int_digits + frac_digits;
      }
      ++frac_digits, ++k;
    }
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, while "." and an
  // empty text do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    ++k;
    bool exp_negative = false;
    if (k < body.size() && (body[k] == '-' || body[k] == '+')) exp_negative = body[k++] == '-';
    if (k == body.size()) return std::nullopt;
    for (; k < body.size() && is_ascii_digit(body[k]); ++k) {
      // Stops accumulating once the exponent reaches 10^9, which keeps it below 10^10 and away
      // from overflow. The remaining digits are still consumed, so the check for leftover
      // characters stays correct.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[k] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (k != body.size()) return std::nullopt;

  // The grammar has been checked by hand up to here because from_chars stops quietly at the first
  // character it cannot use and also takes words such as "inf".
  double value = 0.0;
  auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of doubles: the decimal point of 0.DDD... * 10^order tells an overflow
    // (infinity) from an underflow (zero).
    const long long order =
        static_cast<long long>(int_digits) - static_cast<long long>(first_nonzero) + exponent;
    // For "1e400" there is one integer digit, the first nonzero is at index 0 and the order is 1 -
    // 0 + 400 = 401, giving infinity. For "0.001e-400" it is 1 - 3 - 400 = -402, giving zero.
    value = first_nonzero != std::string_view::npos && order > 0
                ? std::numeric_limits<double>::infinity()
                : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // Multiplying by the sign, not negating on a condition, also turns "-0" into -0.0.
  return sign * value;
}

std::int64_t read_int(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ValueError(INT_RANGE_MESSAGE + std::to_string(u));
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
      const double t = std::trunc(d);
      // 2^63 is exact as a double; every double below it in magnitude fits.
      if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
        throw ValueError(INT_RANGE_MESSAGE + format_double(d));
      }
      // The range checks have to come before this cast: converting a NaN, an infinity or a double
      // outside the int64 range is undefined behaviour.
      return static_cast<std::int64_t>(t);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      std::int64_t result = 0;
      switch (read_int_text(text, result)) {
        case IntReading::OK:
          return result;
        case IntReading::OUT_OF_RANGE:
          // Quotes the whole text, whereas the message for an invalid literal below is cut to 200
          // characters.
          throw ValueError(INT_RANGE_MESSAGE + quote_text(text));
        case IntReading::INVALID:
          break;
      }
      throw ValueError(INT_LITERAL_MESSAGE + quoted_for_int_message(text));
    }
    default:
      throw TypeError(
          std::string(
              "int() argument must be a string, a bytes-like object or a real number, not '") +
          type_name(value) + "'");
  }
}

double read_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      // Integers of magnitude above 2^53 may have no exact double and are then rounded.
      return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (auto d = parse_number_text(text)) return *d;
      throw ValueError(FLOAT_LITERAL_MESSAGE + quote_text(text));
    }
    default:
      throw TypeError(std::string("float() argument must be a string or a real number, not '") +
                      type_name(value) + "'");
  }
}

}  // namespace orvane::base
