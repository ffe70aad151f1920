// Cost of composing the confirmation message with the profile's default template.
#include <benchmark/benchmark.h>

#include "core/trigger.h"

namespace {

void BM_FormatMessageDefaultTemplate(benchmark::State& state) {
  // Built once, outside the timed loop, so its string allocations stay out of the figure.
  const orvane::core::Quote quote{.instrument = "25-10",
                                  .raw_line = "딜러A (09:15:02) : 25-10 455 팔자 50억",
                                  .raw_token = "455 팔자",
                                  .yield_value = 3.455,
                                  .side = "SELL",
                                  .quantity = 50};
  for (auto _ : state) {
    // The template names only two fields; DoNotOptimize keeps the otherwise unused result from
    // being optimized away.
    benchmark::DoNotOptimize(
        orvane::core::format_message("{instrument} {confirm_token} ㅎㅈ", quote, -1500.0));
  }
  // Each iteration composes one message, so items per second reads as messages per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatMessageDefaultTemplate);

}  // namespace
