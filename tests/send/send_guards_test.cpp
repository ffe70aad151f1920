// What keeps a send from being reported when it did not happen, or from going out glued to
// other text: the focus checked again just before the paste and just before Enter, the window
// under the pointer, text already waiting in the input box, the paste taken back after a
// failure before Enter, and a target of a higher integrity level.
#include <gtest/gtest.h>

#include "send/send.h"
#include "send/send_fixture.h"

namespace orvane::send::testing {
namespace {

// The messenger took the foreground; the point clicked is still on Notepad's edit, which has
// no title of its own.
const std::string FOCUS_TO_MESSENGER = "Send focus not on target fg='Bond Desk' under=''";

// Notepad in front of the messenger; Notepad is the target unless a test says otherwise.
class SendGuards : public MessengerAndNotepad {
 protected:
  std::string text_of(Hwnd top) { return received(top)["text"]; }
  void set_text(Hwnd hwnd, const std::string& text) {
    call("desktop.set_window", Json{{"hwnd", hwnd}, {"text", text}});
  }
  // The log lines holding `key`, from the `from`-th line on.
  std::vector<std::string> lines_with(const std::string& key, std::size_t from = 0) {
    std::vector<std::string> out;
    const auto lines = log_lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(key) != std::string::npos) out.push_back(lines[i]);
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST_F(SendGuards, FocusLostBeforeThePasteOrBeforeEnterIsRetriedAndNothingIsLeftBehind) {
  struct Case {
    const char* what;
    Json fault;      // the theft, as a fault on a call
    Strings events;  // what Notepad's edit received, in order
  };
  const Json to_messenger{{"to", messenger}};
  const Case cases[] = {
      // Between the click and the paste: the first attempt pastes nothing.
      {"before the paste",
       Json{{"call", "clipboard.set"}, {"effect", "steal_focus"}, {"params", to_messenger}},
       {"click", "click", "paste", "enter"}},
      // Between the paste and Enter: the paste is taken back, no Enter reaches Notepad.
      {"before Enter",
       Json{{"call", "input.ctrl_v"}, {"effect", "steal_focus_after"}, {"params", to_messenger}},
       {"click", "paste", "set_text", "click", "paste", "enter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_text(edit, "");
    const std::size_t before = events(notepad).size(), log_from = log_lines().size();
    fault(c.fault);
    ASSERT_EQ(send(CONFIRMATION, notepad_config()), "");
    Strings got = events(notepad);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(got, c.events);
    EXPECT_EQ(text_of(notepad), CONFIRMATION + "\r\n");  // once, nothing glued
    EXPECT_TRUE(received(messenger)["sent"].empty());
    EXPECT_EQ(received(messenger)["text"], "");  // nothing pasted into the thief either
    EXPECT_EQ(lines_with("SEND_RETRY", log_from),
              Strings{"INFO SEND_RETRY | attempt=1/2 | " + FOCUS_TO_MESSENGER});
    EXPECT_EQ(lines_with("MESSAGE_SENT", log_from).size(), 1u);
    EXPECT_FALSE(topmost(notepad));
  }
}

TEST_F(SendGuards, FocusLostBeforeEnterInEveryAttemptFailsWithNoEnterAndAnEmptyBox) {
  fault(Json{{"call", "input.ctrl_v"},
             {"effect", "steal_focus_after"},
             {"params", {{"to", messenger}}},
             {"times", 3}});
  EXPECT_EQ(send(CONFIRMATION, notepad_config()), FOCUS_TO_MESSENGER);
  EXPECT_EQ(events(notepad), (Strings{"click", "paste", "set_text", "click", "paste", "set_text",
                                      "click", "paste", "set_text"}));
  EXPECT_EQ(text_of(notepad), "");
  EXPECT_EQ(lines_with("SEND_RETRY").size(), 2u);
  EXPECT_EQ(lines_with("SEND_UNDO"),
            Strings(3, "INFO SEND_UNDO | the unsent text was taken out of the input box"));
  EXPECT_TRUE(lines_with("MESSAGE_SENT").empty());
  EXPECT_FALSE(topmost(notepad));
}

TEST_F(SendGuards, AFocusChangeOnTheClockIsCaughtAtTheCheckThatFollowsIt) {
  // An attempt on Notepad behind the messenger: show, Alt technique and after-activate pauses
  // (0.15 s), the click and its pause (0.15 s), the post-click check at 0.30 s, the paste and
  // its pause (0.15 s), the pre-Enter check at 0.45 s, Enter.
  struct Case {
    const char* what;
    double in;
    Strings events;
  };
  const Case cases[] = {
      {"after the click", 0.2, {"click", "click", "paste", "enter"}},
      {"after the paste", 0.35, {"click", "paste", "set_text", "click", "paste", "enter"}},
      {"after Enter", 0.5, {"click", "paste", "enter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_text(edit, "");
    activate_window(messenger, messenger_config(), platform);
    const std::size_t before = events(notepad).size();
    call("desktop.steal_focus", Json{{"in", c.in}, {"to", messenger}});
    ASSERT_EQ(send(CONFIRMATION, notepad_config()), "");
    Strings got = events(notepad);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(got, c.events);
    EXPECT_EQ(text_of(notepad), CONFIRMATION + "\r\n");
    // A change after Enter is no business of the send.
    EXPECT_EQ(wm().get_foreground_window(), c.in == 0.5 ? messenger : notepad);
  }
}

TEST_F(SendGuards, AClickLandingOnAnotherProgramsWindowFailsTheFocusCheck) {
  // A notification of another program that shows over the click point without taking the
  // foreground (0.5, 0.9 of Notepad is (600, 690)).
  const Hwnd popup = call("desktop.open_window", Json{{"image", "notifier.exe"},
                                                      {"title", "Alert"},
                                                      {"rect", {500, 600, 800, 760}},
                                                      {"no_activate", true}})["hwnd"];
  const std::string under_popup = "Send focus not on target fg='제목 없음 - 메모장' under='Alert'";
  struct Case {
    const char* what;
    std::string effect;  // the popup comes to the front before or after the click
    Strings events;      // what Notepad received
  };
  const Case cases[] = {
      {"the click lands on the popup", "steal_focus_before", {"click", "paste", "enter"}},
      {"the popup covers the point after the click",
       "steal_focus",
       {"click", "click", "paste", "enter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_text(edit, "");
    const std::size_t before = events(notepad).size(), log_from = log_lines().size();
    const std::size_t popup_before = events(popup).size();
    fault(Json{{"call", "input.click"},
               {"effect", c.effect},
               {"params", {{"to", popup}, {"activate", false}}}});
    ASSERT_EQ(send(CONFIRMATION, notepad_config()), "");
    Strings got = events(notepad);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(got, c.events);
    EXPECT_EQ(events(popup).size() - popup_before, c.effect == "steal_focus_before" ? 1u : 0u);
    EXPECT_EQ(lines_with("SEND_RETRY", log_from),
              Strings{"INFO SEND_RETRY | attempt=1/2 | " + under_popup});
    EXPECT_EQ(text_of(notepad), CONFIRMATION + "\r\n");
  }
}

TEST_F(SendGuards, TextWaitingOnTheInputLineRefusesTheSendEarlierLinesDoNot) {
  struct Case {
    const char* what;
    bool messenger_target;
    std::string waiting;
    bool refused;
  };
  const Case cases[] = {
      {"an unsent confirmation in Notepad", false, "25-10 47- ㅎㅈ", true},
      {"a blank on Notepad's last line", false, "25-10 47- ㅎㅈ\r\n ", true},
      {"Notepad after a sent confirmation", false, "25-10 47- ㅎㅈ\r\n", false},
      {"earlier lines ending in a bare line feed", false, "a\nb\n", false},
      {"an unsent confirmation in the messenger's input box", true, "25-10 47- ㅎㅈ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Hwnd top = c.messenger_target ? messenger : notepad;
    const Hwnd box = c.messenger_target ? input_box : edit;
    set_text(box, c.waiting);
    call("clipboard.set", Json{{"text", "left over"}});
    const std::size_t before = events(top).size();
    const auto cfg = c.messenger_target ? messenger_config() : notepad_config();
    if (c.refused) {
      EXPECT_EQ(send(CONFIRMATION, cfg), "Send input box is not empty");
      EXPECT_EQ(text_of(top), c.waiting);          // nothing pasted, no Enter
      EXPECT_EQ(events(top).size() - before, 1u);  // the click alone: not retried
      EXPECT_EQ(call("desktop.screen")["clipboard"], "left over");
      EXPECT_TRUE(received(messenger)["sent"].empty());
      EXPECT_FALSE(topmost(top));
    } else {
      EXPECT_EQ(send(CONFIRMATION, cfg), "");
      EXPECT_EQ(text_of(top), c.waiting + CONFIRMATION + "\r\n");
    }
  }
}

TEST_F(SendGuards, AnInputBoxWithoutAWindowOfItsOwnIsReadAndPutBackThroughUiAutomation) {
  // A chat program whose input box is drawn inside its window: the window manager knows only
  // the host window, UI Automation knows the box.
  const Json chat = call("desktop.open_window",
                         Json{{"image", "chatter.exe"},
                              {"title", "Desk Chat"},
                              {"rect", {300, 200, 1100, 800}},
                              {"children", Json::array({Json{{"class", "InputArea"},
                                                             {"rect", {300, 600, 1100, 800}},
                                                             {"role", "input"},
                                                             {"uia_type", "Edit"},
                                                             {"windowless", true},
                                                             {"text", "25-10 47- ㅎㅈ"}}})}});
  const Hwnd host = chat["hwnd"], box = chat["children"][0];
  const auto cfg = send_config("chatter.exe", "Desk Chat");
  EXPECT_EQ(send(CONFIRMATION, cfg), "Send input box is not empty");
  EXPECT_EQ(text_of(host), "25-10 47- ㅎㅈ");

  set_text(box, "");
  fault(Json{{"call", "input.enter"}});
  EXPECT_THROW(send_text(CONFIRMATION, cfg, platform), platform::InputError);
  EXPECT_EQ(text_of(host), "");
  EXPECT_EQ(lines_with("SEND_UNDO"),
            Strings{"INFO SEND_UNDO | the unsent text was taken out of the input box"});

  ASSERT_EQ(send(CONFIRMATION, cfg), "");
  EXPECT_EQ(received(host)["sent"], Json::array({CONFIRMATION}));
}

TEST_F(SendGuards, AFailureBetweenThePasteAndEnterTakesThePasteBack) {
  // Enter refused by the input facility: the error passes through, the box is as it was.
  set_text(edit, "25-10 47- ㅎㅈ\r\n");
  fault(Json{{"call", "input.enter"}});
  EXPECT_THROW(send_text(CONFIRMATION, notepad_config(), platform), platform::InputError);
  EXPECT_EQ(text_of(notepad), "25-10 47- ㅎㅈ\r\n");
  EXPECT_EQ(lines_with("SEND_UNDO"),
            Strings{"INFO SEND_UNDO | the unsent text was taken out of the input box"});
  EXPECT_FALSE(topmost(notepad));
  // So the next send goes out alone.
  ASSERT_EQ(send("25-10 46- ㅎㅈ", notepad_config()), "");
  EXPECT_EQ(text_of(notepad), "25-10 47- ㅎㅈ\r\n25-10 46- ㅎㅈ\r\n");

  // The messenger's input box likewise; nothing is posted.
  fault(Json{{"call", "input.enter"}});
  EXPECT_THROW(send_text(CONFIRMATION, messenger_config(), platform), platform::InputError);
  EXPECT_EQ(received(messenger)["text"], "");
  EXPECT_TRUE(received(messenger)["sent"].empty());
}

TEST_F(SendGuards, ThePasteIsLeftWhenTheBoxDoesNotHoldExactlyItOrRefusesItsNewText) {
  // The box refuses WM_SETTEXT: the text stays, a warning says so, and the next send refuses
  // to glue onto it.
  fault(Json{{"call", "input.enter"}});
  fault(Json{{"call", "message.set_text"}});
  EXPECT_THROW(send_text(CONFIRMATION, notepad_config(), platform), platform::InputError);
  EXPECT_EQ(text_of(notepad), CONFIRMATION);
  const auto undo = lines_with("SEND_UNDO");
  ASSERT_EQ(undo.size(), 1u);
  EXPECT_EQ(undo[0].rfind("WARNING SEND_UNDO | the unsent text is left in the input box: ", 0), 0u)
      << undo[0];
  EXPECT_EQ(send(CONFIRMATION, notepad_config()), "Send input box is not empty");
  EXPECT_EQ(text_of(notepad), CONFIRMATION);

  // The paste went to the window that took the focus at that instant: Notepad's box does not
  // hold it, so nothing there is touched, and the thief's text is not ours to change.
  set_text(edit, "");
  fault(Json{{"call", "input.ctrl_v"}, {"effect", "steal_focus"}, {"params", {{"to", messenger}}}});
  ASSERT_EQ(send(CONFIRMATION, notepad_config()), "");
  EXPECT_EQ(text_of(notepad), CONFIRMATION + "\r\n");
  for (const std::string& event : events(notepad)) EXPECT_NE(event, "set_text");
  EXPECT_EQ(received(messenger)["text"], CONFIRMATION);
}

TEST_F(SendGuards, ATargetAboveOurIntegrityLevelIsRefusedBeforeAnythingIsTouched) {
  const std::uint32_t pid = pid_of(notepad);
  struct Case {
    const char* what;
    std::int64_t target, own;
    bool unreadable;
    bool refused;
  };
  const Case cases[] = {
      {"an elevated Notepad", 0x3000, 0x2000, false, true},
      {"both elevated", 0x3000, 0x3000, false, false},
      {"a Notepad below us", 0x1000, 0x2000, false, false},
      {"a level that cannot be read", 0x3000, 0x2000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_text(edit, "");
    activate_window(messenger, messenger_config(), platform);
    call("desktop.set_process", Json{{"pid", pid}, {"integrity", c.target}});
    call("desktop.set_caller", Json{{"integrity", c.own}});
    if (c.unreadable) fault(Json{{"call", "process.integrity_level"}});
    const std::size_t before = events(notepad).size();
    if (c.refused) {
      EXPECT_EQ(send(CONFIRMATION, notepad_config()),
                "notepad.exe runs at a higher integrity level than Orvane (0x3000 above 0x2000): "
                "Windows drops input sent to it; run both at the same level");
      EXPECT_EQ(events(notepad).size(), before);
      EXPECT_EQ(wm().get_foreground_window(), messenger);
      EXPECT_THROW(click_only(notepad_config(), platform), SendError);
      EXPECT_THROW(ensure_target_window(notepad_config(), platform), SendError);
      EXPECT_EQ(events(notepad).size(), before);
    } else {
      EXPECT_EQ(send(CONFIRMATION, notepad_config()), "");
      EXPECT_EQ(text_of(notepad), CONFIRMATION + "\r\n");
    }
  }
}

}  // namespace
}  // namespace orvane::send::testing
