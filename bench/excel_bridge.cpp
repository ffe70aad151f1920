// Cost of one yield write and P&L read through the bridge on the in-process simulated desktop,
// with no recalculation delay, beside the same six COM accesses made directly: the difference
// is what the gate, the conversions and the checks add.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/logger.h"
#include "excel/bridge.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "simdesk/in_process.h"
#include "simdesk/world.h"

namespace {

using orvane::base::Json;

struct Desk {
  Desk()
      : world(clock),
        platform(std::make_unique<orvane::simdesk::InProcessTransport>(world.dispatcher), clock) {
    // The INFO lines of each write would otherwise be most of what is measured.
    orvane::core::setup_logger(std::filesystem::temp_directory_path() / "orvane-bench-excel.log",
                               "WARNING");
    orvane::platform::sim::request(platform.transport(), "excel.open",
                                   Json{{"full_name", "D:\\Books\\Q1.xlsx"},
                                        {"sheet", "Main"},
                                        {"yield_cell", "C7"},
                                        {"pnl_cell", "F7"},
                                        {"pnl_slope", -1000.0},
                                        {"pnl_offset", 3000.0},
                                        {"yield", 3.0}});
  }
  orvane::platform::FakeClock clock;
  orvane::simdesk::World world;
  orvane::platform::sim::SimPlatform platform;
};

void BM_WriteYieldReadPnl(benchmark::State& state) {
  Desk desk;
  orvane::excel::ExcelBridge bridge("Q1.xlsx", "Main", 30.0,
                                    {&desk.platform.com(), &desk.clock, std::nullopt});
  bridge.set_stop_check([] { return false; });
  bridge.connect();
  double y = 3.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bridge.write_yield_read_pnl("C7", "F7", y));
    y = y == 3.25 ? 3.5 : 3.25;
  }
  bridge.close();
}
BENCHMARK(BM_WriteYieldReadPnl);

// The same six accesses (two reads, the write, the read-back, CalculationState, the P&L)
// without the bridge.
void BM_SixDirectComCalls(benchmark::State& state) {
  Desk desk;
  auto& com = desk.platform.com();
  com.initialize();
  auto wb = com.bind_running_file("D:\\Books\\Q1.xlsx");
  auto app = wb->application();
  auto ws = wb->worksheets("Main");
  double y = 3.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ws->range_value("C7"));
    benchmark::DoNotOptimize(ws->range_value("F7"));
    ws->set_range_value("C7", orvane::platform::ComValue::real(y));
    benchmark::DoNotOptimize(ws->range_value("C7"));
    benchmark::DoNotOptimize(app->calculation_state());
    benchmark::DoNotOptimize(ws->range_value("F7"));
    y = y == 3.25 ? 3.5 : 3.25;
  }
  com.uninitialize();
}
BENCHMARK(BM_SixDirectComCalls);

// The gate alone around work that does nothing.
void BM_GateEmptyCall(benchmark::State& state) {
  Desk desk;
  orvane::excel::ExcelBridge bridge("Q1.xlsx", "Main", 30.0,
                                    {&desk.platform.com(), &desk.clock, std::nullopt});
  bridge.set_stop_check([] { return false; });
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bridge.call_excel([&] { return ++n; }));
}
BENCHMARK(BM_GateEmptyCall);

}  // namespace
