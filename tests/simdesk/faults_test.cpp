// Every fault the product's platform calls can meet, injected and observed through the sim
// platform interfaces.
#include <gtest/gtest.h>

#include "simdesk/desk_fixture.h"

namespace orvane::simdesk {
namespace {

using platform::ClipboardError;
using platform::Hwnd;
using platform::PlatformError;
using platform::UiaError;

// Every test starts with a messenger window holding an edit pane, and a board window with one text
// child. The desk is a base class, so it is fully built before the constructor body sends its
// first call.
class Faulty : public testing::DeskFixture, public ::testing::Test {
 protected:
  Faulty() {
    // The 32-bit process goes with the `true` that the tests pass to `remote_text_range`, which
    // selects the 12-byte record.
    Json m = call("desktop.open_messenger", {{"title", "Desk"}, {"bits", 32}});
    top = m["hwnd"];
    pane = m["pane"];
    pid = m["pid"];
    Json t = call("desktop.open_window",
                  {{"image", "tembrix.exe"},
                   {"title", "TEMBRIX board"},
                   {"class", "TBoard"},
                   {"children", Json::array({Json{{"class", "TLabel"}, {"text", "line"}}})}});
    board = t["hwnd"];
    // Children are answered in the order they were described. The handle also serves as the id of
    // the matching UI Automation element.
    text_control = t["children"][0];
  }
  platform::WindowManager& wm() { return platform.windows(); }
  platform::ProcessMemory& pm() { return platform.processes(); }
  platform::UiAutomation& uia() { return platform.uia(); }
  Hwnd top = 0, pane = 0, board = 0, text_control = 0;
  std::uint32_t pid = 0;
};

TEST_F(Faulty, WindowManagerCallsFailAsTheyDoOnWindows) {
  // One row per call: the fault's name, the operation the exception must carry and the function
  // that makes the call.
  struct Case {
    const char* call;
    const char* operation;  // the PlatformError expected, or nullptr for a 0/false answer
    std::function<void()> act;
  };
  const Case cases[] = {
      {"window.enum_top", "EnumWindows", [&] { wm().enum_windows(); }},
      {"window.enum_children", "EnumChildWindows", [&] { wm().enum_child_windows(top); }},
      {"window.rect", "GetWindowRect", [&] { wm().get_window_rect(top); }},
      {"window.parent", "GetParent", [&] { wm().get_parent(pane); }},
      {"window.set_foreground", "SetForegroundWindow", [&] { wm().set_foreground_window(top); }},
      {"window.bring_to_top", "BringWindowToTop", [&] { wm().bring_window_to_top(top); }},
      {"window.attach_thread_input", "AttachThreadInput",
       [&] {
         // Attaching works on thread ids. The window call returns the thread and writes the
         // process id to `p`, which is not needed here.
         std::uint32_t p = 0;
         wm().attach_thread_input(wm().get_current_thread_id(),
                                  wm().get_window_thread_process_id(top, &p), true);
       }},
      {"window.set_topmost", "SetWindowPos", [&] { wm().set_topmost(top, false); }},
      {"input.cursor_pos", "GetCursorPos", [&] { wm().get_cursor_pos(); }},
      {"message.get_text_length", "SendMessageW", [&] { wm().send_get_text_length(pane); }},
      {"message.get_text", "SendMessageW",
       [&] {
         std::u16string b;
         wm().send_get_text(pane, 10, b);
       }},
      {"message.get_text_range", "SendMessageW", [&] { wm().send_get_text_range(pane, 0x1000); }},
  };
  wm().alt_key(true);  // so that only the fault refuses the foreground
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The code given in the fault must come back unchanged in the exception.
    fault({{"call", c.call}, {"params", {{"code", 5}}}});
    try {
      c.act();
      ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.operation(), c.operation);
      EXPECT_EQ(e.code(), 5);
    }
    EXPECT_NO_THROW(c.act());  // one-shot: the next call succeeds
  }
}

// Selection of the one call of a sequence that fails: by its place, its arguments, its target
// and its time.
TEST_F(Faulty, FaultHitsOnlyTheSelectedCallOfASequence) {
  auto h = pm().open_process(0x0438, false, pid);
  auto block = pm().virtual_alloc_ex(h, 0, 64, 0x3000, 4);
  std::uint8_t buf[4] = {};
  std::size_t n = 0;
  // A failed write shows as a false answer, not as an exception.
  auto write = [&] { return pm().write_process_memory(h, block, buf, 4, &n); };

  // With `nth` 2 the first matching call after the fault is set passes, the second fails and the
  // fault is spent.
  fault({{"call", "process.write"}, {"nth", 2}});
  EXPECT_TRUE(write());   // the record
  EXPECT_FALSE(write());  // the zeroed buffer
  EXPECT_TRUE(write());   // one-shot

  // The same within a whole tail read: the read fails, and leaves nothing behind.
  fault({{"call", "process.write"}, {"nth", 2}});
  // The tail read writes the record first and the zeroed buffer second, so this fault hits the
  // buffer. The read then frees its own block and closes its handle.
  EXPECT_FALSE(testing::remote_text_range(wm(), pm(), pane, 0, 1, true).has_value());
  EXPECT_EQ(call("stats")["desktop"]["remote_allocations"], 1);  // only the block above

  // The detaching AttachThreadInput fails, the attaching one succeeds.
  const std::uint32_t me = wm().get_current_thread_id();
  std::uint32_t p = 0;
  const std::uint32_t them = wm().get_window_thread_process_id(top, &p);
  // `match` compares the call's arguments, so the attaching call passes without using up the
  // fault.
  fault({{"call", "window.attach_thread_input"}, {"match", {{"attach", false}}}});
  EXPECT_NO_THROW(wm().attach_thread_input(me, them, true));
  EXPECT_THROW(wm().attach_thread_input(me, them, false), PlatformError);
  EXPECT_NO_THROW(wm().attach_thread_input(me, them, false));  // still attached until now

  // The not-topmost SetWindowPos fails, the topmost one succeeds.
  fault({{"call", "window.set_topmost"}, {"match", {{"topmost", false}}}});
  EXPECT_NO_THROW(wm().set_topmost(top, true));
  // The call for `true` just above did not match and left the fault waiting for this one.
  EXPECT_THROW(wm().set_topmost(top, false), PlatformError);
  EXPECT_NO_THROW(wm().set_topmost(top, false));

  // Calls on another target are not counted.
  fault({{"call", "window.rect"}, {"target", pane}, {"nth", 2}});
  // These three calls concern another window and leave the count at zero, so the first call on the
  // pane passes and the second fails.
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(wm().get_window_rect(top));
  EXPECT_NO_THROW(wm().get_window_rect(pane));
  EXPECT_THROW(wm().get_window_rect(pane), PlatformError);

  // Timed from the n-th call on: every matching call fails until the time is up.
  fault({{"call", "window.parent"}, {"nth", 2}, {"for_seconds", 1.0}});
  // The first call passes as call number one. From the second on, the fault stays until the clock
  // has moved one second, and is not spent by a single failure.
  EXPECT_NO_THROW(wm().get_parent(pane));
  EXPECT_THROW(wm().get_parent(pane), PlatformError);
  EXPECT_THROW(wm().get_parent(pane), PlatformError);
  clock.advance(1.0);
  EXPECT_NO_THROW(wm().get_parent(pane));
  // Spent and expired faults both leave the list.
  EXPECT_TRUE(call("fault.list").empty());
}

TEST_F(Faulty, FaultListShowsTheSelectionAndBadSelectionsAreRefused) {
  // The list shows the selection as the number of matching calls let through first, so `nth` 3
  // appears as 2, with one use by default.
  fault({{"call", "window.set_topmost"}, {"match", {{"topmost", false}}}, {"nth", 3}});
  Json listed = call("fault.list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["match"], Json({{"topmost", false}}));
  EXPECT_EQ(listed[0]["calls_before"], 2);
  EXPECT_EQ(listed[0]["times"], 1);

  // Three refusals: `nth` counts from 1, `match` must be an object, and `nth` must be a number and
  // not text.
  for (const Json& bad : {Json{{"call", "window.rect"}, {"nth", 0}},
                          Json{{"call", "window.rect"}, {"match", Json::array({1})}},
                          Json{{"call", "window.rect"}, {"nth", "2"}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(fault(bad), platform::sim::SimdeskError);
  }
  // Only the first fault is listed, so a refused one is not stored.
  EXPECT_EQ(call("fault.list").size(), 1u);
}

TEST_F(Faulty, QuietFailuresAnswerZeroAndRawValuesPassThrough) {
  // This call has no exception to throw: its failure is a handle of 0, and the next call gives the
  // real root again.
  fault({{"call", "window.root"}});
  EXPECT_EQ(wm().get_ancestor_root(pane), 0);
  EXPECT_EQ(wm().get_ancestor_root(pane), top);
  // The effect "value" replaces the answer as it stands, even with a negative length that a real
  // control would not give.
  fault({{"call", "message.get_text_length"}, {"effect", "value"}, {"params", {{"value", -7}}}});
  EXPECT_EQ(wm().send_get_text_length(pane), -7);
  // A busy messenger answers late: the message waits, then answers as usual.
  fault({{"call", "message.get_text_length"}, {"effect", "busy"}, {"params", {{"seconds", 2.5}}}});
  // The wait takes place on the fake clock, so the 2.5 seconds can be measured exactly and cost no
  // real time. The length is 0 because the pane is empty.
  const double start = clock.monotonic();
  EXPECT_EQ(wm().send_get_text_length(pane), 0);
  EXPECT_NEAR(clock.monotonic() - start, 2.5, 1e-9);
  fault({{"call", "window.foreground"}});
  EXPECT_EQ(wm().get_foreground_window(), 0);
  EXPECT_NE(wm().get_foreground_window(), 0);
}

TEST_F(Faulty, DestroyedWindowReadsAsDead) {
  // The window is destroyed by the very call that the fault selects, so that call already fails as
  // one on a dead window.
  fault({{"call", "window.rect"}, {"effect", "destroy"}, {"target", pane}});
  EXPECT_NO_THROW(wm().get_window_rect(top));  // another target
  try {
    wm().get_window_rect(pane);
    ADD_FAILURE() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), 1400);
  }
  // Starts at 99 so that the 0 below proves the call wrote to it.
  std::uint32_t p = 99;
  EXPECT_EQ(wm().get_window_thread_process_id(pane, &p), 0u);
  EXPECT_EQ(p, 0u);
  EXPECT_FALSE(wm().is_window(pane));
  // On a dead window these reads do not throw; they answer with an empty name, a length of 0 and
  // no children.
  EXPECT_EQ(wm().get_class_name(pane), "");
  EXPECT_EQ(wm().send_get_text_length(pane), 0);
  EXPECT_TRUE(wm().enum_child_windows(pane).empty());
  // Only the pane is gone; the window that held it lives on.
  EXPECT_TRUE(wm().is_window(top));
}

TEST_F(Faulty, ProcessCallsFailWithTheirNullAndFalseAnswers) {
  // Hides the process from one listing only. The second listing below must therefore leave it out
  // for another reason, the denied access.
  fault({{"call", "process.list"}, {"effect", "vanish"}, {"target", pid}});
  for (const auto& p : pm().list_processes()) EXPECT_NE(p.pid, pid);
  call("desktop.set_process", {{"pid", pid}, {"denied", true}});
  for (const auto& p : pm().list_processes()) EXPECT_NE(p.pid, pid);
  EXPECT_EQ(pm().open_process(0x0438, false, pid), 0u);  // access denied
  // Access is restored first, so that the failures below come from the injected faults alone.
  call("desktop.set_process", {{"pid", pid}, {"denied", false}});
  fault({{"call", "process.list"}});
  // A failed listing throws, unlike the other process calls in this test, which answer 0 or false.
  EXPECT_THROW(pm().list_processes(), PlatformError);

  fault({{"call", "process.open"}});
  EXPECT_EQ(pm().open_process(0x0438, false, pid), 0u);
  auto h = pm().open_process(0x0438, false, pid);
  ASSERT_NE(h, 0u);
  bool wow = false;
  fault({{"call", "process.is_wow64"}});
  // The false is the call's own failure; it says nothing about whether the process is 32-bit.
  EXPECT_FALSE(pm().is_wow64_process(h, &wow));
  fault({{"call", "process.alloc"}});
  EXPECT_EQ(pm().virtual_alloc_ex(h, 0, 32, 0x3000, 4), 0u);
  auto block = pm().virtual_alloc_ex(h, 0, 32, 0x3000, 4);
  std::uint8_t buf[4] = {};
  std::size_t n = 0;
  fault({{"call", "process.write"}});
  EXPECT_FALSE(pm().write_process_memory(h, block, buf, 4, &n));
  EXPECT_TRUE(pm().write_process_memory(h, block, buf, 4, &n));
  fault({{"call", "process.read"}});
  EXPECT_FALSE(pm().read_process_memory(h, block, buf, 4, &n));
  EXPECT_TRUE(pm().read_process_memory(h, block, buf, 4, &n));
}

TEST_F(Faulty, RemoteReadStepsFailOneByOne) {
  // Each step of the cross-process read can be failed; the read reports failure and leaves no
  // handle or block behind.
  for (const char* step : {"process.open", "process.alloc", "process.write", "process.read"}) {
    SCOPED_TRACE(step);
    // The read reaches the named step and spends the fault there, so each round starts with no
    // fault left over.
    fault({{"call", step}});
    EXPECT_FALSE(testing::remote_text_range(wm(), pm(), pane, 0, 1, true).has_value());
    Json stats = call("stats")["desktop"];
    // Even a failure at the last step passes through the freeing of the block and the closing of
    // the handle, so both counts return to 0.
    EXPECT_EQ(stats["open_handles"], 0);
    EXPECT_EQ(stats["remote_allocations"], 0);
  }
}

TEST_F(Faulty, UiAutomationFailures) {
  EXPECT_EQ(uia().co_initialize(), 0);
  // This effect makes the call return the given HRESULT. Nothing is thrown, so a caller has to
  // look at the result.
  fault({{"call", "uia.co_initialize"},
         {"effect", "hresult"},
         {"params", {{"hresult", -2147417850}}}});
  EXPECT_EQ(uia().co_initialize(), -2147417850);
  fault({{"call", "uia.create_client"}});
  EXPECT_THROW(uia().create_client(), UiaError);

  // The effect "com_error" gives an empty list, which looks the same as a desktop without windows,
  // whereas the default failure below throws.
  fault({{"call", "uia.root_children"}, {"effect", "com_error"}});
  EXPECT_TRUE(uia().root_children().empty());
  fault({{"call", "uia.root_children"}});
  EXPECT_THROW(uia().root_children(), UiaError);

  // An element can be made by hand from a window: the handle serves both as its id and as its
  // native handle.
  platform::UiaElement board_el{board, board};
  fault({{"call", "uia.text_descendants"}, {"effect", "com_error"}});
  EXPECT_TRUE(uia().find_text_descendants(board_el).empty());
  // `times` 3 fails three calls in a row; the fourth, below, finds the text child.
  fault({{"call", "uia.text_descendants"}, {"times", 3}});
  for (int i = 0; i < 3; ++i) EXPECT_THROW(uia().find_text_descendants(board_el), UiaError);
  auto texts = uia().find_text_descendants(board_el);
  ASSERT_EQ(texts.size(), 1u);

  for (const char* c : {"uia.class_name", "uia.name", "uia.document_text"}) {
    SCOPED_TRACE(c);
    // All three faults are set before any of the calls. Each waits for its own call on this one
    // control and is spent by it.
    fault({{"call", c}, {"target", text_control}});
  }
  EXPECT_THROW(uia().current_class_name(texts[0]), UiaError);
  EXPECT_THROW(uia().current_name(texts[0]), UiaError);
  EXPECT_THROW(uia().document_text(texts[0]), UiaError);
  EXPECT_EQ(uia().document_text(texts[0]), "line");

  call("desktop.close_window", {{"hwnd", board}});
  // No fault is set here: the element outlived its window, and reading it fails for that reason.
  EXPECT_THROW(uia().current_name(board_el), UiaError);
}

TEST_F(Faulty, UiaNativeHandleAbsentWhenItsReadFailsAndZeroWithoutAWindow) {
  call("desktop.set_window", {{"hwnd", text_control}, {"windowless", true}});
  fault({{"call", "uia.native_handle"}, {"target", board}});
  // Finds an element by its id and returns its native handle. The last return spells out the
  // optional type because all returns of a lambda must agree on one type.
  auto handle_of = [](const std::vector<platform::UiaElement>& list, Hwnd h) {
    for (const auto& e : list)
      if (e.id == h) return e.native_window_handle;
    ADD_FAILURE() << "no element " << h;
    return std::optional<std::int64_t>();
  };
  auto tops = uia().root_children();
  // The element itself stays in the list; only its handle is absent. The other window is read
  // normally, since the fault targets the board.
  EXPECT_EQ(handle_of(tops, board), std::nullopt);
  EXPECT_EQ(handle_of(tops, top), top);
  EXPECT_EQ(handle_of(uia().root_children(), board), board);  // one-shot
  auto texts = uia().find_text_descendants(platform::UiaElement{board, board});
  ASSERT_EQ(texts.size(), 1u);
  // 0 means that the handle was read and there is no window, while an absent value above means
  // that the read failed.
  EXPECT_EQ(texts[0].native_window_handle, 0);
  EXPECT_EQ(uia().document_text(texts[0]), "line");  // still an element of its own
}

TEST_F(Faulty, ClipboardLockedForAWhileOrForGoodAndAltered) {
  auto& clip = platform.clipboard();
  fault({{"call", "clipboard.set"}, {"for_seconds", 0.2}});
  double start = clock.monotonic();
  clip.set_text("a");
  // `set_text` keeps trying while the clipboard is locked, so one call lasts until the lock ends
  // and then succeeds. The small allowance covers rounding in the clock's sums.
  EXPECT_GE(clock.monotonic() - start, 0.2 - 1e-9);
  EXPECT_EQ(clip.get_text(), "a");

  fault({{"call", "clipboard.set"}, {"for_seconds", 5}});
  start = clock.monotonic();
  EXPECT_THROW(clip.set_text("b"), ClipboardError);
  // The lock outlasts the tries: the call gives up after about half a second and the earlier text
  // stays in place.
  EXPECT_NEAR(clock.monotonic() - start, 0.5, 0.02);
  EXPECT_EQ(clip.get_text(), "a");
  // About 4.5 seconds of the lock remain on the clock, and they would spoil the next step.
  call("fault.clear");

  fault({{"call", "clipboard.set"}, {"effect", "alter"}, {"params", {{"text", "other"}}}});
  // The call reports success although other text ends up on the clipboard; only reading it back
  // shows the difference.
  clip.set_text("mine");
  EXPECT_EQ(clip.get_text(), "other");
}

TEST_F(Faulty, InputRefusedAndFailSafeCorner) {
  auto& input = platform.input();
  fault({{"call", "input.click"}});
  EXPECT_THROW(input.click({500, 640}), platform::InputError);
  // Puts the cursor in a corner of the screen. From there both kinds of input are refused, because
  // the check looks at where the cursor is and not at where the click would go.
  call("input.mouse_move", {{"x", 1919}, {"y", 0}});
  EXPECT_THROW(input.hotkey_ctrl_v(), platform::FailSafeError);
  EXPECT_THROW(input.click({500, 640}), platform::FailSafeError);
  // Still on the top edge but out of the corner, which is enough to allow input again.
  call("input.mouse_move", {{"x", 10}, {"y", 0}});
  double start = clock.monotonic();
  input.click({500, 640});
  // A successful click ends with a pause on the clock, and the click itself takes no further time.
  EXPECT_NEAR(clock.monotonic() - start, platform::INPUT_PAUSE_SECONDS, 1e-9);
}

}  // namespace
}  // namespace orvane::simdesk

namespace orvane::simdesk {
namespace {

// The trader's click, scheduled on the clock and seen by a caller that polls the button and the
// cursor as calibration does.
TEST(TraderMouse, ScheduledPressAndReleaseHappenOnTheClock) {
  testing::DeskFixture desk;
  auto& wm = desk.platform.windows();
  // Both times count from this request, so the release comes 0.3 seconds after the press.
  desk.call("input.mouse_schedule", {{"x", 640},
                                     {"y", 400},
                                     {"press_in", 0.5},
                                     {"release_in", 0.8},
                                     {"release_x", 700},
                                     {"release_y", 410}});
  const double start = desk.clock.monotonic();
  // Polls every 0.02 seconds and returns the time since `start`, not since the previous change. It
  // gives up after 5 seconds, so a click that never comes fails the check and does not hang the
  // test.
  auto poll_until = [&](bool down) {
    while (wm.is_left_button_down() != down && desk.clock.monotonic() - start < 5)
      desk.clock.sleep(0.02);
    return desk.clock.monotonic() - start;
  };
  // A change is noticed at the first poll after it, hence the allowance of one poll step.
  EXPECT_NEAR(poll_until(true), 0.5, 0.02 + 1e-9);
  // The press moves the cursor to its place, and the release moves it on to a place of its own.
  EXPECT_EQ(wm.get_cursor_pos(), (platform::Point{640, 400}));
  EXPECT_NEAR(poll_until(false), 0.8, 0.02 + 1e-9);
  EXPECT_EQ(wm.get_cursor_pos(), (platform::Point{700, 410}));

  // A press and release between two polls are not seen.
  desk.call("input.mouse_schedule",
            {{"x", 1}, {"y", 1}, {"press_in", 0.005}, {"release_in", 0.01}});
  EXPECT_FALSE(wm.is_left_button_down());
  // Passes both the press at 0.005 and the release at 0.01 in one step, so the button is up again
  // at the next look.
  desk.clock.sleep(0.02);
  EXPECT_FALSE(wm.is_left_button_down());

  // Refused in turn: a time in the past, a release before its press and a position without y.
  for (const Json& bad : {Json{{"x", 1}, {"y", 1}, {"press_in", -1}},
                          Json{{"x", 1}, {"y", 1}, {"press_in", 2}, {"release_in", 1}},
                          Json{{"x", 1}, {"press_in", 1}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(desk.call("input.mouse_schedule", bad), platform::sim::SimdeskError);
  }
}

TEST(UiAutomationView, TopLevelElementsAndTextDescendants) {
  testing::DeskFixture desk;
  Json t =
      desk.call("desktop.open_window",
                {{"image", "tembrix.exe"},
                 {"title", "TEMBRIX board"},
                 {"visible", false},
                 {"children", Json::array({Json{{"class", "TBox"}, {"text", "a\r\nb"}},
                                           Json{{"class", "Static"}, {"title", "label"}},
                                           Json{{"class", "TPanel"}, {"uia_type", "Pane"}}})}});
  auto& uia = desk.platform.uia();
  uia.create_client();
  auto tops = uia.root_children();
  ASSERT_EQ(tops.size(), 1u);  // hidden windows are listed too
  EXPECT_EQ(tops[0].native_window_handle, t["hwnd"].get<std::int64_t>());
  EXPECT_EQ(uia.current_name(tops[0]), "TEMBRIX board");
  // A window without text of its own gives no value, which differs from an empty text.
  EXPECT_EQ(uia.document_text(tops[0]), std::nullopt);

  auto texts = uia.find_text_descendants(tops[0]);
  ASSERT_EQ(texts.size(), 2u);  // the pane is no Text control
  EXPECT_EQ(uia.current_class_name(texts[0]), "TBox");
  // The line break inside the text comes back unchanged.
  EXPECT_EQ(uia.document_text(texts[0]), "a\r\nb");
  // This child was given a title but no text, so it has a name and no document text.
  EXPECT_EQ(uia.document_text(texts[1]), std::nullopt);
  EXPECT_EQ(uia.current_name(texts[1]), "label");
}

}  // namespace
}  // namespace orvane::simdesk
