// Test fixture: a simulated desktop in this process on a fake clock, with the sim platform
// classes talking to it through the in-process transport.
#pragma once

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/json.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "simdesk/demo_desk.h"
#include "simdesk/in_process.h"
#include "simdesk/world.h"

namespace orvane::simdesk::testing {

class DeskFixture {
 public:
  DeskFixture()
      : world(clock), platform(std::make_unique<InProcessTransport>(world.dispatcher), clock) {}

  // One call; its result, failing the test's expectations on an error answer.
  Json call(const std::string& method, Json args = Json::object()) {
    return platform::sim::request(platform.transport(), method, std::move(args));
  }
  void fault(Json args) { call("fault.add", std::move(args)); }
  // The demo's desktop (its scenario file), the workbook recalculating at once.
  void load_demo() {
    call("batch",
         Json{{"steps", scenario_steps(std::filesystem::path(ORVANE_TEST_DATA_DIR) / ".." / ".." /
                                       "tools" / "simdesk" / "scenarios" / "demo.json")}});
    call("excel.set_recalc_delay", Json{{"seconds", 0.0}});
  }

  platform::FakeClock clock;
  World world;
  platform::sim::SimPlatform platform;
};

// The desk's fake clock with a script: each action runs once the waits of the code under test
// (its poll period, pauses, workbook waits) have taken the clock past the action's time, in
// seconds from the clock's start; `watch`, when set, runs at every wait.
class ScriptedClock : public platform::Clock {
 public:
  explicit ScriptedClock(platform::FakeClock& base) : base_(base), start_(base.monotonic()) {}
  double monotonic() override { return base_.monotonic(); }
  void sleep(double seconds) override {
    base_.advance(seconds);
    const double now = base_.monotonic() - start_;
    while (!actions_.empty() && actions_.begin()->first <= now) {
      auto action = std::move(actions_.begin()->second);
      actions_.erase(actions_.begin());
      action();
    }
    if (watch) watch();
  }
  // Runs `action` at the first wait that ends `at` seconds or more after the start.
  void at(double at, std::function<void()> action) { actions_.emplace(at, std::move(action)); }
  std::function<void()> watch;

 private:
  platform::FakeClock& base_;
  double start_;
  std::multimap<double, std::function<void()>> actions_;
};

// The desktop's calls so far, by method (the "calls" section of its statistics).
using CallCounts = std::map<std::string, std::int64_t>;
inline CallCounts call_counts(platform::sim::Transport& transport) {
  const Json stats = platform::sim::request(transport, "stats");
  CallCounts out;
  for (const auto& [method, n] : stats["calls"].items()) out[method] = n;
  return out;
}
// The calls made between two counts, by method; methods not called are left out.
inline CallCounts calls_between(const CallCounts& before, CallCounts after) {
  for (auto& [method, n] : after) n -= before.contains(method) ? before.at(method) : 0;
  std::erase_if(after, [](const auto& entry) { return entry.second == 0; });
  return after;
}

// The cross-process read of a rich edit's text: a text-range record and a zeroed text buffer
// placed in the target's memory, EM_GETTEXTRANGE, then the buffer read back. `pack_32bit`
// chooses the record layout (12 or 16 bytes). Returns the text up to the first zero unit, or
// nullopt when a step failed; every resource is released.
inline std::optional<std::u16string> remote_text_range(platform::WindowManager& wm,
                                                       platform::ProcessMemory& pm,
                                                       platform::Hwnd pane, std::int32_t cp_min,
                                                       std::int32_t cp_max, bool pack_32bit) {
  std::uint32_t pid = 0;
  wm.get_window_thread_process_id(pane, &pid);
  auto handle = pm.open_process(0x0438, false, pid);
  if (handle == 0) return std::nullopt;
  const std::size_t record = pack_32bit ? 12 : 16;
  const std::size_t count = static_cast<std::size_t>(cp_max - cp_min);
  const std::size_t buffer = (count + 1) * 2;
  std::optional<std::u16string> result;
  std::uint64_t block = pm.virtual_alloc_ex(handle, 0, record + buffer, 0x3000, 0x04);
  if (block != 0) {
    std::uint8_t rec[16] = {};
    std::uint64_t text_address = block + record;
    std::memcpy(rec, &cp_min, 4);
    std::memcpy(rec + 4, &cp_max, 4);
    if (pack_32bit) {
      auto low = static_cast<std::uint32_t>(text_address & 0xFFFFFFFFu);
      std::memcpy(rec + 8, &low, 4);
    } else {
      std::memcpy(rec + 8, &text_address, 8);
    }
    std::vector<std::uint8_t> zeros(buffer, 0), back(buffer, 0);
    std::size_t n = 0;
    if (pm.write_process_memory(handle, block, rec, record, &n) &&
        pm.write_process_memory(handle, text_address, zeros.data(), buffer, &n)) {
      wm.send_get_text_range(pane, block);
      if (pm.read_process_memory(handle, text_address, back.data(), buffer, &n)) {
        std::u16string text;
        for (std::size_t i = 0; i + 1 < buffer; i += 2) {
          char16_t u = static_cast<char16_t>(back[i] | (back[i + 1] << 8));
          if (u == 0) break;
          text += u;
        }
        result = text;
      }
    }
    pm.virtual_free_ex(handle, block, 0, 0x8000);
  }
  pm.close_handle(handle);
  return result;
}

}  // namespace orvane::simdesk::testing
