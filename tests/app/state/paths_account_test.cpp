// The data folder's base taken from the account's entry in the user database.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "app/state/paths.h"
#include "app/state/temp_data_dir.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

using PathsTest = orvane::testing::TempDataDir;

// Without LOCALAPPDATA and HOME the base comes from the account's home. Only the base is asked
// for here: the data folder would be created in the real home.
TEST_F(PathsTest, WithoutLocalAppDataOrHomeTheAccountsHomeIsTheBase) {
  unsetenv("LOCALAPPDATA");
  unsetenv("HOME");
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_TRUE(account && account->pw_dir && *account->pw_dir);
  EXPECT_EQ(local_app_data(), fs::path(account->pw_dir) / "AppData" / "Local");
}

}  // namespace
}  // namespace orvane::app::state
