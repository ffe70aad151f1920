/*
 * Exercises the choice between pilot and dev in two ways. A table passes the build constant, the
 * packaging flag and the environment value to decide_deploy_mode as arguments. The later tests go
 * through get_deploy_mode, is_pilot and is_dev, which follow the process environment, so what they
 * expect also depends on how the test binary itself was built.
 */
#include "app/state/deploy_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace orvane::app::state {
namespace {

struct ModeCase {
  const char* build;
  bool frozen;
  std::optional<std::string> env;  // nullopt: unset
  const char* expected;
};

TEST(DeployMode, DecidesFromBuildConstantPackagingAndEnvironment) {
  const ModeCase cases[] = {
      // The build constant forces pilot whatever the environment says.
      {"pilot", false, "dev", "pilot"},
      {"pilot", false, std::nullopt, "pilot"},
      {"  Pilot ", false, "dev", "pilot"},
      // Any other build constant forces nothing.
      {"dev", false, std::nullopt, "dev"},
      {"dev", false, "pilot", "pilot"},
      // The packaged executable is always pilot.
      {"", true, std::nullopt, "pilot"},
      {"dev", true, "dev", "pilot"},
      // Otherwise the environment decides; only "pilot" gives pilot.
      {"", false, std::nullopt, "dev"},
      {"", false, "", "dev"},
      {"", false, "   ", "dev"},
      {"", false, " PILOT\t", "pilot"},
      {"", false, "dev", "dev"},
      {"", false, "production", "dev"},
      {"", false, "pilots", "dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("build='") + c.build + "' frozen=" + std::to_string(c.frozen) +
                 " env=" + (c.env ? "'" + *c.env + "'" : "unset"));
    // An unset variable goes in as a null pointer and an empty one as "", so they remain separate
    // inputs although both give dev.
    EXPECT_EQ(decide_deploy_mode(c.build, c.frozen, c.env ? c.env->c_str() : nullptr), c.expected);
  }
}

TEST(DeployMode, ReadsTheEnvironmentAgainAtEveryCall) {
  // With no environment value, only the build constant or packaging can give pilot. A binary built
  // that way stays pilot below whatever the variable says.
  const bool forced = decide_deploy_mode(DEPLOY_MODE_BUILD, is_frozen_binary(), nullptr) == "pilot";
  unsetenv("VELMO_DEPLOY_MODE");
  EXPECT_EQ(get_deploy_mode(), forced ? "pilot" : "dev");
  setenv("VELMO_DEPLOY_MODE", " Pilot ", 1);
  EXPECT_EQ(get_deploy_mode(), "pilot");
  EXPECT_TRUE(is_pilot());
  EXPECT_FALSE(is_dev());
  setenv("VELMO_DEPLOY_MODE", "dev", 1);
  EXPECT_EQ(get_deploy_mode(), forced ? "pilot" : "dev");
  EXPECT_NE(is_pilot(), is_dev());
}

TEST(DeployMode, LinuxBuildIsNotThePackagedExecutable) {
  EXPECT_FALSE(is_frozen_binary());
}

}  // namespace
}  // namespace orvane::app::state
