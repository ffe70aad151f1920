// Lenient URL-safe Base64: any text either reads or fails with a value error; whatever reads
// encodes and reads back to the same bytes, with all, some or none of its padding.
#include "base/base64.h"

#include <cstdint>
#include <string>

#include "base/error.h"
#include "fuzz_input.h"

using namespace orvane;

namespace {

void require_round_trip(const base::Bytes& bytes) {
  const std::string encoded = base::b64url_encode(bytes);
  fuzz::require(encoded.size() % 4 == 0, "padded to four");
  fuzz::require(base::b64url_decode(encoded) == bytes, "round trip");
  std::string bare = encoded;
  while (!bare.empty() && bare.back() == '=') {
    bare.pop_back();
    fuzz::require(base::b64url_decode(bare) == bytes, "round trip without padding");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  require_round_trip(base::Bytes(data, data + size));
  try {
    require_round_trip(
        base::b64url_decode(std::string_view(reinterpret_cast<const char*>(data), size)));
  } catch (const base::ValueError&) {
  }
  return 0;
}
