// A private home for one test: a fresh temporary folder as HOME and LOCALAPPDATA, with the
// variables that choose keys, deploy mode and the program folder cleared.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/program_dir.h"
#include "support/temp_dir.h"

namespace orvane::testing {

class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("orvane-id-");
    ASSERT_FALSE(root_.empty());
    home_ = root_ / "home";
    local_ = root_ / "local";
    program_ = root_ / "program";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(program_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("LOCALAPPDATA", local_.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "VELMO_DEPLOY_MODE", "VELMO_ADMIN_URL",
                             "VELMO_SIGNING_PUBLIC_KEY", "VELMO_SIGNING_PRIVATE_KEY"})
      ::unsetenv(name);
    platform::set_program_dir_for_testing(program_);
  }

  void TearDown() override {
    platform::set_program_dir_for_testing({});
    remove_temp_dir(root_);
  }

  static void set_env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
  }
  static void use_pilot_mode() { ::setenv("VELMO_DEPLOY_MODE", "pilot", 1); }

  std::filesystem::path root_, home_, local_, program_;
};

}  // namespace orvane::testing
