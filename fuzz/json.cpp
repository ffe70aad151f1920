// The JSON reader over arbitrary bytes; every value it accepts goes through each writer layout
// and reads back to a value that writes the same text.
#include "base/json.h"

#include <cstdint>
#include <string>

#include "base/error.h"
#include "fuzz_input.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Json value;
  try {
    value = base::parse_json(text);
  } catch (const base::ValueError&) {
    return 0;  // refused: UnicodeError or JsonDecodeError, nothing else
  }
  for (const base::JsonLayout* layout :
       {&base::STATE_LAYOUT, &base::AUDIT_LAYOUT, &base::CANONICAL_LAYOUT, &base::REQUEST_LAYOUT}) {
    const std::string written = base::dump_json(value, *layout);
    const std::string again = base::dump_json(base::parse_json(written), *layout);
    fuzz::require(written == again, "a written value reads back to the same text");
  }
  const std::string file = base::dump_state_file(value);
  fuzz::require(base::dump_state_file(base::parse_json(file)) == file, "state file round trip");
  return 0;
}
