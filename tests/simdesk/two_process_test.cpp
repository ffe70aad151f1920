// Separate processes see one desktop: the command line (its own process) opens the messenger
// and appends a chat line; this process reads the pane over the daemon's socket.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text.h"
#include "simdesk/daemon.h"
#include "simdesk/desk_fixture.h"

namespace orvane::simdesk {
namespace {

int cli(const testing::Daemon& d, const std::string& args) {
  std::string cmd = std::string(ORVANE_BINARY_DIR) + "/orvane-simdesk --socket '" + d.socket() +
                    "' " + args + " >/dev/null 2>&1";
  return WEXITSTATUS(std::system(cmd.c_str()));
}

class TwoProcesses : public ::testing::TestWithParam<int> {};

TEST_P(TwoProcesses, ChatLineAppendedByOneIsReadByTheOther) {
  testing::Daemon daemon;
  const std::string bits = std::to_string(GetParam());
  ASSERT_EQ(cli(daemon, "open-messenger --title 'Bond Desk' --bits " + bits), 0);
  ASSERT_EQ(cli(daemon, "chat --room 'Bond Desk' --sender 김대리 --time 09:15 --text '25-10 45+'"),
            0);

  platform::FakeClock clock;
  platform::sim::SimPlatform desk(std::make_unique<platform::sim::SocketTransport>(daemon.socket()),
                                  clock);
  auto& wm = desk.windows();
  platform::Hwnd pane = 0;
  for (auto top : wm.enum_windows())
    for (auto child : wm.enum_child_windows(top))
      if (wm.get_class_name(child).rfind("TJvRichEdit", 0) == 0) pane = child;
  ASSERT_NE(pane, 0);

  const std::u16string expected = base::utf8_to_utf16("김대리 (09:15): 25-10 45+\r\n");
  auto n = wm.send_get_text_length(pane);
  ASSERT_EQ(n, static_cast<std::int64_t>(expected.size()));
  std::u16string buffer;
  wm.send_get_text(pane, static_cast<std::size_t>(n) + 1, buffer);
  EXPECT_EQ(buffer.substr(0, expected.size()), expected);
  auto tail = testing::remote_text_range(wm, desk.processes(), pane, 3,
                                         static_cast<std::int32_t>(n), GetParam() == 32);
  EXPECT_EQ(tail, expected.substr(3));

  // A bad command is refused with a usage error and changes nothing.
  EXPECT_EQ(cli(daemon, "chat --room 'Bond Desk' --sender x --time 1"), 2);
  EXPECT_EQ(cli(daemon, "chat --room 'No Such Room' --sender x --time 1 --text y"), 1);
  EXPECT_EQ(wm.send_get_text_length(pane), n);
}

INSTANTIATE_TEST_SUITE_P(Bitness, TwoProcesses, ::testing::Values(32, 64));

}  // namespace
}  // namespace orvane::simdesk
