/*
 * Checks how a watcher's pid file is named, written and cleared, and how its stop flag is tested
 * and cleared. Each fixture test works on real files in a fresh temporary folder while the program
 * log is captured, so a quiet no-op can be told from a failure that was logged. Failures are
 * provoked with a path that cannot be resolved, which separates the calls that throw from those
 * that only log.
 */
#include "app/watch/pid_stop_flag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/watch/log_capture.h"
#include "base/error.h"
#include "base/file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace orvane::app::watch {
namespace {

using orvane::testing::LogCapture;
using orvane::testing::TempDir;

const std::string OWN_PID = std::to_string(::getpid());

TEST(PidFilePath, ReplacesTheLastSuffixOrAppendsOne) {
  EXPECT_EQ(pid_file_path("/d/watcher.stop"), fs::path("/d/watcher.pid"));
  EXPECT_EQ(pid_file_path("/d/a.b.stop"), fs::path("/d/a.b.pid"));
  EXPECT_EQ(pid_file_path("/d/watcher"), fs::path("/d/watcher.pid"));
}

class PidStopFlagTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
  // Built from `dir`, so `dir` must stay declared above it: members are initialised in declaration
  // order.
  fs::path pid = dir.path() / "watcher.pid";
  fs::path flag = dir.path() / "watcher.stop";
};

TEST_F(PidStopFlagTest, PidFileHoldsDigitsOnlyInANewFolderAndIsRewritten) {
  const fs::path nested = dir.path() / "new" / "deeper" / "watcher.pid";
  write_pid_file(nested);
  EXPECT_EQ(base::read_file(nested), OWN_PID);
  // Longer than any pid written here, so a rewrite that did not truncate would leave a tail
  // behind.
  base::write_file(nested, "99999999 and more");
  write_pid_file(nested);
  EXPECT_EQ(base::read_file(nested), OWN_PID);
}

TEST_F(PidStopFlagTest, ClearPidFileRemovesOnlyThisProcesssId) {
  struct Case {
    std::string content;
    bool removed;
  };
  // Surrounding whitespace is ignored, but the rest must match as text: for pid 812, "812\r\n" is
  // removed while "0812", the same number, stays.
  const Case cases[] = {
      {OWN_PID, true},
      {OWN_PID + "\r\n", true},
      {"  " + OWN_PID + "\t", true},
      {"0" + OWN_PID, false},
      {"1" + OWN_PID, false},
      {"", false},
      {"\xff\xfe" + OWN_PID, false},  // not ASCII: not a watcher's, left alone
      {"\xec\x95\x88", false},
  };
  for (const Case& c : cases) {
    base::write_file(pid, c.content);
    clear_pid_file(pid);
    EXPECT_EQ(fs::exists(pid), !c.removed) << c.content;
  }
  // The last case leaves its file in place, so it is removed here to reach the missing-file case.
  fs::remove(pid);
  clear_pid_file(pid);  // missing: nothing happens
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PidStopFlagTest, StopRequestedOnlyForARegularFile) {
  EXPECT_FALSE(stop_requested(flag));
  EXPECT_FALSE(stop_requested(dir.path() / "missing" / "watcher.stop"));
  fs::create_directory(flag);
  EXPECT_FALSE(stop_requested(flag));
  clear_stop_flag(flag, true);  // a folder is left alone
  EXPECT_TRUE(fs::is_directory(flag));
  fs::remove(flag);
  base::write_file(flag, "");
  EXPECT_TRUE(stop_requested(flag));
  clear_stop_flag(flag);
  EXPECT_FALSE(fs::exists(flag));
  clear_stop_flag(flag, true);  // missing: nothing, whatever `required` is
  EXPECT_TRUE(log.lines().empty());
}

// A file-system failure of the test itself (here a symlink loop, which fails for every user):
// raised by the stop test and by a required clear, logged by the other clears.
TEST_F(PidStopFlagTest, FileSystemFailuresAreRaisedOnlyWhereRequired) {
  const fs::path loop = dir.path() / "loop";
  fs::create_symlink(loop, loop);
  EXPECT_THROW(stop_requested(loop), base::OSError);
  EXPECT_THROW(clear_stop_flag(loop, true), base::OSError);
  // The order of these two calls fixes which message is lines[0] and which lines[1]; the throwing
  // calls above add no line, hence exactly two.
  clear_stop_flag(loop);
  clear_pid_file(loop);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[0].starts_with("ERROR Failed to clear stop flag " + loop.string() + ": [Errno "))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ERROR Failed to clear pid file " + loop.string() + ": [Errno "))
      << lines[1];
}

}  // namespace
}  // namespace orvane::app::watch
