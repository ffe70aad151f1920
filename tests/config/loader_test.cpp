#include "config/loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace orvane::config {
namespace {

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
      EXPECT_NE(dynamic_cast<const ConfigError*>(&e), nullptr);
      EXPECT_EQ(std::string(e.what()), "MODE must be 1, 2, or 3, got " + std::to_string(mode));
    }
  }
}

Config sample_config(double send_input_x = 0.5) {
  return Config{
      .mode = 2,
      .source_window_title = "Desk Room",
      .source_process_name = "VelmoMessenger.exe",
      .poll_interval_ms = 300,
      .process_existing_on_start = false,
      .excel_workbook = "C:\\Desk\\book.xlsx",
      .excel_sheet = "Sheet1",
      .sanity_band_pct = 1000.0,
      .sanity_abs_floor = 100000000.0,
      .send_process_name = "notepad.exe",
      .send_window_title = "메모장",
      .message_template = "{instrument} {confirm_token} ㅎㅈ",
      .send_input_x = send_input_x,
      .send_input_y = 0.9,
      .send_foreground_retry_pause_seconds = 0.05,
      .send_activate_show_pause_seconds = 0.05,
      .send_after_activate_pause_seconds = 0.05,
      .send_input_click_pause_seconds = 0.05,
      .send_paste_pause_seconds = 0.05,
      .send_send_pause_seconds = 0.05,
      .stop_flag_path = "/data/watcher.stop",
      .log_level = "INFO",
      .log_path = "/data/logs/watcher.log",
      .config_path = "profile",
      .sent_after = "one-shot",
  };
}

TEST(Config, EqualFieldsMeanEqualRecordsAndHashes) {
  const Config a = sample_config(), b = sample_config(), other = sample_config(0.25);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Config>{}(a), std::hash<Config>{}(b));
  EXPECT_NE(a, other);
  EXPECT_NE(std::hash<Config>{}(a), std::hash<Config>{}(other));
}

// A built configuration cannot change; a changed copy is a new record.
static_assert(!std::is_copy_assignable_v<Config>);
static_assert(!std::is_assignable_v<decltype((std::declval<Config&>().send_input_x)), double>);
static_assert(std::is_copy_constructible_v<Config>);

}  // namespace
}  // namespace orvane::config
