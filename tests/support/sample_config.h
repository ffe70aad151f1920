// A complete run configuration for tests, every field named.
#pragma once

#include <string>

#include "config/loader.h"

namespace orvane::testing {

inline config::Config sample_config(double send_input_x = 0.5, std::int64_t mode = 2,
                                    std::string source_process_name = "VelmoMessenger.exe") {
  return config::Config{
      .mode = mode,
      .source_window_title = "Desk Room",
      .source_process_name = std::move(source_process_name),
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

}  // namespace orvane::testing
