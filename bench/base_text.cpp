// Costs of the conventions on the hot paths: trimming each chat line and writing each P&L.
#include <benchmark/benchmark.h>

#include <string>

#include "base/format.h"
#include "base/text.h"

namespace {

void BM_StripChatLine(benchmark::State& state) {
  const std::string line = "\xe3\x80\x80  25-10 93+ 50\xec\x96\xb5 \xe3\x85\x8e\xe3\x85\x88 \t\r";
  for (auto _ : state) benchmark::DoNotOptimize(orvane::base::strip(line));
}
BENCHMARK(BM_StripChatLine);

void BM_FormatDouble(benchmark::State& state) {
  double x = -1234.5678;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::base::format_double(x));
    x *= 1.0000001;
  }
}
BENCHMARK(BM_FormatDouble);

}  // namespace
