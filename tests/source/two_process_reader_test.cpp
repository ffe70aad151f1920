// The readers in this process against the simulated desktop daemon in another: new lines once
// across polls, the tail read of a long pane, a replaced pane, the mode-3 window, and nothing
// left open in the messenger after many polls, failed ones included.
#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"
#include "simdesk/daemon.h"
#include "source/reader_fixture.h"
#include "source/reader_uia.h"
#include "source/reader_velmo.h"

namespace orvane::source {
namespace {

using base::Json;
using testing::texts;

class TwoProcessReader : public ::testing::TestWithParam<int> {
 protected:
  TwoProcessReader()
      : desk(std::make_unique<platform::sim::SocketTransport>(daemon.socket()), clock) {}
  Json call(const std::string& method, Json args = Json::object()) {
    return platform::sim::request(desk.transport(), method, std::move(args));
  }
  void say(const std::string& text) {
    call("chat.append",
         {{"room", "Bond Desk"}, {"sender", "Kim"}, {"time", "09:15"}, {"text", text}});
  }

  simdesk::testing::Daemon daemon;
  platform::FakeClock clock;
  platform::sim::SimPlatform desk;
};

TEST_P(TwoProcessReader, MessengerReaderReportsEachNewLineOnceAndFollowsTheChat) {
  Json m = call("desktop.open_messenger", {{"title", "[Bond Desk] chat"}, {"bits", GetParam()}});
  say("before start");
  VelmoSourceReader reader("Bond Desk", "VelmoMessenger.exe", desk);
  reader.find_source_window();
  reader.initialize_watermark(false);
  say("25-10 45+");
  EXPECT_EQ(texts(reader.get_new_message_lines()),
            std::vector<std::string>{"Kim (09:15): 25-10 45+"});
  EXPECT_TRUE(reader.get_new_message_lines().empty());

  // Longer than the limit: only the tail is read, through the messenger's memory.
  // Long lines, so that the watermark's 1000 fingerprints still hold the lines reported before.
  std::string filler;
  for (int i = 0; filler.size() < 210000; ++i)
    filler += "old line " + std::to_string(i) + std::string(300, '.') + "\r\n";
  call("chat.set_text", {{"room", "Bond Desk"}, {"text", filler}});
  say("after the long history");
  auto fresh = reader.get_new_message_lines();
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(fresh.back().text, "Kim (09:15): after the long history");
  EXPECT_NE(reader.diagnose(0).find("clipped: True"), std::string::npos);

  // The chat window replaced by a new one: found again, only unseen lines come out.
  call("desktop.close_window", {{"hwnd", m["hwnd"]}});
  call("desktop.open_messenger", {{"title", "[Bond Desk] chat"}});
  say("25-10 45+");
  say("in the new window");
  EXPECT_EQ(texts(reader.get_new_message_lines()),
            std::vector<std::string>{"Kim (09:15): in the new window"});
}

TEST_P(TwoProcessReader, PollsThatFailLeaveNothingOpenInTheMessenger) {
  call("desktop.open_messenger", {{"title", "Bond Desk"}, {"bits", GetParam()}});
  VelmoSourceReader reader("Bond Desk", "VelmoMessenger.exe", desk);
  // Each poll finds a longer pane (a tail read) and one step of that read failing.
  const Json faults[] = {{{"call", "process.is_wow64"}}, {{"call", "process.alloc"}},
                         {{"call", "process.write"}},    {{"call", "process.write"}, {"nth", 2}},
                         {{"call", "process.read"}},     {{"call", "message.get_text_range"}},
                         {{"call", "process.open"}}};
  std::string text(200100, 'x');
  for (const Json& fault : faults) {
    text += "\r\nline";
    call("chat.set_text", {{"room", "Bond Desk"}, {"text", text}});
    call("fault.add", fault);
    EXPECT_ANY_THROW(reader.get_new_message_lines()) << fault;
  }
  reader.get_new_message_lines();
  Json stats = call("stats")["desktop"];
  EXPECT_EQ(stats["open_handles"], 0);
  EXPECT_EQ(stats["remote_allocations"], 0);
}

TEST_P(TwoProcessReader, UiaReaderReadsTheTitledWindowsTextControls) {
  Json w =
      call("desktop.open_window", {{"image", "Tembrix.exe"},
                                   {"bits", GetParam()},
                                   {"title", "TEMBRIX chat"},
                                   {"children", {Json{{"text", "a\r\nb"}}, Json{{"text", "c"}}}}});
  UiaSourceReader reader("tembrix", desk);
  reader.find_source_window();
  reader.initialize_watermark(false);
  call("desktop.set_window", {{"hwnd", w["children"][1]}, {"text", "c\r\nd\r\ne"}});
  EXPECT_EQ(texts(reader.get_new_message_lines()), (std::vector<std::string>{"d", "e"}));
  EXPECT_TRUE(reader.get_new_message_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Bitness, TwoProcessReader, ::testing::Values(32, 64));

}  // namespace
}  // namespace orvane::source
