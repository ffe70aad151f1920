// The messenger reader: discovery, the length-keyed cache, following a replaced pane, and the
// diagnostic report, against the in-process simulated desktop.
#include "source/reader_velmo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "source/reader_fixture.h"
#include "source/richedit.h"

namespace orvane::source {
namespace {

using testing::error_of;
using testing::Json;
using testing::ReaderDesk;
using testing::texts;

TEST(VelmoSourceReaderArgs, ProcessNameIsRequiredFirstThenTheTitle) {
  ReaderDesk desk;
  struct Case {
    const char* title;
    const char* process;
    const char* message;
  } cases[] = {
      {"Desk", " \t", "Source_process_name is required"},
      {"  ", "VelmoMessenger.exe", "Source_window_title is required"},
      {" ", " ", "Source_process_name is required"},
  };
  for (const auto& c : cases) {
    try {
      VelmoSourceReader r(c.title, c.process, desk.platform);
      ADD_FAILURE() << "no error";
    } catch (const SourceReaderError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  VelmoSourceReader r(" Desk ", " VelmoMessenger.exe ", desk.platform);
  EXPECT_EQ(r.source_window_title(), " Desk ");
  EXPECT_EQ(r.source_process_name(), "VelmoMessenger.exe");
}

class VelmoReader : public ReaderDesk, public ::testing::Test {
 protected:
  void open(const std::string& title = "[Bond Desk] chat") {
    Json m = open_messenger(title);
    top = m["hwnd"].get<platform::Hwnd>();
    pane = m["pane"].get<platform::Hwnd>();
  }
  void say(const std::string& text) {
    call("chat.append",
         {{"room", "Bond Desk"}, {"sender", "Kim"}, {"time", "09:15"}, {"text", text}});
  }
  VelmoSourceReader reader{" bond desk ", "VelmoMessenger.exe", platform};
  platform::Hwnd top = 0, pane = 0;
};

TEST_F(VelmoReader, ReportsEachNewLineOnceAcrossPolls) {
  open();
  say("first");
  EXPECT_EQ(std::get<platform::Hwnd>(reader.find_source_window()), top);
  reader.initialize_watermark(false);
  EXPECT_TRUE(reader.get_new_message_lines().empty());
  say("25-10 45+");
  say("second");
  EXPECT_EQ(texts(reader.get_new_message_lines()),
            (std::vector<std::string>{"Kim (09:15): 25-10 45+", "Kim (09:15): second"}));
  EXPECT_TRUE(reader.get_new_message_lines().empty());
}

TEST_F(VelmoReader, AnUnchangedLengthReadsNoText) {
  open();
  say("first");
  auto before = reader.get_visible_message_lines();
  // Were the text fetched again, these faults would fail the read.
  fault({{"call", "message.get_text"}, {"times", 5}});
  fault({{"call", "process.open"}, {"times", 5}});
  EXPECT_EQ(reader.get_visible_message_lines(), before);
  // Content changed but not the length: not seen until the length changes.
  set_pane_text(pane, "Kim (09:15): other\r\n");
  EXPECT_EQ(reader.get_visible_message_lines(), before);
  call("fault.clear");
  say("x");
  EXPECT_EQ(texts(reader.get_visible_message_lines()),
            (std::vector<std::string>{"Kim (09:15): other", "Kim (09:15): x"}));
}

// A poll of a pane that has not changed looks at no line, but only while every line it would
// consider is remembered: new lines that pushed an older line's fingerprint out of the memory
// make that line new again, on the very next poll of the same pane.
TEST_F(VelmoReader, AnUnchangedPaneStillReportsALineItsNewLinesPushedOut) {
  open();
  const auto lines = [](const char* stem) {
    std::string text;
    for (int i = 1; i < 1000; ++i) text += fmt::format("{} {}\r\n", stem, i);
    return text;
  };
  set_pane_text(pane, "old\r\n" + lines("x"));  // "old" is the oldest of 1000 remembered
  reader.initialize_watermark(false);
  set_pane_text(pane, "old\r\n" + lines("new"));
  EXPECT_EQ(reader.get_new_message_lines().size(), 999u);  // "old" held, so not among them
  EXPECT_EQ(texts(reader.get_new_message_lines()), std::vector<std::string>{"old"});
  EXPECT_TRUE(reader.get_new_message_lines().empty());
}

TEST_F(VelmoReader, FollowsAChatWindowThatWasClosedAndReopened) {
  open();
  say("first");
  reader.initialize_watermark(false);
  call("desktop.close_window", {{"hwnd", top}});
  EXPECT_EQ(error_of([&] { reader.get_new_message_lines(); }),
            "No visible TJvRichEdit whose window title contains 'bond desk'");
  EXPECT_EQ(error_of([&] { reader.get_new_message_lines(); }),
            "No visible TJvRichEdit whose window title contains 'bond desk'");
  open();
  say("first");
  say("after");
  EXPECT_EQ(texts(reader.get_new_message_lines()), std::vector<std::string>{"Kim (09:15): after"});
  EXPECT_EQ(std::get<platform::Hwnd>(reader.find_source_window()), top);
}

TEST_F(VelmoReader, KeepsItsCacheForTheSamePaneAndDropsItForAnother) {
  open();
  say("first");
  reader.find_source_window();
  reader.get_visible_message_lines();
  set_pane_text(pane, "Kim (09:15): FIRST\r\n");  // same length
  reader.find_source_window();
  EXPECT_EQ(texts(reader.get_visible_message_lines()),
            std::vector<std::string>{"Kim (09:15): first"});
  call("desktop.close_window", {{"hwnd", top}});
  open();
  set_pane_text(pane, "Kim (09:15): FIRST\r\n");
  reader.find_source_window();
  EXPECT_EQ(texts(reader.get_visible_message_lines()),
            std::vector<std::string>{"Kim (09:15): FIRST"});
}

TEST_F(VelmoReader, RichEditFailuresBecomeReaderErrorsWithTheirCause) {
  open();
  say("first");
  reader.initialize_watermark(false);
  say("second");
  fault({{"call", "process.alloc"}});
  set_pane_text(pane, std::string(200100, 'x') + "\r\nlong");
  try {
    reader.get_new_message_lines();
    ADD_FAILURE() << "no error";
  } catch (const SourceReaderError& e) {
    EXPECT_STREQ(e.what(), "VirtualAllocEx failed");
    EXPECT_THROW(std::rethrow_exception(e.cause()), RichEditReaderError);
  }
  expect_nothing_held();
  EXPECT_EQ(texts(reader.get_new_message_lines()), std::vector<std::string>{"long"});
  // A failing window-manager call is no reader failure: it passes on as it is.
  say("more");
  fault({{"call", "message.get_text_length"}});
  EXPECT_THROW(reader.get_new_message_lines(), platform::PlatformError);
}

// The reader reads every poll into the buffers of the poll before: a read that gets less than
// it asked for holds nothing of an earlier, longer text.
TEST_F(VelmoReader, AShortReadHoldsNothingOfTheLongerOneBefore) {
  open();
  std::string old_lines;
  for (int i = 0; i < 100; ++i) old_lines += fmt::format("old {}\r\n", i);
  // A whole read: the pane holds less than its length said.
  set_pane_text(pane, old_lines);
  EXPECT_EQ(reader.get_visible_message_lines().size(), 100u);
  set_pane_text(pane, "new\r\n");
  fault({{"call", "message.get_text_length"},
         {"effect", "value"},
         {"times", 2},  // the poll's query and the read's
         {"params", {{"value", old_lines.size() + 1}}}});
  EXPECT_EQ(texts(reader.get_visible_message_lines()), std::vector<std::string>{"new"});

  // A tail read: the pane is gone when the text is asked for, and nothing is copied.
  set_pane_text(pane, std::string(200100, 'x') + "\r\n" + old_lines);
  EXPECT_EQ(reader.get_visible_message_lines().size(), 100u);
  set_pane_text(pane, std::string(200200, 'y') + "\r\n" + old_lines);
  fault({{"call", "message.get_text_range"}, {"effect", "destroy"}});
  EXPECT_TRUE(reader.get_visible_message_lines().empty());
}

TEST_F(VelmoReader, ProcessNotRunning) {
  EXPECT_EQ(error_of([&] { reader.find_source_window(); }),
            "Process not running: 'VelmoMessenger.exe'");
}

TEST_F(VelmoReader, DiagnoseDescribesTheWindowThePaneAndItsFirstLines) {
  Json w = open_window("[Bond Desk] chat", Json::array({Json{{"class", "TJvRichEdit20"},
                                                             {"rect", {10, 20, 410, 620}},
                                                             {"role", "chat_pane"},
                                                             {"uia_type", "Document"}}}));
  const auto h = w["hwnd"].get<platform::Hwnd>();
  const auto p = w["children"][0].get<platform::Hwnd>();
  set_pane_text(p, "one\r\ntwo\r\nit's\r\n");
  const std::string head = fmt::format(
      "backend: richedit\n"
      "chat title needle: ' bond desk '\n"
      "window title: '[Bond Desk] chat'\n"
      "window class: 'Window'\n"
      "HWND: 0x{:08X} ({})\n"
      "process: VelmoMessenger.exe\n"
      "chat class: 'TJvRichEdit20'\n"
      "chat HWND: 0x{:08X} ({})\n"
      "chat rect: (10, 20, 410, 620)\n"
      "gettext_len: 16\n"
      "clipped: False\n",
      h, h, p, p);
  EXPECT_EQ(reader.diagnose(2),
            head + "message lines: 3 (showing 2)\n---- messages ----\none\ntwo");
  EXPECT_EQ(reader.diagnose(0), head + "message lines: 3 (showing 0)\n---- messages ----");
  EXPECT_EQ(reader.diagnose(-4), head + "message lines: 3 (showing 0)\n---- messages ----");
  EXPECT_EQ(reader.diagnose(),
            head + "message lines: 3 (showing 3)\n---- messages ----\none\ntwo\nit's");
  set_pane_text(p, std::string(200001, 'x'));
  EXPECT_NE(reader.diagnose().find("gettext_len: 200001\nclipped: True\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane::source
