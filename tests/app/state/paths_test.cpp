/*
 * Checks where state files live and when their folders appear. The base is LOCALAPPDATA, or
 * AppData/Local under the home folder when that is unset or empty; the deploy mode then selects
 * Orvane for pilot or Orvane-dev for dev. Paths are worked out anew at each call, so the tests
 * change the environment or delete folders between calls and expect the next call to follow.
 * Asking for a file's path creates its folder but not the file.
 */
#include "app/state/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

#include "app/state/defaults.h"
#include "app/state/temp_data_dir.h"
#include "base/error.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

using PathsTest = orvane::testing::TempDataDir;

struct BaseCase {
  std::optional<std::string> local_app_data;  // relative to the temp root; nullopt: unset
  std::optional<std::string> deploy_mode;
  std::string expected;  // relative to the temp root
};

TEST_F(PathsTest, DataFolderFollowsLocalAppDataAndDeployMode) {
  const BaseCase cases[] = {
      {std::nullopt, "pilot", "home/AppData/Local/Orvane"},
      {"", "pilot", "home/AppData/Local/Orvane"},
      {std::nullopt, std::nullopt, "home/AppData/Local/Orvane-dev"},
      {"F", "pilot", "F/Orvane"},
      {"F", "dev", "F/Orvane-dev"},
      {"F", std::nullopt, "F/Orvane-dev"},
      // Used unchanged: blanks stay part of the folder name.
      {" F ", "pilot", " F /Orvane"},
      // Missing intermediate folders are created.
      {"a/b/c", "pilot", "a/b/c/Orvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.local_app_data) {
      // The empty value is passed on as it is. Joined to the root it would become the root's own
      // path, and the fallback to the home folder would go untested.
      const std::string value =
          c.local_app_data->empty() ? "" : (root / *c.local_app_data).string();
      setenv("LOCALAPPDATA", value.c_str(), 1);
    } else {
      // Variables outlive a row, so a nullopt row has to clear what an earlier row may have set.
      unsetenv("LOCALAPPDATA");
    }
    if (c.deploy_mode) {
      setenv("VELMO_DEPLOY_MODE", c.deploy_mode->c_str(), 1);
    } else {
      unsetenv("VELMO_DEPLOY_MODE");
    }
    const fs::path dir = data_dir();
    EXPECT_EQ(dir, root / c.expected);
    EXPECT_TRUE(fs::is_directory(dir));
  }
}

TEST_F(PathsTest, FileNamesAndLayout) {
  const fs::path d = dev_dir();
  EXPECT_EQ(profile_path(), d / "profile.json");
  EXPECT_EQ(profile_draft_path(), d / "profile.draft.json");
  EXPECT_EQ(machine_path(), d / "machine.json");
  EXPECT_EQ(runtime_status_path(), d / "runtime_status.json");
  EXPECT_EQ(audit_path(), d / "audit.jsonl");
  EXPECT_EQ(device_path(), d / "device.json");
  EXPECT_EQ(local_token_path(), d / "web_token.txt");
  EXPECT_EQ(audit_cursor_path(), d / "audit_cursor.txt");
  EXPECT_EQ(audit_upload_status_path(), d / "audit_upload_status.json");
  EXPECT_EQ(stop_flag_path(), d / "watcher.stop");
  EXPECT_EQ(logs_dir(), d / "logs");
}

TEST_F(PathsTest, FilePathCreatesTheFolderButNoFile) {
  const fs::path p = profile_path();
  EXPECT_TRUE(fs::is_directory(dev_dir()));
  EXPECT_FALSE(fs::exists(p));
  // Asking for the profile path creates the data folder alone; the logs folder appears only once
  // logs_dir is called.
  EXPECT_FALSE(fs::exists(dev_dir() / "logs"));

  EXPECT_TRUE(fs::is_directory(logs_dir()));
  EXPECT_TRUE(fs::is_empty(dev_dir() / "logs"));
}

TEST_F(PathsTest, DeletedFolderIsCreatedAgainAndEnvironmentIsReadAgain) {
  // This call is made only to create the folder. Deleting it afterwards shows that a path function
  // checks the disk again and does not remember an earlier creation.
  data_dir();
  fs::remove_all(dev_dir());
  EXPECT_EQ(machine_path(), dev_dir() / "machine.json");
  EXPECT_TRUE(fs::is_directory(dev_dir()));

  setenv("LOCALAPPDATA", (root / "other").c_str(), 1);
  EXPECT_EQ(data_dir(), root / "other" / "Orvane-dev");
  setenv("VELMO_DEPLOY_MODE", "pilot", 1);
  EXPECT_EQ(data_dir(), root / "other" / "Orvane");
}

TEST_F(PathsTest, FileInTheWayFailsWithAlreadyExists) {
  // A plain file now has the data folder's name, so each function below fails while creating that
  // folder, before it can return a path.
  std::ofstream(root / "Orvane-dev") << "not a folder";
  for (auto op : {&data_dir, &profile_path, &stop_flag_path, &logs_dir}) {
    try {
      op();
      ADD_FAILURE() << "expected an OSError";
    } catch (const base::OSError& e) {
      EXPECT_EQ(e.code(), EEXIST) << e.what();
    }
  }
}

TEST_F(PathsTest, DefaultsDerivePathsAtEachRead) {
  // Reading this path creates the logs folder, but the log file itself does not appear.
  const fs::path log = DEFAULTS.log_path();
  EXPECT_EQ(log, dev_dir() / "logs" / "watcher.log");
  EXPECT_TRUE(fs::is_directory(dev_dir() / "logs"));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(DEFAULTS.stop_flag(), dev_dir() / "watcher.stop");
  EXPECT_FALSE(fs::exists(DEFAULTS.stop_flag()));

  // The same DEFAULTS object now answers with the pilot folder, so it cannot be holding paths
  // computed earlier.
  setenv("VELMO_DEPLOY_MODE", "pilot", 1);
  EXPECT_EQ(DEFAULTS.stop_flag(), root / "Orvane" / "watcher.stop");
  EXPECT_EQ(DEFAULTS.log_path(), root / "Orvane" / "logs" / "watcher.log");
}

TEST(DeveloperDefaults, NamedFieldKeepsTheOtherDefaults) {
  // A designated initializer sets one field and leaves the others to their member defaults, so
  // adding a default value does not disturb callers that name a single field.
  const DeveloperDefaults d{.poll_interval_ms = 100};
  EXPECT_EQ(d.poll_interval_ms, 100);
  EXPECT_EQ(d.sanity_abs_floor, DEFAULTS.sanity_abs_floor);
  EXPECT_EQ(d.sent_after_default, "one-shot");
  EXPECT_EQ(d.log_level, "INFO");
}

}  // namespace
}  // namespace orvane::app::state
