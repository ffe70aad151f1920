// The test program started again as a child process that runs one test of its own: a test
// named DISABLED_..., which an ordinary run passes over, reading its orders from environment
// variables that the parent sets before the start. The child is started through the platform's
// process control, so a test built on this runs on Linux and on Windows alike.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/process_control.h"

namespace orvane::testing {

class TestChild {
 public:
  // Starts the test program with only the test `name` ("Suite.DISABLED_Case") selected.
  explicit TestChild(const std::string& name) {
    platform::ProcessControl& pc = platform::default_process_control();
    const int pid = pc.start(pc.current_executable(),
                             {"--gtest_filter=" + name, "--gtest_also_run_disabled_tests"}, "");
    handle_ = pc.open(pid);
  }
  ~TestChild() {
    try {
      if (!handle_->wait(0)) handle_->kill();
    } catch (const platform::ProcessError&) {
    }
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  int pid() const { return handle_->pid(); }

  // Waits up to `seconds` for the child; true when its test passed.
  bool passed(double seconds = 120) {
    if (!handle_->wait(seconds)) return false;
    const std::optional<platform::ProcessExit> how = handle_->exit_status();
    return how && how->signal == 0 && how->code == 0;
  }

 private:
  std::unique_ptr<platform::ProcessControlHandle> handle_;
};

// The value of an order given to a child; nullopt in an ordinary run, where the child's test
// then has nothing to do.
inline std::optional<std::string> child_order(const char* name) {
  return platform::environment_variable(name);
}

}  // namespace orvane::testing
