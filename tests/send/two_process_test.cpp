// The sender and the calibration in this process, the simulated desktop in the orvane-simdesk
// daemon: what arrives where is read back from the daemon, and the trader's mouse is scripted
// through its command line (a third process).
#include <gtest/gtest.h>
#include <stdio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/watch/calibration.h"
#include "platform/sim/sim_platform.h"
#include "send/send.h"
#include "send/send_fixture.h"
#include "simdesk/daemon.h"

namespace orvane::send::testing {
namespace {

// The real clock, telling the test how long each sleep of the code under test was.
class WatchedClock : public platform::Clock {
 public:
  double monotonic() override { return platform::real_clock().monotonic(); }
  void sleep(double seconds) override {
    {
      std::lock_guard lock(mu_);
      slept_.push_back(seconds);
    }
    changed_.notify_all();
    platform::real_clock().sleep(seconds);
  }
  // Waits until a sleep of exactly `seconds` has begun after the `after`-th sleep.
  std::size_t wait_for_sleep(double seconds, std::size_t after = 0) {
    std::unique_lock lock(mu_);
    std::size_t found = 0;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (std::size_t i = after; i < slept_.size(); ++i)
        if (slept_[i] == seconds) return (found = i + 1) != 0;
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<double> slept_;
};

class TwoProcessSend : public ::testing::Test {
 protected:
  TwoProcessSend()
      : desk_(std::make_unique<platform::sim::SocketTransport>(daemon_.socket()), clock_) {}

  // Runs the command line; its standard output.
  std::string cli(const std::string& args) {
    const std::string cmd = std::string(ORVANE_BINARY_DIR) + "/orvane-simdesk --socket '" +
                            daemon_.socket() + "' " + args + " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
  }
  std::string send(const std::string& text, const config::Config& cfg) {
    return send_error(text, cfg, desk_);
  }
  Json call(const std::string& method, Json args = Json::object()) {
    return platform::sim::request(desk_.transport(), method, std::move(args));
  }
  Json received(const std::string& image) {
    const Json windows = call("desktop.windows");
    for (const Json& w : windows)
      if (w["image"] == image && w["parent"] == 0)
        return call("desktop.received", Json{{"hwnd", w["hwnd"]}});
    return Json();
  }
  bool any_topmost() {
    const Json windows = call("desktop.windows");
    for (const Json& w : windows)
      if (w["topmost"].get<bool>()) return true;
    return false;
  }

  simdesk::testing::Daemon daemon_;
  WatchedClock clock_;
  platform::sim::SimPlatform desk_;
};

TEST_F(TwoProcessSend, MessagesArriveInNotepadAndTheMessengerInputFollowedByEnter) {
  call("desktop.open_messenger", Json{{"title", "Bond Desk"}});
  call("desktop.open_notepad");
  const std::string text = "KTB 25-10 45+ 100억 ㅎㅈ";
  // No pauses of our own: the real clock paces only the input facility's.
  const auto notepad = send_config("notepad.exe", "메모장", 0.5, 0.9, 0.0);
  const auto messenger = send_config("VelmoMessenger.exe", "Bond Desk", 0.5, 0.9, 0.0);
  const auto events = [](const Json& got) {
    std::vector<std::string> out;
    for (const Json& e : got["events"])
      out.push_back(e["event"].get<std::string>() + " " + e["class"].get<std::string>() + " " +
                    e.value("text", ""));
    return out;
  };

  ASSERT_EQ(send(text, notepad), "");
  Json got = received("notepad.exe");
  EXPECT_EQ(got["text"], text + "\r\n");
  EXPECT_EQ(events(got),
            (std::vector<std::string>{"click Edit ", "paste Edit " + text, "enter Edit "}));
  EXPECT_FALSE(any_topmost());

  ASSERT_EQ(send(text, messenger), "");
  got = received("VelmoMessenger.exe");
  EXPECT_EQ(got["sent"], Json::array({text}));
  EXPECT_EQ(events(got),
            (std::vector<std::string>{"click TMemo ", "paste TMemo " + text, "enter TMemo "}));
  EXPECT_FALSE(any_topmost());

  // Focus stolen once by another program's window: one retry, then the message goes out.
  call("fault.add", Json{{"call", "input.click"}, {"effect", "steal_focus"}});
  ASSERT_EQ(send("second", messenger), "");
  EXPECT_EQ(received("VelmoMessenger.exe")["sent"], Json::array({text, "second"}));
  EXPECT_FALSE(any_topmost());

  // A clipboard altered by another program: no paste, no Enter.
  call("fault.add", Json{{"call", "clipboard.get"}, {"effect", "alter"}});
  EXPECT_EQ(send("third", notepad), "Clipboard mismatch after copy");
  got = received("notepad.exe");
  EXPECT_EQ(got["text"], text + "\r\n");
  EXPECT_EQ(events(got).back(), "click Edit ");
  EXPECT_FALSE(any_topmost());
}

TEST_F(TwoProcessSend, CalibrationReturnsTheFractionsOfAPressScriptedDuringTheWait) {
  call("desktop.open_notepad");  // rectangle (200, 150, 1000, 750)
  std::pair<double, double> result{-1, -1};
  std::string error;
  std::thread capture([&] {
    try {
      result = app::watch::capture_click_ratio(notepad_config(), 20.0, desk_);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // Waiting for a press: press; once the wait for the release has begun, move away and release.
  const std::size_t polling = clock_.wait_for_sleep(0.02);
  cli("mouse press 400 300");
  clock_.wait_for_sleep(0.01, polling);
  cli("mouse move 1500 900");
  cli("mouse release");
  capture.join();
  EXPECT_EQ(error, "");
  EXPECT_DOUBLE_EQ(result.first, 0.25);
  EXPECT_DOUBLE_EQ(result.second, 0.25);
}

}  // namespace
}  // namespace orvane::send::testing
