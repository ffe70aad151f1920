// Child processes racing each other (and the test) over one file, lock or log.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace orvane::testing {

// Forks `count` children; child i runs `body(i)` and ends at once, with status 0 when it
// returns true and 1 when it returns false or throws. Returns their process ids at once, so
// that the test can work alongside them before it waits.
inline std::vector<pid_t> start_children(int count, const std::function<bool(int)>& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      break;
    }
    if (pid == 0) {
      bool ok = false;
      try {
        ok = body(i);
      } catch (...) {
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  return children;
}

// Waits for every child; each must have ended with status 0.
inline void expect_children_succeed(const std::vector<pid_t>& children) {
  for (const pid_t pid : children) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }
}

}  // namespace orvane::testing
