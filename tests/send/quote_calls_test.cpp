// The desktop calls that cost the trader time on one quote's road, from the poll that reads the
// chat line to the Enter in Notepad, counted by the simulated desktop: the watcher run on the
// demo desktop in this process, on a fake clock. Each call is a round trip to the daemon in the
// product (and a system call or a cross-process message on Windows). Bounds on the costly and
// the repeatable calls, not a table of every call.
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

TEST_F(QuoteCalls, OneConfirmedQuoteFromTheChatLineToTheEndOfTheRun) {
  // The quote arrives between two polls; the calls are counted from there to the end of the
  // one-shot run that sends its confirmation.
  Counts before;
  clock.at(1.0, [&] {
    desk.call(
        "chat.append",
        Json{{"room", "Bond Desk"}, {"sender", "kim"}, {"time", "09:30"}, {"text", "25-10 47+"}});
    before = counts();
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
  ASSERT_FALSE(before.empty());
  Counts made = simdesk::testing::calls_between(before, counts());
  SCOPED_TRACE(Json(made).dump());
  // The chat pane read once, by the poll that brings the line (the other whole-text reads are
  // Notepad's box after the paste and after Enter, the witnesses of the send).
  EXPECT_LE(made["message.get_text"], 3);
  // The workbook: one write, the input and P&L read before it, the read-back and the P&L.
  EXPECT_EQ(made["excel.ws.set_range_value"], 1);
  EXPECT_LE(made["excel.ws.range_value"], 4);
  // The send: the processes listed once, the windows enumerated once, the target's ids and
  // integrity level asked once, one paste and one Enter (send_calls_test.cpp holds the
  // sender's bounds).
  EXPECT_EQ(made["process.list"], 1);
  EXPECT_EQ(made["window.enum_top"], 1);
  EXPECT_LE(made["window.thread_process"], 1);
  EXPECT_EQ(made["process.integrity_level"], 1);
  EXPECT_EQ(made["input.ctrl_v"], 1);
  EXPECT_EQ(made["input.enter"], 1);
}

}  // namespace
}  // namespace orvane::app
