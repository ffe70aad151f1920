// Bringing the send target to the foreground: restore or show, the Alt-key and thread-attach
// techniques in turn, their pauses, and the failures.
#include <gtest/gtest.h>

#include "send/send.h"
#include "send/send_fixture.h"

namespace orvane::send::testing {
namespace {

class Activation : public SendDesk {
 protected:
  Activation() {
    messenger = call("desktop.open_messenger", Json{{"title", "Bond Desk"}})["hwnd"];
    notepad = call("desktop.open_notepad")["hwnd"];  // in the foreground
  }
  // Activates and returns the seconds spent pausing.
  double timed_activate(Hwnd hwnd) {
    const double start = clock.monotonic();
    activate_window(hwnd, notepad_config(), platform);
    return clock.monotonic() - start;
  }
  std::string error_of(Hwnd hwnd) {
    try {
      activate_window(hwnd, notepad_config(), platform);
    } catch (const SendError& e) {
      return e.what();
    }
    return "";
  }
  Hwnd messenger = 0, notepad = 0;
};

TEST_F(Activation, PausesFollowWhatTheWindowNeeded) {
  // Already in the foreground and not minimised: nothing to do, no pause.
  EXPECT_NEAR(timed_activate(notepad), 0.0, 1e-9);
  // Behind: shown, brought forward by the Alt-key technique (one retry pause), then the
  // after-activate pause; the thread-attach technique is not needed.
  EXPECT_NEAR(timed_activate(messenger), 0.15, 1e-9);
  EXPECT_EQ(wm().get_foreground_window(), messenger);
  EXPECT_FALSE(call("desktop.screen")["alt_down"].get<bool>());
  // Minimised and behind: restored (never just shown), then as above.
  call("desktop.set_window", Json{{"hwnd", notepad}, {"minimised", true}});
  EXPECT_NEAR(timed_activate(notepad), 0.15, 1e-9);
  EXPECT_FALSE(wm().is_iconic(notepad));
  EXPECT_EQ(wm().get_foreground_window(), notepad);
  // Minimised but still the foreground window: restored with its pause, nothing else.
  call("desktop.set_window", Json{{"hwnd", notepad}, {"minimised", true}});
  EXPECT_NEAR(timed_activate(notepad), 0.05, 1e-9);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Activation, ThreadAttachTakesOverWhenTheAltKeyTechniqueFails) {
  fault(Json{{"call", "window.set_foreground"}});
  EXPECT_NEAR(timed_activate(messenger), 0.2, 1e-9);
  EXPECT_EQ(wm().get_foreground_window(), messenger);
  EXPECT_FALSE(call("desktop.screen")["alt_down"].get<bool>());  // released after the failure
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR foreground attempt failed: ", 0), 0u) << lines[0];
  // Both attachments are undone: detaching again is refused.
  const auto me = wm().get_current_thread_id();
  const auto detach = [&](Hwnd h) {
    wm().attach_thread_input(me, wm().get_window_thread_process_id(h, nullptr), false);
  };
  EXPECT_THROW(detach(messenger), platform::PlatformError);
  EXPECT_THROW(detach(notepad), platform::PlatformError);

  // The foreground window on the target's own thread: that pair is attached and detached twice.
  const Hwnd second = call("desktop.open_messenger", Json{{"title", "Second Room"}})["hwnd"];
  fault(Json{{"call", "window.set_foreground"}});
  activate_window(messenger, notepad_config(), platform);
  EXPECT_EQ(wm().get_foreground_window(), messenger);
  EXPECT_THROW(detach(second), platform::PlatformError);
}

TEST_F(Activation, AFailingDetachEndsTheCleanUpAndTheForegroundTestDecides) {
  fault(Json{{"call", "window.set_foreground"}});
  fault(Json{{"call", "window.attach_thread_input"}, {"match", {{"attach", false}}}});
  activate_window(messenger, notepad_config(), platform);
  EXPECT_EQ(wm().get_foreground_window(), messenger);
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("ERROR foreground attempt failed: AttachThreadInput", 0), 0u)
      << lines[1];
  // The target's pair failed to detach; the foreground window's pair, due after it, was not
  // detached either.
  const auto me = wm().get_current_thread_id();
  wm().attach_thread_input(me, wm().get_window_thread_process_id(messenger, nullptr), false);
  wm().attach_thread_input(me, wm().get_window_thread_process_id(notepad, nullptr), false);
}

TEST_F(Activation, FailuresInTheSendersWords) {
  EXPECT_EQ(error_of(0), "Invalid window handle");
  Hwnd gone = call("desktop.open_notepad")["hwnd"];
  call("desktop.close_window", Json{{"hwnd", gone}});
  EXPECT_EQ(error_of(gone), "Invalid window handle");

  // Both techniques fail: two logged failures, two retry pauses around the show and
  // after-activate pauses, then the retryable message with the handle in decimal.
  fault(Json{{"call", "window.set_foreground"}, {"times", 2}});
  const Hwnd foreground = wm().get_foreground_window();
  const double start = clock.monotonic();
  const std::string message = error_of(messenger);
  EXPECT_NEAR(clock.monotonic() - start, 0.2, 1e-9);
  EXPECT_EQ(message, "Failed to foreground hwnd=" + std::to_string(messenger));
  EXPECT_TRUE(ui::_is_retryable_send_error(SendError(message)));
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(wm().get_foreground_window(), foreground);
}

TEST(RetryRule, OnlyForegroundAndFocusFailuresAreRetried) {
  const std::pair<const char*, bool> cases[] = {
      {"Failed to foreground hwnd=65552", true},
      {"FAILED TO FOREGROUND hwnd=1", true},
      {"Send focus not on target fg='' under=''", true},
      {"send FOCUS not on TARGET x", true},
      {"Failed to foreground", false},  // the prefix ends in a blank
      {"Invalid window handle", false},
      {"Clipboard mismatch after copy", false},
      {"Retry: failed to foreground hwnd=1", false},
      // An Enter that did not land, or a paste that may be left, is never retried.
      {"Send Enter not on target fg=''", false},
      {"Send text may still be in the input box: Send focus not on target fg='' under=''", false},
  };
  for (const auto& [message, retryable] : cases)
    EXPECT_EQ(ui::_is_retryable_send_error(SendError(message)), retryable) << message;
}

}  // namespace
}  // namespace orvane::send::testing
