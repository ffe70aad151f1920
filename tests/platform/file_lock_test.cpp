// The file lock between threads and between processes: the blocking lock, the lock taken only
// when free, the test that takes nothing, and the holder's note that others read meanwhile.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "support/child_processes.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr char LOCK_ORDER[] = "ORVANE_LOCK_CHILD_PATH";

// A child that holds the lock until its file says "release" after its own note.
TEST(FileLockChild, DISABLED_HoldsTheLock) {
  const auto path = testing::child_order(LOCK_ORDER);
  if (!path) GTEST_SKIP() << "run only as a child";
  const fs::path file = base::path_from_utf8(*path);
  auto lock = FileLock::try_lock(file);
  ASSERT_TRUE(lock);
  lock->write_note("held");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (base::read_file(file) != "held release" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A child that takes and gives back the lock again and again, failing at the first refusal:
// nobody else takes it, while the parent tests it all the time.
TEST(FileLockChild, DISABLED_TakesTheLockAgainAndAgain) {
  const auto path = testing::child_order(LOCK_ORDER);
  if (!path) GTEST_SKIP() << "run only as a child";
  const fs::path file = base::path_from_utf8(*path);
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(FileLock::try_lock(file)) << "refused at " << i;
  base::write_file(file.string() + ".done", "");
}

class FileLockTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  fs::path path_ = dir_.path() / "some.lock";
};

TEST_F(FileLockTest, TryLockAndTheTestSeeAHolderOfThisProcess) {
  EXPECT_FALSE(FileLock::is_held(path_));  // no file yet
  EXPECT_FALSE(fs::exists(path_));
  auto first = FileLock::try_lock(path_);
  ASSERT_TRUE(first);
  EXPECT_TRUE(FileLock::is_held(path_));
  EXPECT_FALSE(FileLock::try_lock(path_));
  first.reset();
  EXPECT_FALSE(FileLock::is_held(path_));
  EXPECT_TRUE(FileLock::try_lock(path_));
}

TEST_F(FileLockTest, TheBlockingLockWaitsForTheHolder) {
  auto held = FileLock::try_lock(path_);
  ASSERT_TRUE(held);
  std::atomic<bool> taken = false;
  std::thread waiter([&] {
    FileLock lock(path_);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(taken);
  held.reset();
  waiter.join();
  EXPECT_TRUE(taken);
}

// The bounded wait: the lock once the holder lets go within the time, else nothing, after the
// time and not long beyond it.
TEST_F(FileLockTest, TheBoundedWaitTakesTheLockReleasedInTimeAndGivesUpAfterIt) {
  auto held = FileLock::try_lock(path_);
  ASSERT_TRUE(held);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(FileLock::try_lock_for(path_, 0.3));
  const auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.reset();
  });
  EXPECT_TRUE(FileLock::try_lock_for(path_, 30.0));
  release.join();
}

// The lock belongs to the file: removed, or replaced by another, it no longer stands at its
// path, and whoever opens the path anew is not excluded. (On Windows the held file can be
// neither removed nor replaced: tests/win32.)
TEST_F(FileLockTest, AHolderSeesItsFileRemovedOrReplaced) {
  auto lock = FileLock::try_lock(path_);
  ASSERT_TRUE(lock);
  base::write_file(path_, "rewritten in place");
  EXPECT_TRUE(lock->still_in_place());
#ifndef _WIN32
  fs::remove(path_);
  EXPECT_FALSE(lock->still_in_place());
  EXPECT_TRUE(FileLock::try_lock(path_));  // a new file, free
  EXPECT_FALSE(lock->still_in_place());    // and not the one held
  fs::remove(path_);
  lock = FileLock::try_lock(path_);
  ASSERT_TRUE(lock);
  base::write_file(dir_.path() / "other", "");
  fs::rename(dir_.path() / "other", path_);
  EXPECT_FALSE(lock->still_in_place());
#endif
}

// The note is the file's whole content, readable by others while the lock is held; the lock
// never covers the content.
TEST_F(FileLockTest, TheHoldersNoteIsReadableWhileTheLockIsHeld) {
  base::write_file(path_, "an older and longer note");
  auto lock = FileLock::try_lock(path_);
  ASSERT_TRUE(lock);
  lock->write_note("4242");
  EXPECT_EQ(base::read_file(path_), "4242");
  base::write_file(path_, "written by another");
  EXPECT_EQ(base::read_file(path_), "written by another");
  EXPECT_TRUE(FileLock::is_held(path_));
}

TEST_F(FileLockTest, AHolderInAnotherProcessIsSeenAndTheLockFreedWhenItEnds) {
  ::setenv(LOCK_ORDER, path_.string().c_str(), 1);
  testing::TestChild child("FileLockChild.DISABLED_HoldsTheLock");
  ASSERT_TRUE(testing::eventually(
      [&] { return fs::exists(path_) && base::read_file(path_) == "held"; }, 60));
  EXPECT_TRUE(FileLock::is_held(path_));
  EXPECT_FALSE(FileLock::try_lock(path_));
  // Tests made while the holder runs never take the lock from under it.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(FileLock::is_held(path_));
  base::write_file(path_, "held release");
  EXPECT_TRUE(child.passed());
  EXPECT_FALSE(FileLock::is_held(path_));
  EXPECT_TRUE(FileLock::try_lock(path_));
}

TEST_F(FileLockTest, TestsNeverMakeATryLockOfAnotherProcessFail) {
  base::write_file(path_, "");
  ::setenv(LOCK_ORDER, path_.string().c_str(), 1);
  testing::TestChild child("FileLockChild.DISABLED_TakesTheLockAgainAndAgain");
  const fs::path done = path_.string() + ".done";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(done) && std::chrono::steady_clock::now() < until) FileLock::is_held(path_);
  EXPECT_TRUE(child.passed());
}

}  // namespace
}  // namespace orvane::platform
