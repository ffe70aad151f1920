// The chat pane's text as the messenger reader takes it in: the UTF-16 units of a read decoded
// and split into its distinct trimmed lines (ChatLines, and normalize_lines over UTF-8 text),
// against a plain walk over the decoded characters. Both must give the same lines.
// Input: one byte choosing the form (even: the rest is UTF-16 units, little-endian; odd: the
// rest is UTF-8 text, valid or not), then the text.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "fuzz_input.h"
#include "source/richedit.h"
#include "source/win32mem.h"

using namespace orvane;

namespace {

// The distinct non-blank stripped lines, one character at a time.
std::vector<std::string> walk_lines(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> kept;
  std::size_t start = 0, pos = 0;
  auto line_at = [&](std::size_t end) {
    std::string_view line = text.substr(start, end - start);
    std::size_t b = 0;
    while (b < line.size()) {
      const auto d = base::decode_utf8_char(line, b);
      if (d.code == base::INVALID_CHAR || !base::is_space(d.code)) break;
      b += d.size;
    }
    std::size_t e = b;
    for (std::size_t p = b; p < line.size();) {
      const auto d = base::decode_utf8_char(line, p);
      p += d.size;
      if (d.code == base::INVALID_CHAR || !base::is_space(d.code)) e = p;
    }
    std::string kept_line(line.substr(b, e - b));
    if (!kept_line.empty() && kept.insert(kept_line).second) out.push_back(kept_line);
  };
  while (pos < text.size()) {
    const auto d = base::decode_utf8_char(text, pos);
    if (d.code == base::INVALID_CHAR || !base::is_line_boundary(d.code)) {
      pos += d.size;
      continue;
    }
    line_at(pos);
    pos += d.size;
    if (d.code == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < text.size()) line_at(text.size());
  return out;
}

// UTF-16 units up to the first zero unit, a unit that is half of no pair dropped.
std::string walk_decode(const std::u16string& units) {
  std::u32string chars;
  for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      chars.push_back(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else if (u < 0xD800 || u > 0xDFFF) {
      chars.push_back(u);
    }
  }
  return base::utf32_to_utf8(chars);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t form = in.byte();
  const std::string_view rest = in.rest();
  if (form % 2 == 0) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(rest[i]) |
                                            static_cast<std::uint8_t>(rest[i + 1]) << 8));
    source::ChatLines lines;
    source::decode_richedit_units(units, lines.text());
    const std::string expected_text = walk_decode(units);
    fuzz::require(lines.text() == expected_text, "the units decode as a plain walk does");
    lines.index();
    fuzz::require(lines.to_vector() == walk_lines(expected_text), "the lines of decoded units");
    // A second read into the same buffers gives the same lines.
    source::decode_richedit_units(units, lines.text());
    lines.index();
    fuzz::require(lines.to_vector() == walk_lines(expected_text), "buffers reused");
  } else {
    fuzz::require(source::normalize_lines({rest}) == walk_lines(rest), "the lines of UTF-8 text");
  }
  return 0;
}
