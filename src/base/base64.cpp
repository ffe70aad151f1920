#include "base/base64.h"

#include <array>

#include "base/error.h"

namespace orvane::base {
namespace {

constexpr char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t NOT_BASE64 = 0xff;

// Value of each ASCII character in either alphabet ("+/" and "-_" alike), NOT_BASE64 for the
// rest ("=" included; it is handled apart).
constexpr std::array<std::uint8_t, 128> make_decode_table() {
  std::array<std::uint8_t, 128> table{};
  for (auto& v : table) v = NOT_BASE64;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(URL_ALPHABET[i])] = i;
  table['+'] = 62;
  table['/'] = 63;
  return table;
}
constexpr auto DECODE_TABLE = make_decode_table();

}  // namespace

std::string b64url_encode(BytesView data) {
  std::string out;
  append_b64url(out, data);
  return out;
}

void append_b64url(std::string& out, BytesView data) {
  const std::size_t start = out.size();
  out.resize(start + (data.size() + 2) / 3 * 4, '=');
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *o++ = URL_ALPHABET[v >> 18];
    *o++ = URL_ALPHABET[(v >> 12) & 63];
    *o++ = URL_ALPHABET[(v >> 6) & 63];
    *o++ = URL_ALPHABET[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {  // the pads are in place already
    const unsigned v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    *o++ = URL_ALPHABET[v >> 18];
    *o++ = URL_ALPHABET[(v >> 12) & 63];
    if (rest == 2) *o = URL_ALPHABET[(v >> 6) & 63];
  }
}

Bytes b64url_decode(std::string_view text) {
  // A group of four characters gives three bytes, an open group of two or three one or two.
  Bytes out(text.size() / 4 * 3 + 2);
  out.resize(b64url_decode(text, out.data(), out.size()));
  return out;
}

std::size_t b64url_decode(std::string_view text, std::uint8_t* out, std::size_t size) {
  for (unsigned char c : text) {
    if (c >= 0x80) throw ValueError("string argument should contain only ASCII characters");
  }
  // The lenient reading of a four-character-group decoder: characters outside the alphabet
  // are skipped; a "=" counts only once a group holds two or three characters, and the pads
  // that fill such a group end the input. Appending "==" completes any open group of two or
  // three characters, which is what makes the padding optional.
  //
  // Whole groups of four alphabet characters first, as long as they come (a long text is
  // mostly that) and their bytes fit; the lenient reading below takes over from the first
  // group that is not.
  std::size_t i = 0, w = 0;
  for (; i + 4 <= text.size() && w + 3 <= size; i += 4) {
    const unsigned a = DECODE_TABLE[static_cast<unsigned char>(text[i])];
    const unsigned b = DECODE_TABLE[static_cast<unsigned char>(text[i + 1])];
    const unsigned c = DECODE_TABLE[static_cast<unsigned char>(text[i + 2])];
    const unsigned d = DECODE_TABLE[static_cast<unsigned char>(text[i + 3])];
    if ((a | b | c | d) & 0xC0) break;
    const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
    out[w++] = static_cast<std::uint8_t>(v >> 16);
    out[w++] = static_cast<std::uint8_t>(v >> 8);
    out[w++] = static_cast<std::uint8_t>(v);
  }
  const auto put = [&](unsigned byte) {
    if (w < size) out[w] = static_cast<std::uint8_t>(byte);
    ++w;
  };
  int quad_pos = 0;
  int pads = 0;
  unsigned left = 0;
  const std::string_view padding = "==";
  for (; i < text.size() + padding.size(); ++i) {
    const unsigned char c = i < text.size() ? text[i] : padding[i - text.size()];
    if (c == '=') {
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return w;
      continue;
    }
    const std::uint8_t v = DECODE_TABLE[c];
    if (v == NOT_BASE64) continue;
    pads = 0;
    switch (quad_pos) {
      case 0:
        left = v;
        break;
      case 1:
        put((left << 2) | (v >> 4));
        left = v & 0x0f;
        break;
      case 2:
        put((left << 4) | (v >> 2));
        left = v & 0x03;
        break;
      case 3:
        put((left << 6) | v);
        break;
    }
    quad_pos = (quad_pos + 1) % 4;
  }
  if (quad_pos == 0) return w;
  // Only a group of one character can stay open: two or three are closed by the "==".
  throw ValueError("Invalid base64-encoded string: number of data characters (" +
                   std::to_string(w / 3 * 4 + 1) + ") cannot be 1 more than a multiple of 4");
}

}  // namespace orvane::base
