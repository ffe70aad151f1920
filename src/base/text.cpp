/*
 * Decodes, checks, converts, trims, splits and case-maps UTF-8 text without a locale or any state
 * kept between calls. Multi-byte sequences are decoded by decode_utf8_char(), which reports a bad
 * byte as INVALID_CHAR with size 1, and its callers differ in what they do then. The strict
 * conversions throw UnicodeError, decode_utf8_replace() writes U+FFFD, case mapping keeps the byte
 * and strip_view() stops there. Character properties and case mappings come from the unicode
 * tables. Searching, trimming and validation take shortcuts on raw bytes that have to agree with
 * the character-level rules.
 */
#include "base/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "base/unicode_data.h"

namespace orvane::base {
namespace {

bool is_continuation(unsigned char b) noexcept {
  return (b & 0xC0) == 0x80;
}

std::string hex_byte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

// The reason a strict decoder refuses the sequence at `pos`, in the wording of the usual
// "'utf-8' codec can't decode" messages.
[[noreturn]] void throw_decode_error(std::string_view text, std::size_t pos) {
  // Expects `pos` to be where decode_utf8_char() has just refused the text; it only works out the
  // wording. The position reported is a byte offset, not a character count.
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::string reason = "invalid start byte";
  if (lead >= 0xC2 && lead <= 0xF4) {
    // A valid lead byte: either a bad continuation byte follows or the text ends too early.
    reason = "unexpected end of data";
    const std::size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    for (std::size_t i = 1; i < need; ++i) {
      if (pos + i >= text.size()) break;
      const auto b = static_cast<unsigned char>(text[pos + i]);
      bool ok = is_continuation(b);
      // The second byte has a narrower range after four lead bytes. E0 and F0 exclude overlong
      // forms, ED excludes surrogates and F4 excludes values above U+10FFFF, so in ED A0 80 the A0
      // is reported as an invalid continuation byte although its top bits are right.
      if (i == 1) {
        if (lead == 0xE0) ok = b >= 0xA0 && b <= 0xBF;
        if (lead == 0xED) ok = b >= 0x80 && b <= 0x9F;
        if (lead == 0xF0) ok = b >= 0x90 && b <= 0xBF;
        if (lead == 0xF4) ok = b >= 0x80 && b <= 0x8F;
      }
      if (!ok) {
        reason = "invalid continuation byte";
        break;
      }
    }
  }
  throw UnicodeError("'utf-8' codec can't decode byte " + hex_byte(lead) + " in position " +
                     std::to_string(pos) + ": " + reason);
}

// Passes each code point to `sink` in order and throws at the first bad byte, so the sink may
// already have received the text before it.
template <typename Sink>
void decode_strict(std::string_view text, Sink&& sink) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_utf8_char(text, pos);
    if (d.code == INVALID_CHAR) throw_decode_error(text, pos);
    sink(d.code);
    pos += d.size;
  }
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
    // DE00. Surrogates are not checked for here, as decode_strict() lets none through.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Maps every run of valid UTF-8, keeping bytes that do not decode. A run must not be cut
// anywhere else: the final-sigma rule looks at the letters around it.
enum class CaseMap { UPPER, LOWER, FOLD };

// Whether a cased letter lies next to position `pos` of `run` in direction `step` (+1 after,
// -1 before), past any case-ignorable characters.
bool cased_letter_beside(const std::u32string& run, std::size_t pos, int step) {
  // Reaching either end of the run counts as no letter. The first character that is not
  // case-ignorable decides, whether it is cased or not.
  for (std::size_t i = pos;;) {
    if (step < 0 ? i == 0 : i + 1 >= run.size()) return false;
    i = step < 0 ? i - 1 : i + 1;
    if (unicode::is_case_ignorable(run[i])) continue;
    return unicode::is_cased(run[i]);
  }
}

// Full case mapping without a locale. Lower-casing has one rule of context: a capital sigma
// that ends a word (a cased letter before it, none after it) becomes the final form.
void map_case_run(const std::u32string& run, CaseMap mapping, std::string& out) {
  for (std::size_t i = 0; i < run.size(); ++i) {
    const char32_t c = run[i];
    unicode::Mapped m;
    if (mapping == CaseMap::UPPER) {
      m = unicode::to_upper_full(c);
    } else if (mapping == CaseMap::FOLD) {
      m = unicode::fold_full(c);
    } else if (c == U'\u03A3' && !cased_letter_beside(run, i, +1) &&
               cased_letter_beside(run, i, -1)) {
      // In "ΟΔΟΣ" the last letter has a cased letter before it and none after, so it becomes
      // U+03C2. A sigma standing alone has none before it and takes the ordinary mapping below.
      m = {{U'\u03C2', 0, 0}, 1};
    } else {
      m = unicode::to_lower_full(c);
    }
    // One character may map to several, so the result can be longer than the input.
    for (int k = 0; k < m.size; ++k) append_utf8(out, m.code[k]);
  }
}

std::string map_case(std::string_view text, CaseMap mapping) {
  const bool upper = mapping == CaseMap::UPPER;
  // Pure ASCII needs neither tables nor context. Folding and lower-casing are the same thing
  // there, which is why one flag is enough.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& ch : out) {
      if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  out.reserve(text.size());
  std::u32string run;
  auto flush = [&] {
    if (run.empty()) return;
    map_case_run(run, mapping, out);
    run.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_utf8_char(text, pos);
    if (d.code == INVALID_CHAR) {
      // The pending run has to be written before the raw byte to keep the order. The byte also
      // ends the context, so a sigma just before it is treated as the last letter of its run.
      flush();
      out.push_back(text[pos]);
    } else {
      run.push_back(d.code);
    }
    pos += d.size;
  }
  flush();
  return out;
}

}  // namespace

// find_line_boundary() tests for the same set on raw bytes, so a change to one has to be made in
// the other. 0x1F is white space for is_space() but ends no line.
bool is_line_boundary(char32_t c) noexcept {
  switch (c) {
    case U'\n':
    case U'\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// `pos` must be less than the size of the text, as the first byte is read unchecked. A failure has
// size 1, so a caller that adds the size moves on by one byte and cannot loop forever.
DecodedChar decode_utf8_char(std::string_view text, std::size_t pos) noexcept {
  const DecodedChar invalid{INVALID_CHAR, 1};
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t size;
  char32_t code;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, code = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, code = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  // Tested before any continuation byte is read, so a sequence cut off by the end of the text is
  // not read past it.
  if (text.size() - pos < size) return invalid;
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(b)) return invalid;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80 would give
  // 0x110000, and surrogates have no UTF-8 form.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return invalid;
  return {code, size};
}

namespace {

// How many bytes from `pos` form the start of a well-formed sequence that is cut short or
// broken; at least one. Follows the ranges of the well-formed byte sequences table.
std::size_t ill_formed_length(std::string_view text, std::size_t pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  for (std::size_t i = 1; i <= need && pos + i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    // E2 82 followed by 'A' gives 2, so the cut-off start is replaced as one unit. In ED A0 80 the
    // A0 lies above the limit 9F, giving 1; the two bytes left are no lead bytes and count singly,
    // so three replacements result.
    if (i == 1 ? (b < lo || b > hi) : !is_continuation(b)) break;
    ++n;
  }
  return n;
}

}  // namespace

std::string decode_utf8_replace(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto d = decode_utf8_char(bytes, pos);
    if (d.code == INVALID_CHAR) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      pos += ill_formed_length(bytes, pos);
    } else {
      out.append(bytes.substr(pos, d.size));
      pos += d.size;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Refused before anything is appended, so `out` is unchanged when this throws. Callers that want
  // a replacement character have to substitute it beforehand, as utf16_to_utf8() does.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
    throw UnicodeError(std::string("cannot encode code point U+") + buf + " as UTF-8");
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_space(char32_t c) noexcept {
  // Settles everything up to the space without the switch; 0x1C to 0x1F count as white space along
  // with tab to carriage return.
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

int decimal_digit_value(char32_t c) noexcept {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  // Other ASCII characters and values beyond Unicode, INVALID_CHAR among them if it lies there,
  // are kept away from the table.
  if (c < 0x80 || c > 0x10FFFF) return -1;
  return unicode::digit_value(c);
}

bool is_printable(char32_t c) noexcept {
  // The ordinary space has to be let through first, because its category is among those refused
  // below. Other space separators, such as U+00A0, are not printable.
  if (c == U' ') return true;
  if (c > 0x10FFFF) return false;
  using unicode::Category;
  switch (unicode::general_category(c)) {
    case Category::CONTROL_CHAR:
    case Category::FORMAT_CHAR:
    case Category::SURROGATE:
    case Category::PRIVATE_USE_CHAR:
    case Category::UNASSIGNED:
    case Category::LINE_SEPARATOR:
    case Category::PARAGRAPH_SEPARATOR:
    case Category::SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

namespace {

// The ASCII part of is_space(); the two must stay equal, or strip_view() would trim a different
// set.
bool is_ascii_space(unsigned char b) noexcept {
  return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20);
}

// Whether the `size`-byte sequence at `p` is the UTF-8 form of a white-space character beyond
// ASCII. Lead bytes never occur inside a well-formed sequence, so a match found by looking
// back from the end of a text is a character that a forward decoding meets as well.
bool is_space_sequence(const unsigned char* p, std::size_t size) noexcept {
  if (size == 2) return p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0);
  if (p[0] == 0xE1) return p[1] == 0x9A && p[2] == 0x80;  // U+1680
  if (p[0] == 0xE3) return p[1] == 0x80 && p[2] == 0x80;  // U+3000
  if (p[0] != 0xE2) return false;
  if (p[1] == 0x81) return p[2] == 0x9F;  // U+205F
  // E2 80 80 to E2 80 8A are U+2000 to U+200A; the other three are U+2028, U+2029 and U+202F. The
  // upper bound alone suffices because strip_view() calls this only when the last byte is 0x80 or
  // more.
  return p[1] == 0x80 && (p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF);
}

}  // namespace

// Returns a view into `text`, valid only as long as its storage. A text of nothing but white space
// gives an empty view, and a byte that does not decode stops the trimming on its side.
std::string_view strip_view(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  while (begin < text.size()) {
    if (p[begin] < 0x80) {
      if (!is_ascii_space(p[begin])) break;
      ++begin;
      continue;
    }
    const auto d = decode_utf8_char(text, begin);
    if (d.code == INVALID_CHAR || !is_space(d.code)) break;
    begin += d.size;
  }
  std::size_t end = text.size();
  // Works backwards without decoding and does not go below `begin`; the length tests keep the two-
  // and three-byte looks inside what is left.
  while (end > begin) {
    if (p[end - 1] < 0x80) {
      if (!is_ascii_space(p[end - 1])) break;
      --end;
    } else if (end - begin >= 2 && is_space_sequence(p + end - 2, 2)) {
      end -= 2;
    } else if (end - begin >= 3 && is_space_sequence(p + end - 3, 3)) {
      end -= 3;
    } else {
      break;
    }
  }
  return text.substr(begin, end - begin);
}

std::string strip(std::string_view text) {
  return std::string(strip_view(text));
}

// Returns the offset of the first boundary at or after `from` and sets `*size` to its length in
// bytes, with CR LF as one boundary of two. Without one, or when `from` is at or past the end, the
// result is npos and the size 0.
std::size_t find_line_boundary(std::string_view text, std::size_t from,
                               std::size_t* size) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
  // Nonzero exactly when some byte of the word is zero. XOR with a repeated byte turns each match
  // into zero, so the same test finds C2 and E2. A borrow can mark further bytes beside a real
  // match, which does no harm as only zero or nonzero matters.
  const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  for (std::size_t i = from; i < n; ++i) {
    // Eight bytes at a time past those that can start no boundary: a boundary begins with a
    // byte below 0x20, with 0xC2 (U+0085) or with 0xE2 (U+2028, U+2029).
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t below_0x20 = (w - ONES * 0x20) & ~w & HIGHS;
      if (below_0x20 | has_zero(w ^ (ONES * 0xC2)) | has_zero(w ^ (ONES * 0xE2))) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    // Stopping at a word means only that it holds a candidate. Bytes before the candidate are
    // passed here one by one, and a tab or another character led by E2, such as U+20AC, falls
    // through the tests below and the search goes on.
    if (b >= 0x20 && b != 0xC2 && b != 0xE2) continue;
    if (b < 0x20) {
      if (b == '\r') {
        *size = i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
        return i;
      }
      if (b == '\n' || b == 0x0B || b == 0x0C || (b >= 0x1C && b <= 0x1E)) {
        *size = 1;
        return i;
      }
    } else if (b == 0xC2) {
      if (i + 1 < n && p[i + 1] == 0x85) {  // U+0085
        *size = 2;
        return i;
      }
    } else if (i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      *size = 3;  // U+2028, U+2029
      return i;
    }
  }
  *size = 0;
  return std::string_view::npos;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  // Copies each line out, so the result does not depend on the storage of `text`.
  for_each_line(text, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::string to_upper(std::string_view text) {
  return map_case(text, CaseMap::UPPER);
}

std::string to_lower(std::string_view text) {
  return map_case(text, CaseMap::LOWER);
}

std::string casefold(std::string_view text) {
  return map_case(text, CaseMap::FOLD);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t pos = 0; pos < bytes.size();) {
    // Runs of ASCII eight bytes at a time: the bulk of most texts.
    std::uint64_t word;
    // The size test has to come first, as it keeps the eight-byte read within the text. memcpy
    // makes the read valid at any alignment, and the mask picks the top bit of each byte, which is
    // clear in ASCII.
    if (pos + 8 <= bytes.size() &&
        (std::memcpy(&word, bytes.data() + pos, 8), (word & 0x8080808080808080ULL) == 0)) {
      pos += 8;
      continue;
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto d = decode_utf8_char(bytes, pos);
    if (d.code == INVALID_CHAR) return false;
    pos += d.size;
  }
  return true;
}

bool is_ascii(std::string_view bytes) noexcept {
  for (char b : bytes) {
    if (static_cast<unsigned char>(b) >= 0x80) return false;
  }
  return true;
}

std::u32string utf8_to_utf32(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  decode_strict(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Also an upper bound in UTF-16: a four-byte character becomes two units, shorter ones a single
  // unit.
  out.reserve(text.size());
  decode_strict(text, [&](char32_t c) { append_utf16(out, c); });
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment skips the
      // low half, which would otherwise be read again as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner becomes U+FFFD; passed on as it is, it would make
      // append_utf8() throw.
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace orvane::base
