// Unicode text helpers. All text in the system is UTF-8 in std::string.
//
// White space is exactly: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (not U+200B, not U+FEFF).
// A digit is any character of general category Nd, read by its decimal value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

// One step of UTF-8 decoding: the character that starts at byte `pos` of `text` and its length
// in bytes. A byte that does not start a well-formed sequence (stray continuation byte,
// overlong form, surrogate, beyond U+10FFFF, cut-off sequence) gives INVALID_CHAR, length 1.
inline constexpr char32_t INVALID_CHAR = 0xFFFFFFFF;
struct DecodedChar {
  char32_t code;
  std::size_t size;
};
DecodedChar decode_utf8_char(std::string_view text, std::size_t pos) noexcept;
// Appends the UTF-8 form of a code point (U+0000..U+10FFFF, surrogates excluded; anything else
// throws UnicodeError).
void append_utf8(std::string& out, char32_t c);

bool is_space(char32_t c) noexcept;
// LF, CR, VT, FF, U+001C, U+001D, U+001E, U+0085, U+2028, U+2029.
bool is_line_boundary(char32_t c) noexcept;
// Decimal value 0..9 of a category-Nd character, -1 for anything else.
int decimal_digit_value(char32_t c) noexcept;
// '0' to '9' only: the digits of formats (JSON, HTTP, numbers as the system writes them).
constexpr bool is_ascii_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
// Value 0..15 of an ASCII hexadecimal digit of either case, -1 for anything else.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// True for characters shown as themselves in the quoted form: everything except control,
// format, surrogate, private-use, unassigned and separator characters, the ordinary space
// being printable.
bool is_printable(char32_t c) noexcept;

// Removes white space at both ends; white space inside stays. Bytes that are not valid UTF-8
// are never white space and are kept as they are.
std::string strip(std::string_view text);
// The same, as a view into `text`.
std::string_view strip_view(std::string_view text) noexcept;

// Splits at every line boundary: LF, CR, CR LF (one boundary), VT, FF, U+001C, U+001D,
// U+001E, U+0085, U+2028, U+2029. Line ends are not kept; a final boundary does not start an
// empty last line ("a\n" gives {"a"}; "" gives {}).
std::vector<std::string> split_lines(std::string_view text);

// The first line boundary at or after byte `from`: its position (npos when there is none) and,
// in *size, its length in bytes (a CR LF pair is one boundary of two bytes).
std::size_t find_line_boundary(std::string_view text, std::size_t from, std::size_t* size) noexcept;

// Calls on_line(view) for each line that split_lines would give, as views into `text`.
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t size = 0;
    const std::size_t at = find_line_boundary(text, start, &size);
    if (at == std::string_view::npos) {
      on_line(text.substr(start));
      return;
    }
    on_line(text.substr(start, at - start));
    start = at + size;
  }
}

// Full Unicode case mapping without a locale ("ß" upper-cases to "SS"; a final capital sigma
// lower-cases to "ς"). Bytes that are not valid UTF-8 are kept as they are.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
// Full Unicode case folding, for comparisons that ignore case ("ß" and "SS" fold alike).
std::string casefold(std::string_view text);

bool is_valid_utf8(std::string_view bytes) noexcept;
// Decodes leniently: each maximal ill-formed subsequence becomes one U+FFFD (the replacement
// rule of the Unicode standard), so the result is always valid UTF-8.
std::string decode_utf8_replace(std::string_view bytes);
bool is_ascii(std::string_view bytes) noexcept;

// Conversions. The UTF-8 decoders throw UnicodeError on malformed input (overlongs,
// surrogates and code points above U+10FFFF are malformed).
std::u32string utf8_to_utf32(std::string_view text);
// Throws UnicodeError for surrogates and values beyond U+10FFFF.
std::string utf32_to_utf8(std::u32string_view text);
std::u16string utf8_to_utf16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace orvane::base
