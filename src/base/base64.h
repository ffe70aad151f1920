// URL-safe Base64 (RFC 4648 section 5) for byte strings kept as text.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace orvane::base {

// "-" and "_" alphabet, "=" padding to a multiple of four characters.
std::string b64url_encode(BytesView data);

// Lenient reading: "==" is appended, "-" read as "+" and "_" as "/", both alphabets accepted,
// characters outside the alphabet skipped, decoding ends at the pad characters that complete
// a four-character group, so all, some or none of the padding give the same bytes.
// ValueError when the number of Base64 characters is one more than a multiple of four, or the
// text holds a non-ASCII character.
Bytes b64url_decode(std::string_view text);

}  // namespace orvane::base
