// How many desktop calls one send makes, counted by the simulated desktop: the processes listed
// once, the target searched once, and no fact that cannot change during the send asked twice.
// Every desktop call is a round trip to the daemon (and a system call on Windows), so a change
// of these figures is a change of the time the trader waits; update them only on purpose.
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
  // The calls `action` made, by method.
  template <typename Action>
  Counts calls_of(Action action) {
    const Counts before = simdesk::testing::call_counts(platform.transport());
    action();
    Counts made = simdesk::testing::calls_between(
        before, simdesk::testing::call_counts(platform.transport()));
    // The DPI awareness is declared once per process, by whichever test sends first.
    made.erase("window.set_dpi_aware");
    return made;
  }
  static std::int64_t total(const Counts& c) {
    std::int64_t sum = 0;
    for (const auto& [method, n] : c) sum += n;
    return sum;
  }

  Hwnd notepad = 0, messenger = 0;
};

TEST_F(SendCalls, OneConfirmationIntoNotepadBehindTheMessenger) {
  const Counts made = calls_of([&] { send_text("25-10 47- ㅎㅈ", notepad_config(), platform); });
  EXPECT_EQ(made, (Counts{
                      // the target: one process list, one window enumeration, a title per
                      // top-level window and the ids of the one that matches
                      {"process.list", 1},
                      {"window.enum_top", 1},
                      {"window.title", 3},
                      {"window.thread_process", 1},
                      // its integrity level and ours
                      {"process.integrity_level", 1},
                      {"process.own_integrity_level", 1},
                      // activation by the Alt-key technique, topmost on and off
                      {"window.is_window", 1},
                      {"window.is_iconic", 1},
                      {"window.show", 1},
                      {"window.foreground", 3 + 3},  // activation, then the three focus checks
                      {"input.key_alt", 2},
                      {"window.set_foreground", 1},
                      {"window.set_topmost", 2},
                      // the click and the three focus checks (the pointer read after the click,
                      // the clicked point before the paste and before Enter; the edit under it
                      // is found to belong to Notepad once)
                      {"window.rect", 1},
                      {"input.click", 1},
                      {"input.cursor_pos", 1},
                      {"window.from_point", 3},
                      {"window.root", 1},
                      // the input box read, the clipboard, the paste and Enter
                      {"window.gui_thread_focus", 1},
                      {"message.get_text_length", 1},
                      {"clipboard.set", 1},
                      {"clipboard.get", 1},
                      {"input.ctrl_v", 1},
                      {"input.enter", 1},
                  }))
      << base::Json(made).dump();
  EXPECT_EQ(total(made), 35);
}

TEST_F(SendCalls, ARetryIsNotASecondSearch) {
  fault(
      Json{{"call", "clipboard.set"}, {"effect", "steal_focus"}, {"params", {{"to", messenger}}}});
  const Counts made = calls_of([&] { send_text("25-10 47- ㅎㅈ", notepad_config(), platform); });
  EXPECT_EQ(made.at("process.list"), 1);
  EXPECT_EQ(made.at("window.enum_top"), 1);
  EXPECT_EQ(made.at("window.thread_process"), 2);  // the target's ids, the thief's process
  EXPECT_EQ(made.at("process.integrity_level"), 1);
  EXPECT_EQ(made.at("input.enter"), 1);
}

}  // namespace
}  // namespace orvane::send::testing
