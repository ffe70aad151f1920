// One messenger poll on the in-process simulated desktop: when nothing changed (the length
// check only), and when a 250000-character pane changed (the tail read across the messenger's
// memory, normalisation, and the selection of new lines against the watermark).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "simdesk/in_process.h"
#include "simdesk/world.h"
#include "source/reader_velmo.h"

namespace {

using orvane::base::Json;

struct Desk {
  orvane::platform::FakeClock clock;
  orvane::simdesk::World world{clock};
  orvane::platform::sim::SimPlatform platform{
      std::make_unique<orvane::simdesk::InProcessTransport>(world.dispatcher), clock};

  Json call(const std::string& method, Json args) {
    return orvane::platform::sim::request(platform.transport(), method, std::move(args));
  }
};

// About `chars` characters of chat lines of roughly 60 characters each.
std::string chat(std::size_t chars, int salt) {
  std::string text;
  for (int i = 0; text.size() < chars; ++i)
    text += "딜러A (09:15:02): 25-10 45+ 100억 line " + std::to_string(i) + "/" +
            std::to_string(salt) + "\r\n";
  return text;
}

void BM_MessengerPollUnchanged(benchmark::State& state) {
  Desk desk;
  desk.call("desktop.open_messenger", Json{{"title", "Bond Desk"}});
  desk.call("chat.set_text", Json{{"room", "Bond Desk"}, {"text", chat(250000, 0)}});
  orvane::source::VelmoSourceReader reader("Bond Desk", "VelmoMessenger.exe", desk.platform);
  reader.get_new_message_lines();
  for (auto _ : state) benchmark::DoNotOptimize(reader.get_new_message_lines());
}
BENCHMARK(BM_MessengerPollUnchanged)->Unit(benchmark::kMicrosecond);

void BM_MessengerPollChanged250k(benchmark::State& state) {
  Desk desk;
  desk.call("desktop.open_messenger", Json{{"title", "Bond Desk"}});
  const std::string base = chat(250000, 0);
  desk.call("chat.set_text", Json{{"room", "Bond Desk"}, {"text", base}});
  orvane::source::VelmoSourceReader reader("Bond Desk", "VelmoMessenger.exe", desk.platform);
  reader.get_new_message_lines();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desk.call("chat.append", Json{{"room", "Bond Desk"},
                                  {"sender", "김대리"},
                                  {"time", "09:16"},
                                  {"text", "25-10 44- " + std::to_string(++n)}});
    state.ResumeTiming();
    benchmark::DoNotOptimize(reader.get_new_message_lines());
  }
}
BENCHMARK(BM_MessengerPollChanged250k)->Unit(benchmark::kMillisecond);

}  // namespace
