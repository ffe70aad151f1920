/*
 * Checks the window presets chosen by mode number, the error for other modes, and that a Config
 * compares and hashes by its fields. The last checks run at compile time.
 */
#include "config/loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "support/sample_config.h"

namespace orvane::config {
namespace {

using orvane::testing::sample_config;

TEST(ModePresets, GivesTheWindowsOfEachMode) {
  struct Case {
    std::int64_t mode;
    ModePreset preset;
  };
  const Case cases[] = {
      {1, {"Velmo", "VelmoMessenger.exe", "VelmoMessenger.exe", "Velmo"}},
      {2, {"Velmo", "VelmoMessenger.exe", "notepad.exe", "메모장"}},
      {3, {"TEMBRIX", "", "notepad.exe", "메모장"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_presets(c.mode), c.preset) << "mode " << c.mode;
}

TEST(ModePresets, RefusesOtherModesWithConfigError) {
  for (std::int64_t mode : {0, 4, -1}) {
    try {
      mode_presets(mode);
      FAIL() << "mode " << mode << " accepted";
    } catch (const base::ValueError& e) {  // a ConfigError is a value error
      // The handler catches the base type, which shows that callers may do so; the cast then
      // proves the actual type.
      EXPECT_NE(dynamic_cast<const ConfigError*>(&e), nullptr);
      EXPECT_EQ(std::string(e.what()), "MODE must be 1, 2, or 3, got " + std::to_string(mode));
    }
  }
}

TEST(Config, EqualFieldsMeanEqualRecordsAndHashes) {
  const Config a = sample_config(), b = sample_config(),
               other = sample_config({.send_input_x = 0.25});
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Config>{}(a), std::hash<Config>{}(b));
  EXPECT_NE(a, other);
  // Unequal records may share a hash in general; this pair is expected not to.
  EXPECT_NE(std::hash<Config>{}(a), std::hash<Config>{}(other));
}

// A built configuration cannot change; a changed copy is a new record.
static_assert(!std::is_copy_assignable_v<Config>);
// The doubled parentheses make decltype yield an lvalue reference. Without them the check would
// ask about assigning to a plain double temporary, which is refused even for a changeable field.
static_assert(!std::is_assignable_v<decltype((std::declval<Config&>().send_input_x)), double>);
static_assert(std::is_copy_constructible_v<Config>);

}  // namespace
}  // namespace orvane::config
