// Child processes for tests that race several processes over one file, lock or log: the test
// program started again through the platform's process control, so that a test built on this
// runs the same way on Linux and on Windows. Two ways to use it:
// - TestChild("Suite.DISABLED_Case"): a child that runs one test of its own, named DISABLED_...
//   so that an ordinary run passes over it, reading its orders from environment variables that
//   the parent sets before the start (child_order).
// - start_children(count, body): children that run the current test again up to its
//   start_children call, which then runs body(index) and ends the process. What the test does
//   before that call therefore runs again in each child and must be repeatable, or be left to
//   the parent (in_child_process). The temporary folders the test made are handed down
//   (support/temp_dir.h), so a child works in the parent's.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process_control.h"
#include "support/temp_dir.h"

namespace orvane::testing {

class TestChild {
 public:
  // Starts the test program with only the test `name` ("Suite.Case") selected.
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
  // Whether the child has ended, without waiting.
  bool ended() { return handle_->wait(0); }

 private:
  std::unique_ptr<platform::ProcessControlHandle> handle_;
};

// The value of an order given to a child; nullopt in an ordinary run, where the child's test
// then has nothing to do.
inline std::optional<std::string> child_order(const char* name) {
  return platform::environment_variable(name);
}

// The order that makes the current test a child of start_children: the child's index.
inline constexpr char CHILD_INDEX_ORDER[] = "ORVANE_TEST_CHILD";

// Whether this process is a child that start_children started.
inline bool in_child_process() {
  return child_order(CHILD_INDEX_ORDER).has_value();
}

using Children = std::vector<std::unique_ptr<TestChild>>;

// Starts `count` children of the current test; child i runs `body(i)` and ends at once, with
// status 0 when it returns true and 1 when it returns false or throws. Returns them at once,
// so that the test can work alongside them before it waits.
inline Children start_children(int count, const std::function<bool(int)>& body) {
  if (const std::optional<std::string> index = child_order(CHILD_INDEX_ORDER)) {
    bool ok = false;
    try {
      ok = body(std::stoi(*index));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child %s failed: %s\n", index->c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "child %s failed\n", index->c_str());
    }
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  ::setenv(CHILD_DIRS_VARIABLE, temp_dirs_for_children().c_str(), 1);
  Children children;
  for (int i = 0; i < count; ++i) {
    ::setenv(CHILD_INDEX_ORDER, std::to_string(i).c_str(), 1);
    try {
      children.push_back(std::make_unique<TestChild>(name));
    } catch (const platform::ProcessError& e) {
      ADD_FAILURE() << "starting a child failed: " << e.what();
      break;
    }
  }
  ::unsetenv(CHILD_INDEX_ORDER);
  ::unsetenv(CHILD_DIRS_VARIABLE);
  return children;
}

// Waits for every child; each must have ended with status 0.
inline void expect_children_succeed(const Children& children) {
  for (const auto& child : children) EXPECT_TRUE(child->passed()) << "child " << child->pid();
}

}  // namespace orvane::testing
