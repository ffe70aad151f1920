// The watcher's own time per quote: a loop-mode run against the simulated desktop in this
// process, every pause, the pad and the recalculation delay set to zero, a new quote that meets
// the rule put into the chat at every poll. The figure is the real time of one poll, from the
// read that brings the line to the return of the send and the records after it (the status,
// audit and timing writes included). Two figures: "ms_per_quote" counts everything in this
// process, "ms_own_per_quote" leaves out the time the simulated desktop spends answering (in a
// real run another process does that work: the messenger, the workbook application).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/watch/watcher_profile.h"
#include "base/file.h"
#include "base/json.h"
#include "core/logger.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "simdesk/demo_desk.h"
#include "simdesk/dispatch.h"
#include "simdesk/world.h"
#include "timed_transport.h"

namespace {

namespace fs = std::filesystem;
using orvane::base::Json;
using Steady = std::chrono::steady_clock;

constexpr double POLL_SECONDS = 0.001;

using orvane::bench::TimedTransport;

// The fake clock of the run. Each poll's sleep (the only wait of POLL_SECONDS) ends one poll:
// it notes how long the poll took, then puts the next quote into the chat, or the stop flag
// once `quotes` have been put.
class PollClock : public orvane::platform::Clock {
 public:
  PollClock(orvane::platform::FakeClock& base, std::function<void(int)> put_quote, int quotes,
            fs::path stop_flag, const TimedTransport& transport)
      : base_(base),
        put_quote_(std::move(put_quote)),
        quotes_(quotes),
        stop_flag_(stop_flag),
        transport_(transport) {}
  double monotonic() override { return base_.monotonic(); }
  void sleep(double seconds) override {
    base_.advance(seconds);
    if (seconds != POLL_SECONDS) return;
    const auto now = Steady::now();
    if (put_ > 1) {  // the first poll also warms the caches
      timed_ += now - poll_start_;
      desktop_ += transport_.desktop() - desktop_start_;
    }
    if (put_ < quotes_) {
      put_quote_(put_++);
    } else {
      orvane::base::write_file(stop_flag_, "");
    }
    desktop_start_ = transport_.desktop();
    poll_start_ = Steady::now();
  }
  double seconds_per_quote() const { return per_quote(timed_); }
  double own_seconds_per_quote() const { return per_quote(timed_ - desktop_); }

 private:
  orvane::platform::FakeClock& base_;
  std::function<void(int)> put_quote_;
  int quotes_;
  fs::path stop_flag_;
  double per_quote(Steady::duration d) const {
    return std::chrono::duration<double>(d).count() / std::max(1, put_ - 2);
  }

  const TimedTransport& transport_;
  int put_ = 0;
  Steady::time_point poll_start_;
  Steady::duration timed_{};
  Steady::duration desktop_start_{};
  Steady::duration desktop_{};
};

void BM_WatcherPerQuote(benchmark::State& state) {
  const int quotes = static_cast<int>(state.range(0));
  // The data folder goes under TMPDIR (for example a RAM disk, to leave the disk's sync out).
  std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  ::setenv("LOCALAPPDATA", root.c_str(), 1);
  ::setenv("VELMO_DEPLOY_MODE", "dev", 1);
  ::unsetenv("VELMO_ADMIN_URL");

  for (auto _ : state) {
    orvane::core::reset_logging_for_tests();
    orvane::platform::FakeClock fake;
    orvane::simdesk::World world(fake);
    auto timed = std::make_unique<TimedTransport>(world.dispatcher);
    const TimedTransport& transport = *timed;
    orvane::platform::sim::SimPlatform desk(std::move(timed), fake);
    auto call = [&](const std::string& method, Json args) {
      orvane::platform::sim::request(desk.transport(), method, std::move(args));
    };
    call("batch",
         Json{{"steps", orvane::simdesk::scenario_steps(fs::path(ORVANE_SOURCE_DIR) / "tools" /
                                                        "simdesk" / "scenarios" / "demo.json")}});
    call("excel.set_recalc_delay", Json{{"seconds", 0.0}});
    fs::remove_all(orvane::app::state::data_dir());
    Json profile = orvane::simdesk::demo_desk_profile();
    profile["sent_after"] = "loop";
    orvane::app::state::atomic_write_json(orvane::app::state::profile_path(), profile);
    const orvane::app::state::DeveloperDefaults quick{.poll_interval_ms = 1,
                                                      .send_foreground_retry_pause_seconds = 0,
                                                      .send_activate_show_pause_seconds = 0,
                                                      .send_after_activate_pause_seconds = 0,
                                                      .send_input_click_pause_seconds = 0,
                                                      .send_paste_pause_seconds = 0,
                                                      .send_send_pause_seconds = 0,
                                                      .perf_pad_seconds = 0};
    auto put_quote = [&](int n) {
      char time[16];
      std::snprintf(time, sizeof time, "%02d:%02d:%02d", 9 + n / 3600, n / 60 % 60, n % 60);
      call("chat.append",
           Json{{"room", "Bond Desk"}, {"sender", "kim"}, {"time", time}, {"text", "25-10 47+"}});
    };
    PollClock clock(fake, put_quote, quotes, orvane::app::state::stop_flag_path(), transport);
    orvane::app::watch::WatcherEnvironment env{
        .clock = clock, .platform = &desk, .com = &desk.com(), .defaults = quick};
    if (orvane::app::watch::run_watcher_from_profile(env) != 0) {
      state.SkipWithError("the run ended in an error");
      break;
    }
    state.counters["ms_per_quote"] = clock.seconds_per_quote() * 1000.0;
    state.counters["ms_own_per_quote"] = clock.own_seconds_per_quote() * 1000.0;
  }
  orvane::core::reset_logging_for_tests();
  fs::remove_all(root);
}
BENCHMARK(BM_WatcherPerQuote)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
