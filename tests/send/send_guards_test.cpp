// What keeps a send from being reported when it did not happen, or from going out glued to
// other text or twice: the focus checked again just before the paste and just before Enter, the
// window under the pointer, text already waiting in the input box, the paste taken back after a
// failure before Enter (and retried only once it is seen gone), the Enter checked to have
// landed, and a target of a higher integrity level.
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
  // A chat program ("chatter.exe", "Desk Chat") whose input box is drawn inside its window: the
  // window manager knows only the host window, UI Automation knows the box. Its handles: "hwnd"
  // and "children" [box].
  Json open_chatter(const std::string& waiting = "") {
    return call("desktop.open_window",
                Json{{"image", "chatter.exe"},
                     {"title", "Desk Chat"},
                     {"rect", {300, 200, 1100, 800}},
                     {"children", Json::array({Json{{"class", "InputArea"},
                                                    {"rect", {300, 600, 1100, 800}},
                                                    {"role", "input"},
                                                    {"uia_type", "Edit"},
                                                    {"windowless", true},
                                                    {"text", waiting}}})}});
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
  // its pause (0.15 s), the pre-Enter check at 0.45 s, Enter and its pauses (0.15 s), the check
  // that it landed at 0.60 s.
  struct Case {
    const char* what;
    double in;
    Strings events;
  };
  const Case cases[] = {
      {"after the click", 0.2, {"click", "click", "paste", "enter"}},
      {"after the paste", 0.35, {"click", "paste", "set_text", "click", "paste", "enter"}},
      {"after the send", 0.65, {"click", "paste", "enter"}},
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
    // A change after the send is no business of the send.
    clock.advance(0.1);
    EXPECT_EQ(wm().get_foreground_window(), c.in > 0.6 ? messenger : notepad);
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
      {"a rich edit's paragraphs, each ending in a lone CR", false, "a\rb\r", false},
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
  const Json chat = open_chatter("25-10 47- ㅎㅈ");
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
  EXPECT_EQ(lines_with("SEND_UNDO"),
            Strings{"WARNING SEND_UNDO | the unsent text may be left in the input box: "
                    "SendMessageW failed: [WinError 5] Access is denied."});
  EXPECT_EQ(send(CONFIRMATION, notepad_config()), "Send input box is not empty");
  EXPECT_EQ(text_of(notepad), CONFIRMATION);

  // The box answers WM_SETTEXT but keeps its text: read back, the paste is still there, so the
  // focus lost after the paste is not retried onto it.
  set_text(edit, "");
  fault(Json{{"call", "message.set_text"}, {"effect", "ignore"}});
  fault(Json{
      {"call", "input.ctrl_v"}, {"effect", "steal_focus_after"}, {"params", {{"to", messenger}}}});
  EXPECT_EQ(send(CONFIRMATION, notepad_config()),
            "Send text may still be in the input box: " + FOCUS_TO_MESSENGER);
  EXPECT_EQ(text_of(notepad), CONFIRMATION);
  EXPECT_EQ(lines_with("SEND_UNDO").back(),
            "WARNING SEND_UNDO | the unsent text may be left in the input box: the input box "
            "still holds it");

  // The paste went to the window that took the focus at that instant: Notepad's box reads
  // without it, so nothing there is touched, the thief's text is not ours to change, and the
  // send is retried: the confirmation goes out once, into Notepad.
  set_text(edit, "");
  fault(Json{{"call", "input.ctrl_v"}, {"effect", "steal_focus"}, {"params", {{"to", messenger}}}});
  const std::size_t log_from = log_lines().size();
  EXPECT_EQ(send(CONFIRMATION, notepad_config()), "");
  EXPECT_EQ(lines_with("SEND_RETRY", log_from),
            Strings{"INFO SEND_RETRY | attempt=1/2 | " + FOCUS_TO_MESSENGER});
  EXPECT_EQ(text_of(notepad), CONFIRMATION + "\r\n");
  EXPECT_TRUE(lines_with("SEND_UNDO", log_from).empty());
  EXPECT_EQ(received(messenger)["text"], CONFIRMATION);
  EXPECT_TRUE(received(messenger)["sent"].empty());
}

TEST_F(SendGuards, AnEnterThatDidNotLandFailsTheSendUnretriedWithThePasteTakenBack) {
  struct Case {
    const char* what;
    bool messenger_target;
    Json fault;           // on the Enter keystroke
    std::string message;  // the send's error
  };
  const std::string to_notepad = "Send Enter not on target fg='제목 없음 - 메모장'";
  const Case cases[] = {
      // The focus moves just before the key is delivered, after every check the sender makes:
      // the Enter goes to the thief.
      {"Notepad, the Enter stolen by the messenger", false,
       Json{{"call", "input.enter"}, {"effect", "steal_focus"}, {"params", {{"to", messenger}}}},
       "Send Enter not on target fg='Bond Desk'"},
      {"the messenger, the Enter stolen by Notepad", true,
       Json{{"call", "input.enter"}, {"effect", "steal_focus"}, {"params", {{"to", notepad}}}},
       to_notepad},
      // The key is lost on its way: the foreground stays, the text stays on the input line.
      {"Notepad, the Enter lost", false, Json{{"call", "input.enter"}, {"effect", "drop"}},
       "Send Enter did not send the text from the input box"},
      {"the messenger, the Enter lost", true, Json{{"call", "input.enter"}, {"effect", "drop"}},
       "Send Enter did not send the text from the input box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_text(edit, "");
    const Hwnd top = c.messenger_target ? messenger : notepad;
    const std::size_t before = events(top).size(), log_from = log_lines().size();
    fault(c.fault);
    EXPECT_EQ(send(CONFIRMATION, c.messenger_target ? messenger_config() : notepad_config()),
              c.message);
    Strings got = events(top);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(got, (Strings{"click", "paste", "set_text"}));  // one attempt, the paste taken back
    EXPECT_EQ(text_of(top), "");
    EXPECT_TRUE(received(messenger)["sent"].empty());
    EXPECT_EQ(lines_with("SEND_UNDO", log_from),
              Strings{"INFO SEND_UNDO | the unsent text was taken out of the input box"});
    EXPECT_TRUE(lines_with("SEND_RETRY", log_from).empty());
    EXPECT_TRUE(lines_with("MESSAGE_SENT", log_from).empty());
    EXPECT_FALSE(topmost(top));
  }

  // The foreground lost during the Enter's own pause, after Notepad took it: the box no longer
  // holds the text, so the Enter landed and the send is made, wherever the foreground is now.
  set_text(edit, "");
  activate_window(messenger, messenger_config(), platform);
  call("desktop.steal_focus", Json{{"in", 0.5}, {"to", messenger}});
  EXPECT_EQ(send(CONFIRMATION, notepad_config()), "");
  EXPECT_EQ(text_of(notepad), CONFIRMATION + "\r\n");
}

TEST_F(SendGuards, AnEnterTakenLateIsWaitedForABoundedWhileAndNeverSendsASecondCopy) {
  // A busy program takes the Enter from its queue late: its box still shows the text when the
  // sender first looks. Within the wait the send counts as made; past it, the send fails as a
  // lost Enter would, the paste taken back, and the Enter that lands later finds nothing to send.
  const double sent_at = clock.monotonic();
  ASSERT_EQ(send(CONFIRMATION, notepad_config()), "");
  const double plain = clock.monotonic() - sent_at;  // a send that nothing delays
  const std::string not_sent = "Send Enter did not send the text from the input box";
  struct Case {
    const char* what;
    bool messenger_target;
    Json fault;           // on the Enter keystroke
    std::string message;  // the send's error
    Strings events;       // what the target received, the late Enter included
    bool at_once;         // fails without waiting for the box
  };
  const auto late = [](double in) {
    return Json{{"call", "input.enter"}, {"effect", "late"}, {"params", {{"in", in}}}};
  };
  const Json stolen{
      {"call", "input.enter"}, {"effect", "steal_focus"}, {"params", {{"to", messenger}}}};
  const Strings landed{"click", "paste", "enter"};
  const Strings taken_back{"click", "paste", "set_text"};
  const Strings taken_back_then_landed{"click", "paste", "set_text", "enter"};
  const Case cases[] = {
      {"Notepad, 0.4 s late", false, late(0.4), "", landed, false},
      {"the messenger, 0.4 s late", true, late(0.4), "", landed, false},
      {"Notepad, 3 s late", false, late(3), not_sent, taken_back_then_landed, false},
      {"the messenger, 3 s late", true, late(3), not_sent, taken_back_then_landed, false},
      {"Notepad, the Enter stolen", false, stolen, "Send Enter not on target fg='Bond Desk'",
       taken_back, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_text(edit, "");
    const Hwnd top = c.messenger_target ? messenger : notepad;
    const config::Config cfg = c.messenger_target ? messenger_config() : notepad_config();
    activate_window(top, cfg, platform);
    const std::size_t before = events(top).size(), log_from = log_lines().size();
    const std::size_t sent_before = received(messenger)["sent"].size();
    fault(c.fault);
    const double start = clock.monotonic();
    EXPECT_EQ(send(CONFIRMATION, cfg), c.message);
    if (c.at_once) {
      EXPECT_LE(clock.monotonic() - start, plain);
    }
    clock.advance(5);  // every late Enter has landed by the next call
    Strings got = events(top);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(got, c.events);
    const bool sent = c.message.empty();
    EXPECT_EQ(received(messenger)["sent"].size() - sent_before,
              sent && c.messenger_target ? 1u : 0u);
    if (!c.messenger_target) {
      EXPECT_EQ(text_of(notepad), sent ? CONFIRMATION + "\r\n" : c.at_once ? "" : "\r\n");
    }
    EXPECT_EQ(received(messenger)["text"], "");
    EXPECT_EQ(lines_with("SEND_UNDO", log_from),
              sent ? Strings{}
                   : Strings{"INFO SEND_UNDO | the unsent text was taken out of the input box"});
    EXPECT_EQ(lines_with("MESSAGE_SENT", log_from).size(), sent ? 1u : 0u);
    EXPECT_TRUE(lines_with("SEND_RETRY", log_from).empty());
  }
}

TEST_F(SendGuards, AfterThePasteABoxThatCannotBeReadIsNeverPastedIntoAgain) {
  // Notepad's edit answering WM_GETTEXTLENGTH with -1, and a box without a window of its own
  // whose UI Automation read fails: both read as unknown, so whatever the paste put there, no
  // take-back can be confirmed and nothing is retried onto them; after Enter the foreground
  // alone decides, and elsewhere the confirmation may have gone out. An edit answering 0
  // whatever it holds reads as empty: it is believed until it fails to show the paste with the
  // focus on it, and then gets no Enter (the paste may be in it, or may have reached no window);
  // a retry made on its word ends there, the paste it may hold never sent.
  const Json chat = open_chatter();
  const Hwnd host = chat["hwnd"];
  struct Box {
    const char* what;
    Hwnd top;
    config::Config cfg;
    Json unreadable;
    std::string why;  // what the take-back logs
  };
  const auto length_answer = [&](int value) {
    return Json{{"call", "message.get_text_length"},
                {"effect", "value"},
                {"params", {{"value", value}}},
                {"target", edit},
                {"times", 100}};
  };
  const Box boxes[] = {
      {"an edit answering WM_GETTEXTLENGTH with 0", notepad, notepad_config(), length_answer(0),
       "the input box does not show the paste"},
      {"an edit answering WM_GETTEXTLENGTH with -1", notepad, notepad_config(), length_answer(-1),
       "the input box cannot be read"},
      {"a windowless box whose UI Automation read fails", host,
       send_config("chatter.exe", "Desk Chat"), Json{{"call", "uia.value"}, {"times", 100}},
       "the input box cannot be read"},
  };
  struct Loss {
    const char* what;
    Json fault;
  };
  const Loss losses[] = {
      {"the focus lost after the paste",
       Json{{"call", "input.ctrl_v"}, {"effect", "steal_focus_after"}}},
      {"the Enter stolen", Json{{"call", "input.enter"}, {"effect", "steal_focus"}}},
  };
  for (const Box& b : boxes)
    for (const Loss& l : losses) {
      SCOPED_TRACE(std::string(b.what) + ", " + l.what);
      call("fault.clear");
      set_text(edit, "");
      set_text(chat["children"][0], "");
      activate_window(messenger, messenger_config(), platform);  // the thief, next in line
      fault(b.unreadable);
      Json loss = l.fault;
      loss["params"]["to"] = messenger;
      fault(loss);
      const std::size_t before = events(b.top).size(), log_from = log_lines().size();
      const bool empty_answer = b.why == "the input box does not show the paste";
      const bool after_paste = l.fault["call"] == "input.ctrl_v";
      std::string message =
          "Send confirmation may have been sent: Send Enter not on target "
          "fg='Bond Desk'";
      Strings expected_events{"click", "paste"};
      std::string expected_text = CONFIRMATION;
      if (empty_answer) {
        // Not showing the paste with the focus on it: no Enter. After a retry on its word
        // (believed empty when the paste went elsewhere), the next paste does not show either.
        message =
            "Send text may still be in the input box: Send input box does not show the "
            "paste";
        if (after_paste) {
          expected_events = {"click", "paste", "click", "paste"};
          expected_text = CONFIRMATION + CONFIRMATION;
        }
      } else if (after_paste) {
        message = "Send text may still be in the input box: " + FOCUS_TO_MESSENGER;
      }
      EXPECT_EQ(send(CONFIRMATION, b.cfg), message);
      Strings got = events(b.top);
      got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
      EXPECT_EQ(got, expected_events);  // no Enter on the copies
      EXPECT_EQ(text_of(b.top), expected_text);
      EXPECT_TRUE(received(b.top)["sent"].empty());
      EXPECT_EQ(
          lines_with("SEND_UNDO", log_from),
          Strings{"WARNING SEND_UNDO | the unsent text may be left in the input box: " + b.why});
      EXPECT_EQ(lines_with("SEND_RETRY", log_from).size(), after_paste && empty_answer ? 1u : 0u);
      EXPECT_TRUE(lines_with("MESSAGE_SENT", log_from).empty());
    }
}

TEST_F(SendGuards, AnotherProgramsFocusedElementIsNeverRefusedOnNorTakenBack) {
  // The chat program's box is read through UI Automation; the element UI Automation reports as
  // focused belongs to a helper program.
  const Json chat = open_chatter();
  const Hwnd host = chat["hwnd"];
  const Json helper =
      call("desktop.open_window",
           Json{{"image", "helper.exe"},
                {"title", "Helper"},
                {"rect", {0, 0, 200, 100}},
                {"children",
                 Json::array({Json{
                     {"class", "Edit"}, {"role", "input"}, {"uia_type", "Edit"}, {"text", ""}}})}});
  const Hwnd helper_box = helper["children"][0];
  const auto cfg = send_config("chatter.exe", "Desk Chat");
  const Json elsewhere{{"call", "uia.focused_element"},
                       {"effect", "element"},
                       {"params", {{"element", helper_box}}},
                       {"times", 3}};

  // Text waiting in the helper's box is no reason to refuse: the confirmation goes out.
  set_text(helper_box, "25-10 47- ㅎㅈ");
  fault(elsewhere);
  ASSERT_EQ(send(CONFIRMATION, cfg), "");
  EXPECT_EQ(received(host)["sent"], Json::array({CONFIRMATION}));

  // A failure after the paste: the helper's box holding the same text is not taken back, and
  // the target's box, unknown, is not pasted into again.
  call("fault.clear");
  set_text(helper_box, CONFIRMATION);
  fault(elsewhere);
  fault(Json{
      {"call", "input.ctrl_v"}, {"effect", "steal_focus_after"}, {"params", {{"to", notepad}}}});
  const std::string error = send(CONFIRMATION, cfg);
  EXPECT_EQ(error.rfind("Send text may still be in the input box: Send focus not on target", 0), 0u)
      << error;
  EXPECT_EQ(text_of(helper["hwnd"]), CONFIRMATION);
  EXPECT_TRUE(received(helper["hwnd"])["events"].empty());
  EXPECT_EQ(text_of(host), CONFIRMATION);
}

TEST_F(SendGuards, TheFocusCheckTakesTheTargetsOwnWindowsForTheTarget) {
  // A window that comes over the click point just before each click without taking the
  // foreground (0.5, 0.9 of Notepad is (600, 690)): one of Notepad's own (its find dialog)
  // passes the focus check by its process, another program's fails it in every attempt.
  const std::uint32_t notepad_pid = pid_of(notepad);
  struct Case {
    const char* what;
    Json window;
    std::string error;
  };
  const Case cases[] = {
      {"a dialog of the target's process", Json{{"pid", notepad_pid}, {"title", "찾기"}}, ""},
      {"another program's window", Json{{"image", "notifier.exe"}, {"title", "Alert"}},
       "Send focus not on target fg='제목 없음 - 메모장' under='Alert'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_text(edit, "");
    Json args = c.window;
    args["rect"] = {500, 600, 800, 760};
    args["no_activate"] = true;
    const Hwnd over = call("desktop.open_window", args)["hwnd"];
    fault(Json{{"call", "input.click"},
               {"effect", "steal_focus_before"},
               {"params", {{"to", over}, {"activate", false}}},
               {"times", 3}});
    const std::size_t log_from = log_lines().size();
    EXPECT_EQ(send(CONFIRMATION, notepad_config()), c.error);
    EXPECT_EQ(lines_with("SEND_RETRY", log_from).size(), c.error.empty() ? 0u : 2u);
    EXPECT_EQ(text_of(notepad), c.error.empty() ? CONFIRMATION + "\r\n" : "");
    call("desktop.close_window", Json{{"hwnd", over}});
    call("fault.clear");
  }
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
