// The desktop calls that cost the trader time in one send, counted by the simulated desktop:
// every call is a round trip to the daemon (and a system call or a cross-process message on
// Windows). Bounds, not a table: the processes are listed once, the top-level windows
// enumerated once (each title read once), the target's ids and integrity level asked once, and
// one Enter goes out, whatever the order of the cheaper checks around them.
#include <gtest/gtest.h>

#include <map>

#include "send/send.h"
#include "send/send_fixture.h"

namespace orvane::send::testing {
namespace {

using Counts = simdesk::testing::CallCounts;

class SendCalls : public SendDesk {
 protected:
  SendCalls() {
    call("desktop.open_messenger", Json{{"title", "Bond Desk"}});
    notepad = call("desktop.open_notepad")["hwnd"];
    // The trader works in the messenger: Notepad is behind it when a confirmation goes out.
    messenger = call("desktop.open_messenger", Json{{"title", "Other Room"}})["hwnd"];
  }
  // The calls `action` made, by method (0 for a method not called).
  template <typename Action>
  Counts calls_of(Action action) {
    const Counts before = simdesk::testing::call_counts(platform.transport());
    action();
    return simdesk::testing::calls_between(before,
                                           simdesk::testing::call_counts(platform.transport()));
  }
  static std::int64_t count(const Counts& made, const std::string& method) {
    return made.contains(method) ? made.at(method) : 0;
  }
  // The bounds every send keeps, retried or not; a failed focus check reads two titles for its
  // message.
  void expect_one_search_one_enter(const Counts& made, int failed_checks = 0) {
    EXPECT_EQ(count(made, "process.list"), 1);
    EXPECT_EQ(count(made, "window.enum_top"), 1);
    EXPECT_LE(count(made, "window.title"),
              static_cast<std::int64_t>(wm().enum_windows().size()) + 2 * failed_checks);
    EXPECT_EQ(count(made, "process.integrity_level"), 1);
    EXPECT_EQ(count(made, "process.own_integrity_level"), 1);
    EXPECT_EQ(count(made, "input.enter"), 1);
  }

  Hwnd notepad = 0, messenger = 0;
};

TEST_F(SendCalls, OneConfirmationIntoNotepadBehindTheMessenger) {
  const Counts made = calls_of([&] { send_text("25-10 47- ㅎㅈ", notepad_config(), platform); });
  SCOPED_TRACE(base::Json(made).dump());
  expect_one_search_one_enter(made);
  // The target's thread and process come with the search; Notepad's edit is found to belong to
  // it once, then remembered.
  EXPECT_LE(count(made, "window.thread_process"), 1);
  EXPECT_LE(count(made, "window.root"), 1);
  EXPECT_EQ(count(made, "input.click"), 1);
  EXPECT_EQ(count(made, "input.ctrl_v"), 1);
  // The input box found once, the keyboard focus seen on it after the paste and after Enter.
  EXPECT_EQ(count(made, "window.gui_thread_focus"), 3);
}

TEST_F(SendCalls, ARetryIsNotASecondSearch) {
  fault(
      Json{{"call", "clipboard.set"}, {"effect", "steal_focus"}, {"params", {{"to", messenger}}}});
  const Counts made = calls_of([&] { send_text("25-10 47- ㅎㅈ", notepad_config(), platform); });
  SCOPED_TRACE(base::Json(made).dump());
  expect_one_search_one_enter(made, 1);
  EXPECT_LE(count(made, "window.thread_process"), 2);  // the target's ids, the thief's process
  EXPECT_EQ(count(made, "input.click"), 2);
}

}  // namespace
}  // namespace orvane::send::testing
