// The input box as the witness of a send: wherever the focus moves during a send (to another
// program or to a second edit of the target window, before, at or after each keystroke), and
// however late the Enter is taken, the send is reported as made exactly when the confirmation
// went out, once; a paste that went astray is retried; a box that cannot be read falls back to
// the foreground.
#include <gtest/gtest.h>

#include "send/send.h"
#include "send/send_fixture.h"

namespace orvane::send::testing {
namespace {

using Strings = std::vector<std::string>;

const std::string MAY_BE_LEFT = "Send text may still be in the input box: ";
const std::string MAY_HAVE_GONE = "Send confirmation may have been sent: ";
const std::string NOT_SENT = "Send Enter did not send the text from the input box";
const std::string PASTE_MISSED = "Send paste did not reach the input box";
const std::string FOCUS_LEFT_BOX = "Send focus left the input box";
const std::string NOT_SHOWN = "Send input box does not show the paste";

// Where the focus moves, or what becomes of the Enter.
enum class Move {
  before_click,     // another program takes the foreground just before the click
  at_click,         // ... just after the click
  at_paste,         // ... just before Ctrl+V: the paste goes to it
  after_paste,      // ... just after Ctrl+V
  at_enter,         // ... just before the Enter: the Enter goes to it
  after_enter,      // ... just after the Enter
  inside_at_click,  // a second edit of the target window takes the keyboard focus after the click
  inside_at_paste,  // ... just before Ctrl+V
  inside_after_paste,  // ... just after Ctrl+V
  inside_at_enter,     // ... just before the Enter
  inside_after_enter,  // ... just after the Enter
  paste_dropped,       // the Ctrl+V reaches no window
  enter_dropped,       // the Enter reaches no window
  enter_late,          // the Enter is taken 0.4 s late
  enter_past_wait,     // ... 1.3 s late, after the sender stopped waiting for it
  enter_very_late,     // ... 3 s late
};

// Where an unsent copy of the confirmation is left.
enum class Left { nowhere, box, second_edit, other_program };

struct Outcome {
  std::string error;  // "" when the send was reported as made
  int retries = 0;
  int enters = 0;  // Enter keys the target window took (any of its controls)
  bool went_out = false;
  Left left = Left::nowhere;
};

struct Row {
  Move move;
  bool readable;  // the target's input box answers WM_GETTEXTLENGTH
  int mode;       // 1: the messenger is the target and Notepad the other program; 2: the reverse
  Outcome expected;
};

// The other program's title in the focus messages, and the window under the click point (the
// target's input box, which has no title: the target stays topmost).
std::string focus_off(int mode) {
  return std::string("Send focus not on target fg='") +
         (mode == 1 ? "제목 없음 - 메모장" : "Bond Desk") + "' under=''";
}
std::string enter_off(int mode) {
  return std::string("Send Enter not on target fg='") +
         (mode == 1 ? "제목 없음 - 메모장" : "Bond Desk") + "'";
}

// The rule, row by row. A readable box decides; an unreadable one leaves the foreground to
// decide after the Enter, and nothing after the paste is retried onto it.
Outcome expected_outcome(Move move, bool readable, int mode) {
  const Outcome sent{"", 0, 1, true, Left::nowhere};
  const Outcome retried_then_sent{"", 1, 1, true, Left::nowhere};
  switch (move) {
    case Move::before_click:
      return sent;  // the click brings the (topmost) target back
    case Move::at_click:
      return retried_then_sent;
    case Move::at_paste:
      return readable ? Outcome{"", 1, 1, true, Left::other_program}
                      : Outcome{MAY_BE_LEFT + focus_off(mode), 0, 0, false, Left::other_program};
    case Move::after_paste:
      return readable ? retried_then_sent
                      : Outcome{MAY_BE_LEFT + focus_off(mode), 0, 0, false, Left::box};
    case Move::at_enter:
      return readable ? Outcome{enter_off(mode), 0, 0, false, Left::nowhere}
                      : Outcome{MAY_HAVE_GONE + enter_off(mode), 0, 0, false, Left::box};
    case Move::after_enter:
      return readable ? sent : Outcome{MAY_HAVE_GONE + enter_off(mode), 0, 1, true, Left::nowhere};
    case Move::inside_at_click:
      // The second edit is taken for the input box: the paste and the Enter go there, the Enter
      // sends nothing, the paste is taken back out of it. The target's own box is not read.
      return Outcome{NOT_SENT, 0, 1, false, Left::nowhere};
    case Move::inside_at_paste:
      return readable ? Outcome{"", 1, 1, true, Left::second_edit}
                      : Outcome{MAY_BE_LEFT + FOCUS_LEFT_BOX, 0, 0, false, Left::second_edit};
    case Move::inside_after_paste:
      return readable ? retried_then_sent
                      : Outcome{MAY_BE_LEFT + FOCUS_LEFT_BOX, 0, 0, false, Left::box};
    case Move::inside_at_enter:
      return readable ? Outcome{NOT_SENT, 0, 1, false, Left::nowhere}
                      : Outcome{MAY_HAVE_GONE + FOCUS_LEFT_BOX, 0, 1, false, Left::box};
    case Move::inside_after_enter:
      return readable ? sent : Outcome{MAY_HAVE_GONE + FOCUS_LEFT_BOX, 0, 1, true, Left::nowhere};
    case Move::paste_dropped:
      // The box shows no paste: an Enter would send nothing and be taken for a send. A box
      // that cannot be read cannot tell, and the foreground on the target counts as sent.
      return readable ? Outcome{MAY_BE_LEFT + NOT_SHOWN, 0, 0, false, Left::nowhere}
                      : Outcome{"", 0, 1, false, Left::nowhere};
    case Move::enter_dropped:
      // A box that cannot be read cannot witness a lost Enter: the foreground on the target
      // counts as sent.
      return readable ? Outcome{NOT_SENT, 0, 0, false, Left::nowhere}
                      : Outcome{"", 0, 0, false, Left::box};
    case Move::enter_late:
      return sent;
    case Move::enter_past_wait:
    case Move::enter_very_late:
      // Past the wait the paste is taken back: the Enter that lands later sends nothing.
      return readable ? Outcome{NOT_SENT, 0, 1, false, Left::nowhere} : sent;
  }
  return {};
}

const char* move_name(Move move) {
  constexpr const char* names[] = {
      "BeforeClick",      "AtClick",       "AtPaste",          "AfterPaste",
      "AtEnter",          "AfterEnter",    "InsideAtClick",    "InsideAtPaste",
      "InsideAfterPaste", "InsideAtEnter", "InsideAfterEnter", "PasteDropped",
      "EnterDropped",     "EnterLate",     "EnterPastTheWait", "EnterVeryLate"};
  return names[static_cast<int>(move)];
}

std::string row_name(const Row& row) {
  return std::string(move_name(row.move)) + (row.readable ? "Readable" : "Unreadable") + "Mode" +
         std::to_string(row.mode);
}
void PrintTo(const Row& row, std::ostream* os) {
  *os << row_name(row);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (int m = 0; m <= static_cast<int>(Move::enter_very_late); ++m)
    for (bool readable : {true, false})
      for (int mode : {1, 2}) {
        const Move move = static_cast<Move>(m);
        out.push_back(Row{move, readable, mode, expected_outcome(move, readable, mode)});
      }
  return out;
}

class FocusMoves : public MessengerAndNotepad, public ::testing::WithParamInterface<Row> {
 protected:
  std::string text_of(Hwnd hwnd) { return received(hwnd)["text"]; }
  int count(const std::vector<std::string>& lines, const std::string& key) {
    int n = 0;
    for (const std::string& line : lines) n += line.find(key) != std::string::npos;
    return n;
  }
};

TEST_P(FocusMoves, TheSendIsReportedExactlyWhenTheConfirmationWentOut) {
  const Row& row = GetParam();
  const bool messenger_target = row.mode == 1;
  const Hwnd target = messenger_target ? messenger : notepad;
  const Hwnd box = messenger_target ? input_box : edit;
  const Hwnd other = messenger_target ? notepad : messenger;
  const Hwnd other_box = messenger_target ? edit : input_box;
  const config::Config cfg = messenger_target ? messenger_config() : notepad_config();
  const Hwnd second = call("desktop.add_edit", Json{{"hwnd", target}});
  activate_window(other, cfg, platform);  // the target starts behind the other program

  if (!row.readable)
    fault(Json{{"call", "message.get_text_length"},
               {"effect", "value"},
               {"params", {{"value", -1}}},
               {"target", box},
               {"times", 1000}});
  const auto theft = [](const char* call, const char* effect, Hwnd to) {
    return Json{{"call", call}, {"effect", effect}, {"params", {{"to", to}}}};
  };
  const auto late = [](double in) {
    return Json{{"call", "input.enter"}, {"effect", "late"}, {"params", {{"in", in}}}};
  };
  switch (row.move) {
    case Move::before_click:
      fault(theft("input.click", "steal_focus_before", other));
      break;
    case Move::at_click:
      fault(theft("input.click", "steal_focus", other));
      break;
    case Move::at_paste:
      fault(theft("input.ctrl_v", "steal_focus", other));
      break;
    case Move::after_paste:
      fault(theft("input.ctrl_v", "steal_focus_after", other));
      break;
    case Move::at_enter:
      fault(theft("input.enter", "steal_focus", other));
      break;
    case Move::after_enter:
      fault(theft("input.enter", "steal_focus_after", other));
      break;
    case Move::inside_at_click:
      fault(theft("input.click", "steal_focus", second));
      break;
    case Move::inside_at_paste:
      fault(theft("input.ctrl_v", "steal_focus", second));
      break;
    case Move::inside_after_paste:
      fault(theft("input.ctrl_v", "steal_focus_after", second));
      break;
    case Move::inside_at_enter:
      fault(theft("input.enter", "steal_focus", second));
      break;
    case Move::inside_after_enter:
      fault(theft("input.enter", "steal_focus_after", second));
      break;
    case Move::paste_dropped:
      fault(Json{{"call", "input.ctrl_v"}, {"effect", "drop"}});
      break;
    case Move::enter_dropped:
      fault(Json{{"call", "input.enter"}, {"effect", "drop"}});
      break;
    case Move::enter_late:
      fault(late(0.4));
      break;
    case Move::enter_past_wait:
      fault(late(1.3));
      break;
    case Move::enter_very_late:
      fault(late(3));
      break;
  }

  const std::string error = send(CONFIRMATION, cfg);
  clock.advance(5);  // every late Enter has landed by the next call
  call("fault.clear");

  const Outcome& want = row.expected;
  EXPECT_EQ(error, want.error);
  const auto lines = log_lines();
  EXPECT_EQ(count(lines, "SEND_RETRY"), want.retries);
  EXPECT_EQ(count(lines, "MESSAGE_SENT"), want.error.empty() ? 1 : 0);
  int enters = 0;
  const Json events = received(target)["events"];
  for (const Json& e : events) enters += e["event"] == "enter";
  EXPECT_EQ(enters, want.enters);

  // What went out: the messenger's posted lines, or Notepad's confirmation on a line of its own.
  const Json posted = received(messenger)["sent"];
  if (messenger_target) {
    EXPECT_EQ(posted, want.went_out ? Json::array({CONFIRMATION}) : Json::array());
  } else {
    EXPECT_TRUE(posted.empty());
    const std::string box_text = text_of(box);
    EXPECT_EQ(box_text.find(CONFIRMATION + "\r\n") != std::string::npos, want.went_out) << box_text;
  }
  // Where an unsent copy sits, and nowhere else.
  const auto holds = [&](Hwnd hwnd) {
    return text_of(hwnd).find(CONFIRMATION) != std::string::npos;
  };
  EXPECT_EQ(text_of(box) == CONFIRMATION, want.left == Left::box) << text_of(box);
  EXPECT_EQ(holds(second), want.left == Left::second_edit) << text_of(second);
  EXPECT_EQ(holds(other_box), want.left == Left::other_program) << text_of(other_box);
  EXPECT_FALSE(topmost(target));
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, FocusMoves, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return row_name(info.param);
                         });

class SendWitness : public MessengerAndNotepad {
 protected:
  std::string text_of(Hwnd hwnd) { return received(hwnd)["text"]; }
  void set_text(Hwnd hwnd, const std::string& text) {
    call("desktop.set_window", Json{{"hwnd", hwnd}, {"text", text}});
  }
};

TEST_F(SendWitness, AnEnterThatLandsWhileTheSenderGivesUpIsNeverReportedOtherwiseThanItWent) {
  // A busy messenger answers every length read of its input box 0.3 s late, and takes the Enter
  // from its queue late by anything from well within the wait to well past it: whenever the
  // Enter lands (before the last look, between the last look and the take-back, after the
  // take-back), the send is reported as made exactly when the line was posted, and it is posted
  // once at most.
  for (int tenths = 8; tenths <= 20; ++tenths) {
    const double in = tenths / 10.0;
    SCOPED_TRACE(in);
    call("fault.clear");
    set_text(input_box, "");
    activate_window(notepad, notepad_config(), platform);
    const std::size_t posted_before = received(messenger)["sent"].size();
    fault(Json{{"call", "message.get_text_length"},
               {"effect", "busy"},
               {"params", {{"seconds", 0.3}}},
               {"target", input_box},
               {"times", 1000}});
    fault(Json{{"call", "input.enter"}, {"effect", "late"}, {"params", {{"in", in}}}});
    const std::string error = send(CONFIRMATION, messenger_config());
    call("fault.clear");
    clock.advance(5);
    call("desktop.screen");  // lets the late Enter land
    const std::size_t posted = received(messenger)["sent"].size() - posted_before;
    EXPECT_LE(posted, 1u);
    EXPECT_EQ(error.empty(), posted == 1) << error;
    if (!error.empty()) EXPECT_EQ(error, NOT_SENT);
  }
}

TEST_F(SendWitness, AKeyboardFocusThatCannotBeAskedLeavesTheBoxToDecide) {
  // GetGUIThreadInfo fails when the sender looks after the paste and after the Enter: the box
  // holding the paste, then without it, decides.
  fault(Json{{"call", "window.gui_thread_focus"}, {"nth", 2}, {"times", 2}});
  EXPECT_EQ(send(CONFIRMATION, notepad_config()), "");
  EXPECT_EQ(text_of(notepad), CONFIRMATION + "\r\n");
}

TEST_F(SendWitness, TextGluedToOtherTextOnTheLastLineIsNeitherSentNorCut) {
  // The box cannot be read when the sender first looks, so the text waiting on its last line is
  // not seen, and the paste joins it. That line is not the sender's unsent paste: no Enter is
  // pressed onto it, and nothing of it is taken out, whether it is seen before the Enter or
  // only after it.
  struct Case {
    const char* what;
    int unreadable_reads;  // the first reads of the box that fail
    bool enter_dropped;
    int enters;
  };
  const Case cases[] = {
      {"seen before the Enter", 1, false, 0},
      {"seen only after the Enter", 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    call("fault.clear");
    set_text(edit, "hello ");
    const std::size_t before = received(notepad)["events"].size();
    fault(Json{{"call", "message.get_text_length"},
               {"effect", "value"},
               {"params", {{"value", -1}}},
               {"target", edit},
               {"times", c.unreadable_reads}});
    if (c.enter_dropped) fault(Json{{"call", "input.enter"}, {"effect", "drop"}});
    const std::string error = send(CONFIRMATION, notepad_config());
    EXPECT_EQ(error.rfind(MAY_BE_LEFT, 0), 0u) << error;
    EXPECT_EQ(text_of(notepad), "hello " + CONFIRMATION);
    Strings got;
    const Json events = received(notepad)["events"];
    for (std::size_t i = before; i < events.size(); ++i) got.push_back(events[i]["event"]);
    EXPECT_EQ(got, (Strings{"click", "paste"}));  // nothing cut, no Enter delivered
  }
}

}  // namespace
}  // namespace orvane::send::testing
