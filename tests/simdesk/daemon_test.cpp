// The daemon over its socket: separate connections see one desktop, bad input is answered and
// survived.
#include "simdesk/daemon.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace orvane::simdesk {
namespace {

using base::Json;
using platform::sim::call_method;
using platform::sim::SocketTransport;

int raw_connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  return fd;
}

std::string read_line(int fd) {
  std::string s;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') s += c;
  return s;
}

TEST(Daemon, TwoClientsShareOneDesktopAndBadInputChangesNothing) {
  testing::Daemon daemon;
  SocketTransport a(daemon.socket()), b(daemon.socket());
  Json add = call_method(a, "fault.add", {{"call", "window.rect"}, {"times", 2}});
  ASSERT_TRUE(add["ok"].get<bool>()) << add.dump();
  EXPECT_EQ(call_method(b, "fault.list")["result"].size(), 1u);

  // A malformed line gets a clear answer on the same connection, which stays usable.
  int fd = raw_connect(daemon.socket());
  std::string junk = "{\"method\": \n";
  ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  Json r = Json::parse(read_line(fd));
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["error"]["message"].get<std::string>().rfind("Malformed request: ", 0), 0u);
  std::string ok = "{\"method\":\"fault.list\"}\n";
  ASSERT_EQ(::write(fd, ok.data(), ok.size()), static_cast<ssize_t>(ok.size()));
  EXPECT_TRUE(Json::parse(read_line(fd))["ok"].get<bool>());
  ::close(fd);

  EXPECT_EQ(call_method(b, "fault.list")["result"].size(), 1u);
}

TEST(Daemon, SurvivesClientsThatLeaveMidCall) {
  testing::Daemon daemon;
  for (int i = 0; i < 20; ++i) {
    // Send a request and go away before reading the answer; or leave half a line behind.
    int fd = raw_connect(daemon.socket());
    std::string line = i % 2 ? "{\"method\":\"fault.effects\"}\n" : "{\"method\":\"fau";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }
  SocketTransport t(daemon.socket());
  EXPECT_TRUE(call_method(t, "methods")["ok"].get<bool>());
  EXPECT_TRUE(daemon.alive());
}

}  // namespace
}  // namespace orvane::simdesk
