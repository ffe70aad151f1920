// The desktop calls of one quote on the watcher's road, from the poll that reads the chat line
// to the Enter in Notepad, counted by the simulated desktop: the watcher run on the demo
// desktop in this process, on a fake clock. Each call is a round trip to the daemon in the
// product (and a system call or a cross-process message on Windows); a change of these figures
// is a change of the trader's wait, so update them only on purpose.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/identity/identity_fixture.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/watch/watcher_profile.h"
#include "base/file.h"
#include "base/json.h"
#include "core/logger.h"
#include "platform/sim/sim_platform.h"
#include "simdesk/desk_fixture.h"
#include "simdesk/in_process.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using Counts = simdesk::testing::CallCounts;

class QuoteCalls : public orvane::testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    core::reset_logging_for_tests();
    desk.load_demo();
    state::atomic_write_json(state::profile_path(), simdesk::demo_desk_profile());
  }
  void TearDown() override {
    core::reset_logging_for_tests();
    TempHomeTest::TearDown();
  }

  Counts counts() { return simdesk::testing::call_counts(desk.platform.transport()); }

  simdesk::testing::DeskFixture desk;
  simdesk::testing::ScriptedClock clock{desk.clock};
};

TEST_F(QuoteCalls, OneConfirmedQuoteFromTheChatLineToEnter) {
  // The quote arrives between two polls; the calls are counted from there to the wait that
  // follows the Enter (the one-shot run's own ending is not the quote's).
  Counts before, after;
  clock.at(1.0, [&] {
    desk.call(
        "chat.append",
        Json{{"room", "Bond Desk"}, {"sender", "kim"}, {"time", "09:30"}, {"text", "25-10 47+"}});
    before = counts();
    clock.watch = [&] {
      if (after.empty() && counts()["input.enter"] > before["input.enter"]) after = counts();
    };
  });
  clock.at(600, [&] { base::write_file(local_ / "Orvane-dev" / "watcher.stop", ""); });
  // The run's platform paces its waits on the watching clock too.
  platform::sim::SimPlatform on_clock(
      std::make_unique<simdesk::InProcessTransport>(desk.world.dispatcher), clock);
  watch::WatcherEnvironment env{.clock = clock,
                                .platform = &on_clock,
                                .com = &on_clock.com(),
                                .defaults = state::DEFAULTS,
                                .interrupted = nullptr};
  ASSERT_EQ(watch::run_watcher_from_profile(env), 0);
  ASSERT_FALSE(after.empty());
  const Counts made = simdesk::testing::calls_between(before, after);
  EXPECT_EQ(made, (Counts{
                      // the chat pane read of the poll that brings the line (and the
                      // sender's test of its target window and read of the input box)
                      {"window.is_window", 2 + 1},
                      {"message.get_text_length", 2 + 1},
                      {"message.get_text", 1},
                      // the workbook: the input and P&L before, the write, the read-back, one
                      // calculation poll, the P&L
                      {"excel.ws.range_value", 4},
                      {"excel.ws.set_range_value", 1},
                      {"excel.app.calculation_state", 1},
                      // the send into Notepad, already in the foreground (send_calls_test.cpp
                      // tells the sender's calls one by one)
                      {"process.list", 1},
                      {"window.enum_top", 1},
                      {"window.title", 3},
                      {"window.thread_process", 1},
                      {"process.integrity_level", 1},
                      {"process.own_integrity_level", 1},
                      {"window.foreground", 4},
                      {"window.is_iconic", 1},
                      {"window.set_topmost", 1},
                      {"window.rect", 1},
                      {"input.click", 1},
                      {"input.cursor_pos", 1},
                      {"window.from_point", 3},
                      {"window.root", 1},
                      {"window.gui_thread_focus", 1},
                      {"clipboard.set", 1},
                      {"clipboard.get", 1},
                      {"input.ctrl_v", 1},
                      {"input.enter", 1},
                  }))
      << Json(made).dump();
}

}  // namespace
}  // namespace orvane::app
