// A private temporary base folder for tests of the data folder: LOCALAPPDATA and HOME point
// into it and VELMO_DEPLOY_MODE is unset, so nothing touches the real home folder. Each test
// runs in its own process, so changing the environment here is safe.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace orvane::testing {

class TempDataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir("orvane-test-");
    ASSERT_FALSE(root.empty());
    setenv("LOCALAPPDATA", root.c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    unsetenv("VELMO_DEPLOY_MODE");
  }
  void TearDown() override { remove_temp_dir(root); }

  // The data folder of the dev deploy mode (the test build's mode without the variable).
  std::filesystem::path dev_dir() const { return root / "Orvane-dev"; }

  std::filesystem::path root;
};

}  // namespace orvane::testing
