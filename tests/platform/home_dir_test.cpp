#include "platform/home_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/error.h"

namespace orvane::platform {
namespace {

// The account's home as the user database holds it.
std::string account_home() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(HomeDir, HomeVariableFirstThenTheUserDatabase) {
  ASSERT_FALSE(account_home().empty()) << "this account has no home in the user database";
  const struct {
    std::optional<std::string> home;  // nullopt: unset
    std::string expected;
  } cases[] = {
      {"/some/where", "/some/where"},
      {"", account_home()},
      {std::nullopt, account_home()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    if (c.home) {
      ::setenv("HOME", c.home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(home_dir(), c.expected);
  }
}

// An account without an entry in the user database and without HOME has no home folder. Only
// root can become such an account, in a child process.
TEST(HomeDir, UndeterminableHomeFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an account without an entry";
  uid_t uid = 61000;
  while (::getpwuid(uid) != nullptr) ++uid;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("HOME");
    if (::setuid(uid) != 0) ::_exit(10);
    try {
      home_dir();
      ::_exit(11);
    } catch (const base::OSError& e) {
      ::_exit(e.code() == ENOENT &&
                      std::strcmp(e.what(), "Could not determine home directory.") == 0
                  ? 0
                  : 12);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setuid failed, 11: no failure, 12: other failure";
}

}  // namespace
}  // namespace orvane::platform
