// What the tests of the Windows platform layer share: a private folder per test, polling for
// what Wine does slowly, and child processes that end with the test.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

// The test program started again as a child that only waits to be ended.
inline constexpr char CHILD_FLAG[] = "--wait-as-child";
// ... or as a child that watches for stop requests: the flag, a folder for its marks, and the
// kind ("console" or "watcher"); see stop_signal_test.cpp.
inline constexpr char STOP_SIGNAL_CHILD_FLAG[] = "--stop-signal-child";
int run_stop_signal_child(const std::string& dir, const std::string& kind);

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvane-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// Polls `done` for up to 20 s (Wine starts programs slowly).
template <typename Pred>
inline bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A program started for a test (through the platform's process control, in its job), ended
// when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  int pid() const { return pid_; }

 private:
  int pid_;
};

}  // namespace orvane::testing
