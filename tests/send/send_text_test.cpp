// Sending a message: what the target window receives, the focus check and its retries, the
// clipboard read-back, the topmost placement on every path, and the test click.
#include <gtest/gtest.h>

#include "send/send.h"
#include "send/send_fixture.h"

namespace orvane::send::testing {
namespace {

using SendText = MessengerAndNotepad;

TEST_F(SendText, DeliversTheTextAndEnterIntoNotepadAndTheMessengerInput) {
  // Notepad goes first so that its text, read again after the messenger send, can show that the
  // second send added nothing to it.
  ASSERT_EQ(send(CONFIRMATION, notepad_config()), "");
  Json got = received(notepad);
  EXPECT_EQ(got["text"], CONFIRMATION + "\r\n");
  EXPECT_EQ(events(notepad), (std::vector<std::string>{"click", "paste", "enter"}));
  // Index 1 is the paste: it must land in the edit control inside the window, not on the top-level
  // handle.
  EXPECT_EQ(got["events"][1]["hwnd"], edit);
  EXPECT_FALSE(topmost(notepad));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"INFO MESSAGE_SENT | title=메모장"});

  ASSERT_EQ(send(CONFIRMATION, messenger_config()), "");
  got = received(messenger);
  // The messenger posts the line on Enter, so the text is looked for in its sent list; Notepad
  // keeps the text and gains a line break instead.
  EXPECT_EQ(got["sent"], Json::array({CONFIRMATION}));
  EXPECT_EQ(got["events"][1]["hwnd"], input_box);
  EXPECT_EQ(received(notepad)["text"], CONFIRMATION + "\r\n");  // nothing more for Notepad
  EXPECT_FALSE(topmost(messenger));
  // The pointer rests at the click point: 0.5 and 0.9 of the messenger's 800 x 600 at (100, 100).
  EXPECT_EQ(call("desktop.screen")["cursor"], Json::array({500, 640}));
}

TEST_F(SendText, AFocusStolenOnceMakesOneRetry) {
  // With no "times" given, the fault spoils one click, so the second attempt's click keeps the
  // focus and the send goes through.
  fault(Json{{"call", "input.click"}, {"effect", "steal_focus"}, {"params", {{"to", notepad}}}});
  ASSERT_EQ(send(CONFIRMATION, messenger_config()), "");
  EXPECT_EQ(received(messenger)["sent"], Json::array({CONFIRMATION}));
  // Notepad held the focus after the first click, so its empty text shows that the focus is
  // checked before the paste.
  EXPECT_EQ(received(notepad)["text"], "");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "INFO SEND_RETRY | attempt=1/2 | Send focus not on target "
                             "fg='제목 없음 - 메모장' under=''",
                             "INFO MESSAGE_SENT | title=Bond Desk",
                         }));
}

TEST_F(SendText, AFocusCheckFailingEveryTimeEndsAfterThreeAttemptsNotTopmost) {
  // Three thefts cover the first try and both retries. With two, the last attempt would find the
  // focus in place and send.
  fault(Json{{"call", "input.click"},
             {"effect", "steal_focus"},
             {"params", {{"to", notepad}}},
             {"times", 3}});
  // Time is read from the fixture's clock, so the pauses can be summed exactly: 0.6 + 0.1 + 0.3 =
  // 1.0 s.
  const double start = clock.monotonic();
  const std::string focus = "Send focus not on target fg='제목 없음 - 메모장' under=''";
  EXPECT_EQ(send(CONFIRMATION, messenger_config()), focus);
  // The attempt number counts failures that are followed by another try. The third failure has
  // none after it, so it appears in the returned error and not in the log.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "INFO SEND_RETRY | attempt=1/2 | " + focus,
                             "INFO SEND_RETRY | attempt=2/2 | " + focus,
                         }));
  // Each attempt: show, Alt technique, after-activate and click pauses (0.2 s); two retry
  // pauses between them.
  EXPECT_NEAR(clock.monotonic() - start, 3 * 0.2 + 2 * 0.05 + 3 * 0.1, 1e-9);
  EXPECT_TRUE(received(messenger)["sent"].empty());
  EXPECT_FALSE(topmost(messenger));
  EXPECT_FALSE(topmost(notepad));
}

TEST_F(SendText, AForegroundingThatFailsOnceIsRetried) {
  // Both failures fall within the first attempt, as the two error lines ahead of the single retry
  // line show: one attempt tries the foregrounding more than once before it gives up.
  fault(Json{{"call", "window.set_foreground"}, {"times", 2}});
  ASSERT_EQ(send(CONFIRMATION, messenger_config()), "");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  // rfind with position 0 matches at the start of the line alone, which leaves the rest of the
  // error text free to vary.
  EXPECT_EQ(lines[0].rfind("ERROR foreground attempt failed: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("ERROR foreground attempt failed: ", 0), 0u);
  EXPECT_EQ(lines[2], "INFO SEND_RETRY | attempt=1/2 | Failed to foreground hwnd=" +
                          std::to_string(messenger));
  EXPECT_EQ(lines[3], "INFO MESSAGE_SENT | title=Bond Desk");
  EXPECT_EQ(received(messenger)["sent"], Json::array({CONFIRMATION}));
}

TEST_F(SendText, FailuresThatEndTheSendLeaveTheWindowNotTopmostAndPressNoEnter) {
  struct Case {
    const char* what;
    Json fault;
    // The target's handle exists only once the loop has opened the window, so the table holds a
    // flag and the loop adds the handle to the fault.
    bool aimed_at_target;
    std::string message;
  };
  const Case cases[] = {
      {"clipboard altered by another program",
       Json{{"call", "clipboard.get"}, {"effect", "alter"}, {"params", {{"text", "other"}}}}, false,
       "Clipboard mismatch after copy"},
      // The retry after the failed foregrounding finds no window.
      {"window closed during the first attempt",
       Json{{"call", "window.set_foreground"}, {"effect", "destroy"}}, true,
       "Invalid window handle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hwnd target = call("desktop.open_notepad", Json{{"title", "보낼 곳 - 메모장"}})["hwnd"];
    // With another Notepad in front, the send has to bring the target forward, which is the step
    // the second case breaks. The distinct title tells the two windows of one program apart.
    call("desktop.open_notepad");  // the foreground window
    Json f = c.fault;
    if (c.aimed_at_target) f["target"] = target;
    fault(f);
    EXPECT_EQ(send(CONFIRMATION, send_config("notepad.exe", "보낼 곳")), c.message);
    // The second case destroys its target, so there is no window left to ask about its placement
    // or events.
    if (wm().is_window(target)) {
      EXPECT_FALSE(topmost(target));
      // A single click and no paste: the clipboard is read back after the click and before Ctrl+V,
      // and a mismatch ends the send without a retry.
      EXPECT_EQ(events(target), std::vector<std::string>{"click"});
    }
    // A retry line is allowed here, since the second case does retry, so the check is for the
    // absence of the sent line rather than for an empty log.
    for (const auto& line : log_lines()) EXPECT_EQ(line.find("MESSAGE_SENT"), std::string::npos);
    call("fault.clear");
  }
}

TEST_F(SendText, AFailingTopmostResetAfterEnterStillCountsAsSent) {
  // The message went out: the reset's failure is a warning, not a failed send.
  fault(Json{{"call", "window.set_topmost"}, {"match", {{"topmost", false}}}});
  // The fault matches calls with topmost=false, so raising the window still works and the reset
  // alone fails, after the Enter has been pressed.
  ASSERT_EQ(send(CONFIRMATION, notepad_config()), "");
  EXPECT_EQ(received(notepad)["text"], CONFIRMATION + "\r\n");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("WARNING Failed to reset topmost after send: SetWindowPos", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1], "INFO MESSAGE_SENT | title=메모장");

  // After a failed attempt the reset's error takes the place of the one in flight.
  fault(Json{{"call", "clipboard.get"}, {"effect", "alter"}});
  // Two faults act in turn: the altered clipboard fails the attempt before its paste, then the
  // reset fails during the clean-up.
  fault(Json{{"call", "window.set_topmost"}, {"match", {{"topmost", false}}}});
  // send_text is called directly because the exception's type is the point: PlatformError from the
  // reset comes out, not the clipboard mismatch.
  EXPECT_THROW(send_text(CONFIRMATION, notepad_config(), platform), platform::PlatformError);
  EXPECT_EQ(received(notepad)["text"], CONFIRMATION + "\r\n");
}

TEST_F(SendText, AnEmptyTextEmptiesTheClipboardAndStillPressesEnter) {
  // Leftover text exposes a skipped clipboard write: if an empty message left the clipboard alone,
  // "left over" would be pasted and sent.
  call("clipboard.set", Json{{"text", "left over"}});
  ASSERT_EQ(send("", notepad_config()), "");
  EXPECT_EQ(call("desktop.screen")["clipboard"], "");
  EXPECT_EQ(events(notepad), (std::vector<std::string>{"click", "paste", "enter"}));
  EXPECT_EQ(received(notepad)["text"], "\r\n");

  // An empty paste has nothing to take back: the focus lost just after it is retried.
  fault(Json{
      {"call", "input.ctrl_v"}, {"effect", "steal_focus_after"}, {"params", {{"to", messenger}}}});
  ASSERT_EQ(send("", notepad_config()), "");
  // The list covers both sends: three events from the first, then a click and paste cut short by
  // the lost focus, then the full retry.
  EXPECT_EQ(events(notepad), (std::vector<std::string>{"click", "paste", "enter", "click", "paste",
                                                       "click", "paste", "enter"}));
  // One line break for each send: the attempt that was cut short pressed no Enter.
  EXPECT_EQ(received(notepad)["text"], "\r\n\r\n");
}

TEST_F(SendText, ErrorsOfOtherKindsAndOfTheTargetSearchAreNotRetried) {
  // The pointer resting on a screen corner: the input facility's fail-safe refuses the click.
  call("input.mouse_move", Json{{"x", 1919}, {"y", 0}});
  EXPECT_THROW(send_text(CONFIRMATION, notepad_config(), platform), platform::FailSafeError);
  // The reset must also run when an exception of another kind leaves send_text, or the window
  // would stay above the others.
  EXPECT_FALSE(topmost(notepad));
  EXPECT_TRUE(received(notepad)["events"].empty());
  // An empty rectangle.
  call("desktop.set_window", Json{{"hwnd", notepad}, {"rect", {200, 150, 200, 750}}});
  // Left and right are both 200, so the width is 0 and there is no point to click.
  EXPECT_EQ(send(CONFIRMATION, notepad_config()), "Invalid window size");
  EXPECT_FALSE(topmost(notepad));
  // No such process: nothing touched, nothing logged.
  EXPECT_EQ(send(CONFIRMATION, send_config("absent.exe", "x")), "absent.exe is not running");
  // This is the test's first look at the log, so it covers the two failures above as well: neither
  // left a retry line.
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(received(messenger)["events"].empty());
}

TEST_F(SendText, ClickOnlyClicksTheInputPointAndResetsTopmostOnEveryPath) {
  click_only(messenger_config(), platform);
  EXPECT_EQ(events(messenger), std::vector<std::string>{"click"});
  EXPECT_EQ(received(messenger)["events"][0]["hwnd"], input_box);
  // Losing the topmost placement does not send the window back: it stays in the foreground after
  // the click.
  EXPECT_EQ(wm().get_foreground_window(), messenger);
  EXPECT_FALSE(topmost(messenger));
  EXPECT_TRUE(log_lines().empty());

  // Here top and bottom are both 150: the height is 0 while the width is a valid 800, so height is
  // checked too.
  call("desktop.set_window", Json{{"hwnd", notepad}, {"rect", {200, 150, 1000, 150}}});
  try {
    click_only(notepad_config(), platform);
    // Without this, a click_only that returned normally would skip the catch block and the test
    // would pass unnoticed.
    FAIL();
  } catch (const SendError& e) {
    EXPECT_STREQ(e.what(), "Invalid window size");
  }
  EXPECT_FALSE(topmost(notepad));
}

}  // namespace
}  // namespace orvane::send::testing
