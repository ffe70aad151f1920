// One watcher per data folder, as a run claims its folder and keeps the claim, and as the console
// reads who holds it: the lock's note, the claim's three outcomes, and the lock file removed or
// replaced under a running watcher.
#include "app/watch/watcher_claim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "app/state/paths.h"
#include "app/state/temp_data_dir.h"
#include "app/watch/watcher_lock.h"
#include "base/file.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/process_id.h"

namespace fs = std::filesystem;

namespace orvane::app::watch {
namespace {

class WatcherClaimTest : public orvane::testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    fs::create_directories(dev_dir());
  }
  void TearDown() override {
    platform::clear_file_faults();
    TempDataDir::TearDown();
  }
  fs::path lock_path() const { return dev_dir() / "watcher.lock"; }
  // Another holder of the watcher lock, whose note is `note`.
  std::unique_ptr<platform::FileLock> hold(const std::string& note) {
    auto lock = platform::FileLock::try_lock(lock_path());
    EXPECT_TRUE(lock);
    if (lock) lock->write_note(note);
    return lock;
  }
  static std::string own_pid() { return std::to_string(platform::current_process_id()); }
};

// The holder's note is its process id; any note that is no id that fits reads as unknown (0),
// never as a failure, and never as somebody's id.
TEST_F(WatcherClaimTest, ANoteThatIsNoFittingProcessIdReadsAsUnknown) {
  struct Case {
    const char* note;
    int holder;
  };
  const Case cases[] = {{"4242", 4242},     {" 42\r\n", 42},   {"", 0},
                        {"abc", 0},         {"-5", 0},         {"4 2", 0},
                        {"99999999999", 0}, {"2147483648", 0}, {"0x10", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto lock = hold(c.note);
    EXPECT_EQ(watcher_lock_holder(), c.holder);
    EXPECT_EQ(running_watcher(0.05), c.holder);
    EXPECT_FALSE(holds_watcher_lock(-5));
    lock.reset();
    EXPECT_FALSE(watcher_lock_holder());
    EXPECT_FALSE(running_watcher(0.05));
  }
}

TEST_F(WatcherClaimTest, AClaimTakesTheLockOrSaysWhoHoldsIt) {
  DataFolderClaim claim = claim_data_folder();
  ASSERT_EQ(claim.outcome, DataFolderClaim::Outcome::claimed);
  ASSERT_TRUE(claim.lock);
  EXPECT_EQ(base::read_file(lock_path()), own_pid());
  EXPECT_EQ(running_watcher(), platform::current_process_id());
  claim.lock->write_note("4242");  // as another watcher would have

  DataFolderClaim second = claim_data_folder();
  EXPECT_EQ(second.outcome, DataFolderClaim::Outcome::held);
  EXPECT_FALSE(second.lock);
  EXPECT_EQ(second.holder, 4242);
  EXPECT_EQ(second.refusal, "Another watcher is running pid=4242");
  claim.lock->write_note("");  // not yet readable
  EXPECT_EQ(claim_data_folder().refusal, "Another watcher is running");
  EXPECT_EQ(base::read_file(lock_path()), "");  // a refused claim writes nothing
}

// A data folder that refuses a watcher: the claim says why, takes nothing and leaves the lock
// free, and the console, asking afterwards, finds the same reason.
TEST_F(WatcherClaimTest, AFolderThatRefusesNewFilesOrALockFileThatCannotBeOpenedIsNoClaim) {
  const std::string prefix = "cannot write the data folder " + dev_dir().string() + ": ";
  EXPECT_EQ(data_folder_refusal(), std::nullopt);

  // The lock file is there and writable, but the folder takes no new file (a read-only folder,
  // whoever runs the watcher: root is refused the same way here).
  base::write_file(lock_path(), "");
  platform::add_file_fault({.folder = dev_dir(), .code = EACCES, .times = 0});
  DataFolderClaim claim = claim_data_folder();
  EXPECT_EQ(claim.outcome, DataFolderClaim::Outcome::cannot_write);
  EXPECT_FALSE(claim.lock);
  EXPECT_EQ(claim.refusal, prefix + std::generic_category().message(EACCES));
  EXPECT_FALSE(platform::FileLock::is_held(lock_path()));
  EXPECT_EQ(data_folder_refusal(), claim.refusal);
  platform::clear_file_faults();

  // The lock file cannot be opened: a folder stands in its place.
  fs::remove(lock_path());
  fs::create_directory(lock_path());
  claim = claim_data_folder();
  EXPECT_EQ(claim.outcome, DataFolderClaim::Outcome::cannot_write);
  EXPECT_TRUE(claim.refusal.starts_with(prefix)) << claim.refusal;
  EXPECT_GT(claim.refusal.size(), prefix.size());
  EXPECT_EQ(data_folder_refusal(), claim.refusal);
}

// A run clears only the stop flag that was there before its claim: the claim sets it aside, and
// a stop that writes its flag after the claim (it may have found this run holding the lock) keeps
// it, so the run ends on it. A claim that is refused puts the flag back: it is another run's.
TEST_F(WatcherClaimTest, AClaimClearsOnlyTheStopFlagWrittenBeforeIt) {
  const fs::path flag = dev_dir() / "watcher.stop";
  base::write_file(flag, "stop\n");  // left over from an earlier stop
  DataFolderClaim claim = claim_data_folder();
  ASSERT_EQ(claim.outcome, DataFolderClaim::Outcome::claimed);
  EXPECT_FALSE(fs::exists(flag));
  base::write_file(flag, "stop\n");  // a stop that found this run holding the lock
  ASSERT_TRUE(claim.earlier_stop_flag.set_aside);
  const fs::path aside = *claim.earlier_stop_flag.set_aside;
  claim.earlier_stop_flag.clear();
  EXPECT_TRUE(fs::exists(flag));
  EXPECT_FALSE(fs::exists(aside));
  claim.earlier_stop_flag.put_back();  // cleared: nothing to put back
  EXPECT_FALSE(fs::exists(aside));

  // A second run, refused while the first holds the lock, leaves the first one's flag in place.
  const DataFolderClaim second = claim_data_folder();
  EXPECT_EQ(second.outcome, DataFolderClaim::Outcome::held);
  EXPECT_EQ(base::read_file(flag), "stop\n");
  claim.lock.reset();

  // A run that ends before it clears the flag (its profile does not load) leaves it for the
  // next start, as it found it.
  claim = claim_data_folder();
  ASSERT_TRUE(claim.lock);
  EXPECT_FALSE(fs::exists(flag));
  claim.earlier_stop_flag.put_back();
  EXPECT_EQ(base::read_file(flag), "stop\n");
  claim.lock.reset();

  // A folder where the flag goes is no flag: left alone. A flag that cannot be set aside fails
  // the start, at the run's clear().
  fs::remove(flag);
  fs::create_directory(flag);
  claim = claim_data_folder();
  ASSERT_TRUE(claim.lock);
  EXPECT_NO_THROW(claim.earlier_stop_flag.clear());
  EXPECT_TRUE(fs::is_directory(flag));
  claim.lock.reset();
  fs::remove(flag);
#ifndef _WIN32
  fs::create_symlink(flag, flag);  // a link loop: the test of the flag itself fails
  claim = claim_data_folder();
  ASSERT_TRUE(claim.lock);
  EXPECT_THROW(claim.earlier_stop_flag.clear(), base::OSError);
#endif
}

// At each heartbeat the run makes sure its lock file is the one it locked; removed or replaced
// (where the system lets that happen to a held file), it is locked again, so that a second
// watcher is still refused.
TEST_F(WatcherClaimTest, ALockFileRemovedOrReplacedIsLockedAgain) {
  DataFolderClaim claim = claim_data_folder();
  ASSERT_TRUE(claim.lock);
  EXPECT_FALSE(keep_claim(claim.lock));
#ifndef _WIN32
  fs::remove(lock_path());
  EXPECT_TRUE(keep_claim(claim.lock));
  EXPECT_EQ(base::read_file(lock_path()), own_pid());
  EXPECT_EQ(claim_data_folder().outcome, DataFolderClaim::Outcome::held);
  EXPECT_FALSE(keep_claim(claim.lock));

  base::write_file(dev_dir() / "other", "not a lock");
  fs::rename(dev_dir() / "other", lock_path());
  EXPECT_TRUE(keep_claim(claim.lock));
  EXPECT_EQ(base::read_file(lock_path()), own_pid());
  EXPECT_EQ(claim_data_folder().outcome, DataFolderClaim::Outcome::held);
#endif
}

#ifndef _WIN32
// Another watcher took the folder before the run's next heartbeat: the run's claim is lost, and
// it says so, naming the holder; a lock file that cannot be made again ends it too.
TEST_F(WatcherClaimTest, AClaimTakenByAnotherWatcherMeanwhileIsLost) {
  DataFolderClaim claim = claim_data_folder();
  ASSERT_TRUE(claim.lock);
  const std::string removed =
      "The watcher lock file " + lock_path().string() + " was removed while this watcher ran";
  std::unique_ptr<platform::FileLock> other;
  // Removed, or renamed away (the run's file lives on under another name): either way the file
  // at the path is no longer the run's.
  for (bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed" : "removed");
    other.reset();
    if (renamed) {
      fs::rename(lock_path(), dev_dir() / "watcher.lock.old");
    } else {
      fs::remove(lock_path());
    }
    other = hold("4242");
    try {
      keep_claim(claim.lock);
      FAIL() << "kept";
    } catch (const WatcherClaimError& e) {
      EXPECT_EQ(e.what(), removed + ", and another watcher took the data folder (pid=4242)");
      EXPECT_EQ(e.holder(), 4242);
    }
    EXPECT_EQ(base::read_file(lock_path()), "4242");
    if (renamed) EXPECT_EQ(base::read_file(dev_dir() / "watcher.lock.old"), own_pid());
    // The run's claim is taken back on the file now at the path; hold the run's own file again.
    other.reset();
    fs::remove(lock_path());
    claim = claim_data_folder();
    ASSERT_TRUE(claim.lock);
  }

  other.reset();
  fs::remove(lock_path());
  fs::create_directory(lock_path());
  try {
    keep_claim(claim.lock);
    FAIL() << "kept";
  } catch (const WatcherClaimError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(removed + " and cannot be taken again: "))
        << e.what();
    EXPECT_EQ(e.holder(), 0);
  }
}
#endif

}  // namespace
}  // namespace orvane::app::watch
