// A complete run configuration for tests: by default mode 2 (the messenger's chat, sent into
// Notepad) with the developer defaults' values; a test names only what it changes.
#pragma once

#include <string>

#include "config/loader.h"

namespace orvane::testing {

// The values a test changes; everything else is the sample's.
struct SampleConfig {
  double send_input_x = 0.5;
  double send_input_y = 0.9;
  std::int64_t mode = 2;
  std::string source_process_name = "VelmoMessenger.exe";
  std::string send_process_name = "notepad.exe";
  std::string send_window_title = "메모장";
  double send_pause_seconds = 0.05;
};

inline config::Config sample_config(SampleConfig o = {}) {
  return config::Config{
      .mode = o.mode,
      .source_window_title = "Desk Room",
      .source_process_name = std::move(o.source_process_name),
      .poll_interval_ms = 300,
      .process_existing_on_start = false,
      .excel_workbook = "C:\\Desk\\book.xlsx",
      .excel_sheet = "Sheet1",
      .sanity_band_pct = 1000.0,
      .sanity_abs_floor = 100000000.0,
      .send_process_name = std::move(o.send_process_name),
      .send_window_title = std::move(o.send_window_title),
      .message_template = "{instrument} {confirm_token} ㅎㅈ",
      .send_input_x = o.send_input_x,
      .send_input_y = o.send_input_y,
      .send_foreground_retry_pause_seconds = o.send_pause_seconds,
      .send_activate_show_pause_seconds = o.send_pause_seconds,
      .send_after_activate_pause_seconds = o.send_pause_seconds,
      .send_input_click_pause_seconds = o.send_pause_seconds,
      .send_paste_pause_seconds = o.send_pause_seconds,
      .send_send_pause_seconds = o.send_pause_seconds,
      .stop_flag_path = "/data/watcher.stop",
      .log_level = "INFO",
      .log_path = "/data/logs/watcher.log",
      .config_path = "profile",
      .sent_after = "one-shot",
  };
}

}  // namespace orvane::testing
