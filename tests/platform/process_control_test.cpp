/*
 * Exercises process control against real child processes: starting, signalling, waiting, looking
 * up and grouping them in a job that ends its members. Most tests start a short shell command or a
 * long sleep, then observe it through a handle, through the liveness check or through a file it
 * writes in a temporary folder. Waiting for the child to end before reading its file ensures that
 * the output is complete. The final process test forks an extra generation to see what happens to
 * a child when its starter ends.
 */
#include "platform/process_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::eventually;

class ProcessControlTest : public ::testing::Test {
 protected:
  ProcessControlTest() : pc(default_process_control()) {
    dir = orvane::testing::make_temp_dir("orvane-pc-");
  }
  ~ProcessControlTest() override { orvane::testing::remove_temp_dir(dir); }

  // Thirty seconds outlast the waits in these tests, and a sleeper left behind by a failed test
  // still ends by itself.
  int start_sleeper() { return pc.start("/bin/sleep", {"30"}, ""); }

  ProcessControl& pc;
  fs::path dir;
};

TEST_F(ProcessControlTest, TerminateEndsARunningChildAndAliveSeesItGone) {
  int pid = start_sleeper();
  EXPECT_TRUE(pc.alive(pid));
  auto h = pc.open(pid);
  EXPECT_EQ(h->pid(), pid);
  EXPECT_FALSE(h->wait(0.05));  // still running: the time-out is its own outcome
  h->terminate();
  EXPECT_TRUE(h->wait(5.0));
  EXPECT_FALSE(pc.alive(pid));
  EXPECT_THROW(pc.open(pid), ProcessError);
}

TEST_F(ProcessControlTest, KillEndsAChildThatIgnoresTerminate) {
  // The file "ready" appears only after the trap is set; a terminate sent earlier could end the
  // shell. An ignored signal stays ignored across exec, and exec keeps the process id, so the
  // sleep that replaces the shell ignores it too.
  int pid =
      pc.start("/bin/sh", {"-c", "trap '' TERM; echo ready > ready; exec sleep 30"}, dir.string());
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "ready"); }));
  auto h = pc.open(pid);
  h->terminate();
  EXPECT_FALSE(h->wait(0.2));
  EXPECT_TRUE(pc.alive(pid));
  h->kill();
  EXPECT_TRUE(h->wait(5.0));
  EXPECT_FALSE(pc.alive(pid));
}

TEST_F(ProcessControlTest, ChildRunsInItsFolderWithTheEnvironmentAndArgumentsAsGiven) {
  setenv("ORVANE_PC_TEST_VAR", "inherited value", 1);
  // With -c, the argument after the script becomes $0, so "sh" fills that place and the text with
  // spaces arrives as $1, unsplit.
  int pid = pc.start("/bin/sh",
                     {"-c", "pwd > out; echo \"$ORVANE_PC_TEST_VAR\" >> out; echo \"$1\" >> out",
                      "sh", "one arg with spaces"},
                     dir.string());
  ASSERT_TRUE(eventually([&] { return !pc.alive(pid); }));
  std::ifstream in(dir / "out");
  std::stringstream got;
  got << in.rdbuf();
  // The folder is resolved first because pwd may print the real path where the temporary folder is
  // reached through a link.
  EXPECT_EQ(got.str(), fs::canonical(dir).string() + "\ninherited value\none arg with spaces\n");
}

TEST_F(ProcessControlTest, ChildStartsWithoutTheVariablesNamedForRemoval) {
  setenv("ORVANE_PC_TEST_GONE", "should not arrive", 1);
  setenv("ORVANE_PC_TEST_KEPT", "kept", 1);
  // The form ${NAME-unset} prints "unset" only for a missing variable, so one passed on as empty
  // would show up as a difference. Naming a variable that was never set must do no harm.
  int pid = pc.start("/bin/sh",
                     {"-c", "echo \"${ORVANE_PC_TEST_GONE-unset}|$ORVANE_PC_TEST_KEPT\" > out"},
                     dir.string(), {"ORVANE_PC_TEST_GONE", "ORVANE_PC_TEST_NEVER_SET"});
  ASSERT_TRUE(eventually([&] { return !pc.alive(pid); }));
  std::ifstream in(dir / "out");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "unset|kept");
  EXPECT_STREQ(getenv("ORVANE_PC_TEST_GONE"), "should not arrive");  // ours stays as it was
}

TEST_F(ProcessControlTest, ExecutablePathTellsWhichProgramALiveProcessRuns) {
  EXPECT_EQ(pc.executable_path(static_cast<int>(getpid())), pc.current_executable());
  int pid = start_sleeper();
  // /bin/sleep may be a link, and the path reported is that of the file it leads to.
  EXPECT_EQ(pc.executable_path(pid), fs::canonical("/bin/sleep").string());
  auto h = pc.open(pid);
  h->kill();
  ASSERT_TRUE(h->wait(5.0));
  struct Case {
    int pid;
    int code;
  };
  // An id whose process has ended gives ESRCH; 0 and negative numbers are not process ids at all
  // and give EINVAL.
  for (const Case& c : {Case{pid, ESRCH}, Case{0, EINVAL}, Case{-1, EINVAL}}) {
    SCOPED_TRACE(c.pid);
    try {
      pc.executable_path(c.pid);
      ADD_FAILURE() << "no error";
    } catch (const ProcessError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

TEST_F(ProcessControlTest, ChildInheritsNoDescriptorBeyondTheStandardStreams) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // without close-on-exec: a plain start would pass it on
  int pid = pc.start("/bin/sh", {"-c", "ls /proc/self/fd > fds"}, dir.string());
  ASSERT_TRUE(eventually([&] { return !pc.alive(pid); }));
  // The pipe stays open until the child has ended, so both descriptors were there to be inherited
  // when it started.
  close(fds[0]);
  close(fds[1]);
  std::ifstream in(dir / "fds");
  std::string line;
  std::vector<std::string> listed;
  while (std::getline(in, line)) listed.push_back(line);
  // 0, 1, 2 and the descriptor ls opened to list the folder.
  EXPECT_LE(listed.size(), 4u) << ::testing::PrintToString(listed);
}

TEST_F(ProcessControlTest, LaunchFailuresThrow) {
  try {
    pc.start((dir / "missing").string(), {}, "");
    FAIL() << "started";
  } catch (const ProcessError& e) {
    // A program that cannot be run is reported by start itself, with the system's error code and
    // the path in the message, not as a child that ends early.
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
  EXPECT_THROW(pc.start("/bin/true", {}, (dir / "no-such-folder").string()), ProcessError);
  EXPECT_THROW(pc.start("", {}, ""), ProcessError);
}

TEST_F(ProcessControlTest, AnEndedChildIsReapedSoItNeverCountsAsAlive) {
  int pid = pc.start("/bin/true", {}, "");
  // Without reaping, the ended child would linger as a zombie that signal 0 still reaches.
  EXPECT_TRUE(eventually([&] { return !pc.alive(pid); }));
}

TEST_F(ProcessControlTest, AliveAndOpenForIdsThatAreNoLiveProcess) {
  // To kill(), 0 and most negative numbers mean process groups, so a bare signal 0 could succeed
  // for them; they must be turned down beforehand.
  EXPECT_FALSE(pc.alive(0));
  EXPECT_FALSE(pc.alive(-5));
  EXPECT_TRUE(pc.alive(getpid()));
  EXPECT_THROW(pc.open(0), ProcessError);
  EXPECT_THROW(pc.open(-1), ProcessError);
  try {
    // Linux process ids stay far below this value, so no process can have it.
    pc.open(INT32_MAX);
    FAIL() << "opened";
  } catch (const ProcessError& e) {
    EXPECT_EQ(e.code(), ESRCH);
  }
  EXPECT_FALSE(pc.alive(INT32_MAX));
}

TEST_F(ProcessControlTest, ClosingTheJobEndsItsProcesses) {
  int pid = start_sleeper();
  // Opened apart from the job, so the handle can still watch the process after the job is gone.
  auto h = pc.open(pid);
  {
    auto job = pc.create_kill_on_close_job();
    job->assign(pid);
    EXPECT_THROW(job->assign(getppid()), ProcessError);  // not a child of ours
    // Joining the job leaves the process running; only the end of the block, which destroys the
    // job, ends it.
    EXPECT_FALSE(h->wait(0.05));
  }
  EXPECT_TRUE(h->wait(5.0));
  EXPECT_FALSE(pc.alive(pid));
}

// A console starts watcher after watcher in one job: the handles of those that have ended are
// let go, so its descriptors do not grow with every start.
TEST_F(ProcessControlTest, AJobHoldsNoHandleOfAnEndedMember) {
  // Listing the folder opens a descriptor that is counted too, but it appears in both counts and
  // so cancels out.
  const auto open_descriptors = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      ++count;
    return count;
  };
  auto job = pc.create_kill_on_close_job();
  std::size_t after_first = 0;
  for (int i = 0; i < 30; ++i) {
    const int pid = start_sleeper();
    job->assign(pid);
    auto h = pc.open(pid);
    h->kill();
    ASSERT_TRUE(h->wait(5.0));
    // The test's own handle is released before counting, so a surplus can only come from the job.
    h.reset();
    // The baseline is taken after the first round, so that anything opened once and kept is
    // already in it. One handle kept per member would add 29 by the end.
    if (i == 0) after_first = open_descriptors();
  }
  EXPECT_EQ(open_descriptors(), after_first);
  // A member that runs is still ended with the job.
  const int running = start_sleeper();
  job->assign(running);
  auto h = pc.open(running);
  job.reset();
  EXPECT_TRUE(h->wait(5.0));
}

TEST_F(ProcessControlTest, ChildOutlivesTheThreadThatStartedIt) {
  // The parent-death signal follows the forking thread: a request thread that ends must not
  // take the watcher with it.
  int pid = 0;
  // After join the starting thread has ended and pid is set, so the wait below would notice a
  // death signal tied to that thread.
  std::thread([&] { pid = start_sleeper(); }).join();
  auto h = pc.open(pid);
  EXPECT_FALSE(h->wait(0.2));
  h->kill();
  EXPECT_TRUE(h->wait(5.0));
}

TEST_F(ProcessControlTest, ChildDiesWhenTheProcessThatStartedItEnds) {
  // Orphans are re-parented to this process so that it can collect the grandchild.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The middle process is the starter that ends; its child's id comes back through the pipe.
  pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    close(report[0]);
    int child = 0;
    // An exception must not unwind into the forked copy of the test runner. The id then stays 0,
    // which the parent rejects.
    try {
      child = default_process_control().start("/bin/sleep", {"30"}, "");
    } catch (...) {
    }
    ssize_t ignored = write(report[1], &child, sizeof child);
    (void)ignored;
    // _exit skips the exit handlers and stream flushing that the copy shares with the parent.
    _exit(0);
  }
  // With its own write end closed, the parent's read returns instead of blocking if the middle
  // process ends without writing.
  close(report[1]);
  int child = 0;
  ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(report[0]);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(middle, &status, 0), middle);

  int child_status = 0;
  // waitpid works on a grandchild here only because the orphan was handed to this process.
  bool reaped = eventually([&] { return waitpid(child, &child_status, WNOHANG) == child; });
  // Ends the sleeper before the assertion leaves the test.
  if (!reaped) ::kill(child, SIGKILL);
  ASSERT_TRUE(reaped);
  EXPECT_TRUE(WIFSIGNALED(child_status));
  // The signal tells a forced end from a sleep that simply ran out.
  EXPECT_EQ(WTERMSIG(child_status), SIGKILL);
}

TEST_F(ProcessControlTest, CurrentExecutableIsThisProgram) {
  std::string exe = pc.current_executable();
  EXPECT_TRUE(fs::path(exe).is_absolute());
  // Holds only while the test program is built under this name.
  EXPECT_EQ(fs::path(exe).filename(), "orvane_tests");
}

}  // namespace
}  // namespace orvane::platform
