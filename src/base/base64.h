// URL-safe Base64 (RFC 4648 section 5) for byte strings kept as text.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace orvane::base {

// "-" and "_" alphabet, "=" padding to a multiple of four characters.
std::string b64url_encode(BytesView data);
// The same text appended to `out`, in its buffer.
void append_b64url(std::string& out, BytesView data);

// Lenient reading: "==" is appended, "-" read as "+" and "_" as "/", both alphabets accepted,
// characters outside the alphabet skipped, decoding ends at the pad characters that complete
// a four-character group, so all, some or none of the padding give the same bytes.
// ValueError when the number of Base64 characters is one more than a multiple of four, or the
// text holds a non-ASCII character.
Bytes b64url_decode(std::string_view text);
// The same bytes written to `out`, at most `size` of them (the rest are dropped); returns how
// many the text holds. On an error some of `out` may have been written.
std::size_t b64url_decode(std::string_view text, std::uint8_t* out, std::size_t size);

}  // namespace orvane::base
