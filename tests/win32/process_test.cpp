// Process control on Windows: children run our program (started again as a waiting child),
// end when terminated, and end when the job they were placed in is closed.
#include <gtest/gtest.h>

#include "platform/process_control.h"
#include "win32/child_process.h"

namespace orvane::platform {
namespace {

class Processes : public testing::TempDir {
 protected:
  int start_child() {
    ProcessControl& control = default_process_control();
    return control.start(control.current_executable(), {testing::CHILD_FLAG}, dir_.string());
  }
};

TEST_F(Processes, ChildRunsOurProgramAndEndsWhenTerminated) {
  ProcessControl& control = default_process_control();
  const int pid = start_child();
  EXPECT_TRUE(control.alive(pid));
  EXPECT_EQ(control.executable_path(pid), control.current_executable());
  auto handle = control.open(pid);
  EXPECT_FALSE(handle->wait(0.05));
  handle->terminate();
  EXPECT_TRUE(handle->wait(10));
  EXPECT_FALSE(control.alive(pid));
  EXPECT_THROW(control.open(pid), ProcessError);
}

TEST_F(Processes, ClosingTheJobEndsItsProcesses) {
  ProcessControl& control = default_process_control();
  const int pid = start_child();
  auto handle = control.open(pid);
  {
    auto job = control.create_kill_on_close_job();
    job->assign(pid);
  }
  EXPECT_TRUE(handle->wait(10));
}

TEST_F(Processes, LaunchFailuresAndUnknownIds) {
  ProcessControl& control = default_process_control();
  EXPECT_THROW(control.start((dir_ / "missing.exe").string(), {}, dir_.string()), ProcessError);
  EXPECT_FALSE(control.alive(0));
  EXPECT_THROW(control.open(-1), ProcessError);
}

}  // namespace
}  // namespace orvane::platform
