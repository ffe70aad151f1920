// Foreground rules, clicks, paste and Enter as the message sender drives them.
#include <gtest/gtest.h>

#include "simdesk/desk_fixture.h"

namespace orvane::simdesk {
namespace {

using platform::Hwnd;
using platform::Point;

// Drives a simulated desktop the way a message sender does. The constructor opens a messenger and
// then a Notepad through JSON calls, so Notepad starts in the foreground and the messenger has to
// be brought forward when a test needs it there. The tests act through the window, clipboard and
// input interfaces, then read back with desktop.received what a window took in, so they check the
// effect on the desktop and not the calls made.
class SendFlow : public testing::DeskFixture, public ::testing::Test {
 protected:
  SendFlow() {
    Json m = call("desktop.open_messenger", {{"title", "Desk"}});
    messenger = m["hwnd"];
    input_box = m["input"];
    Json n = call("desktop.open_notepad");
    notepad = n["hwnd"];
    edit = n["edit"];
  }
  platform::WindowManager& wm() { return platform.windows(); }
  // The point at the given fractions of the window's rectangle.
  Point at(Hwnd h, double rx, double ry) {
    auto r = wm().get_window_rect(h);
    // The casts drop fractions. For Notepad at {200, 150, 1000, 750}, at(notepad, 0.5, 0.9) is 200
    // + 400 and 150 + 540, so (600, 690).
    return Point{r.left + static_cast<int>((r.right - r.left) * rx),
                 r.top + static_cast<int>((r.bottom - r.top) * ry)};
  }
  // Paste and Enter name no window and go wherever the focus is, so the click must come first. The
  // text has to be on the clipboard before Ctrl+V.
  void send(Hwnd target, const std::string& text) {
    platform.input().click(at(target, 0.5, 0.9));
    platform.clipboard().set_text(text);
    platform.input().hotkey_ctrl_v();
    platform.input().press_enter();
  }
  Hwnd messenger = 0, input_box = 0, notepad = 0, edit = 0;
};

TEST_F(SendFlow, ForegroundNeedsAltOrAttachedThreadInput) {
  ASSERT_EQ(wm().get_foreground_window(), notepad);
  EXPECT_THROW(wm().set_foreground_window(messenger), platform::PlatformError);
  // A refused request must leave the foreground as it was.
  EXPECT_EQ(wm().get_foreground_window(), notepad);

  wm().alt_key(true);
  wm().set_foreground_window(messenger);
  // Alt is released here so that the next switch has to succeed through the attached threads
  // alone.
  wm().alt_key(false);
  EXPECT_EQ(wm().get_foreground_window(), messenger);

  const auto me = wm().get_current_thread_id();
  std::uint32_t pid = 0;
  // The messenger is in front at this point, so this is the thread that owns the foreground
  // window, the one to attach to.
  const auto fg_thread = wm().get_window_thread_process_id(messenger, &pid);
  wm().attach_thread_input(me, fg_thread, true);
  wm().bring_window_to_top(notepad);
  wm().set_foreground_window(notepad);
  wm().attach_thread_input(me, fg_thread, false);
  EXPECT_EQ(wm().get_foreground_window(), notepad);
  // Detaching what is not attached, or attaching a thread to itself, fails.
  EXPECT_THROW(wm().attach_thread_input(me, fg_thread, false), platform::PlatformError);
  EXPECT_THROW(wm().attach_thread_input(me, me, true), platform::PlatformError);
}

TEST_F(SendFlow, PasteAndEnterReachNotepadAndTheMessengerInput) {
  send(notepad, "25-10 45+ ㅎㅈ");
  Json got = call("desktop.received", {{"hwnd", notepad}});
  // The pasted text carries no line end; the closing "\r\n" comes from Enter.
  EXPECT_EQ(got["text"], "25-10 45+ ㅎㅈ\r\n");
  ASSERT_EQ(got["events"].size(), 3u);
  EXPECT_EQ(got["events"][0]["event"], "click");
  EXPECT_EQ(got["events"][1]["text"], "25-10 45+ ㅎㅈ");
  EXPECT_EQ(got["events"][2]["event"], "enter");
  // Enter is recorded against the edit child, not the top-level window that was clicked.
  EXPECT_EQ(got["events"][2]["hwnd"], edit);

  wm().alt_key(true);
  wm().set_foreground_window(messenger);
  wm().alt_key(false);
  send(messenger, "confirm");
  got = call("desktop.received", {{"hwnd", messenger}});
  EXPECT_EQ(got["sent"], Json::array({"confirm"}));
  EXPECT_EQ(got["text"], "");  // the input box is emptied by Enter
  // The posted line shows in the chat pane as the trader's own line.
  Json m = call("desktop.received", {{"hwnd", notepad}});
  EXPECT_EQ(m["text"], "25-10 45+ ㅎㅈ\r\n");  // Notepad got nothing more
  std::u16string pane;
  Hwnd pane_h = wm().enum_child_windows(messenger)[0];
  // The return value is the length to trust, so the comparison below cuts the buffer to n
  // characters.
  auto n = wm().send_get_text(pane_h, 200, pane);
  // Searching from the closing bracket of the time leaves the sender and the clock out of the
  // check.
  EXPECT_NE(std::u16string(pane.data(), static_cast<std::size_t>(n)).find(u"): confirm"),
            std::u16string::npos);
}

TEST_F(SendFlow, FocusStolenAfterTheClickSendsThePasteElsewhere) {
  // The fault is set before the click, so the click itself hands the focus to the messenger.
  fault({{"call", "input.click"}, {"effect", "steal_focus"}, {"params", {{"to", messenger}}}});
  platform.input().click(at(notepad, 0.5, 0.9));
  EXPECT_EQ(wm().get_foreground_window(), messenger);
  // The messenger now also lies on top at the clicked point, so looking up the window under the
  // cursor reveals the theft.
  EXPECT_EQ(wm().get_ancestor_root(wm().window_from_point(wm().get_cursor_pos())), messenger);
  platform.clipboard().set_text("oops");
  platform.input().hotkey_ctrl_v();
  EXPECT_EQ(call("desktop.received", {{"hwnd", notepad}})["text"], "");
  auto events = call("desktop.received", {{"hwnd", messenger}})["events"];
  ASSERT_EQ(events.size(), 1u);
  // The one event is the paste, and it landed in the messenger's input box.
  EXPECT_EQ(events[0]["hwnd"], input_box);
}

TEST_F(SendFlow, TopmostMinimisedAndHiddenWindows) {
  // The messenger lies under Notepad where they overlap, until it is made topmost.
  Point overlap{500, 300};
  EXPECT_EQ(wm().get_ancestor_root(wm().window_from_point(overlap)), notepad);
  wm().set_topmost(messenger, true);
  EXPECT_EQ(wm().get_ancestor_root(wm().window_from_point(overlap)), messenger);
  wm().set_topmost(messenger, false);
  wm().bring_window_to_top(notepad);
  EXPECT_EQ(wm().get_ancestor_root(wm().window_from_point(overlap)), notepad);

  call("desktop.set_window", {{"hwnd", notepad}, {"minimised", true}});
  EXPECT_TRUE(wm().is_iconic(notepad));
  // A minimised window reports a 160 by 28 rectangle far off the screen, so a click point worked
  // out from it would miss the desktop.
  EXPECT_EQ(wm().get_window_rect(notepad), (platform::Rect{-32000, -32000, -31840, -31972}));
  wm().show_window(notepad, platform::ShowCommand::restore);
  EXPECT_FALSE(wm().is_iconic(notepad));
  EXPECT_EQ(wm().get_window_rect(notepad), (platform::Rect{200, 150, 1000, 750}));

  call("desktop.set_window", {{"hwnd", notepad}, {"visible", false}});
  EXPECT_FALSE(wm().is_window_visible(edit));  // hidden through its parent
  // The result tells whether the window was visible before the call, so false here does not mean
  // that showing it failed.
  EXPECT_FALSE(wm().show_window(notepad, platform::ShowCommand::show));
  EXPECT_TRUE(wm().is_window_visible(edit));
}

TEST_F(SendFlow, ScriptedMouseForCalibration) {
  EXPECT_FALSE(wm().is_left_button_down());
  call("input.mouse_press", {{"x", 640}, {"y", 400}});
  EXPECT_TRUE(wm().is_left_button_down());
  EXPECT_EQ(wm().get_cursor_pos(), (Point{640, 400}));
  call("input.mouse_release");
  EXPECT_FALSE(wm().is_left_button_down());
}

}  // namespace
}  // namespace orvane::simdesk
