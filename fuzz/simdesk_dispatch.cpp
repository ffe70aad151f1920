// The simulated desktop's request dispatch over arbitrary wire lines, on a fresh desktop per
// input: every line gets one answer, a JSON object with "ok", and nothing escapes as an
// exception. Input: request lines separated by line feeds.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz_input.h"
#include "platform/clock.h"
#include "simdesk/world.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::FakeClock clock;
  simdesk::World world(clock);
  fuzz::Input in(data, size);
  for (int i = 0; i < 64 && !in.rest().empty(); ++i) {
    const std::string answer = world.dispatcher.call_line(in.text_until('\n'));
    const base::Json response = base::parse_json(answer);
    fuzz::require(response.is_object() && response.contains("ok") && response["ok"].is_boolean(),
                  "an answer with ok");
  }
  return 0;
}
