// A complete run configuration for tests: mode 2 (the messenger's chat, sent into Notepad), the
// developer defaults' values, and the send target, click point and send pauses given.
#pragma once

#include <string>

#include "config/loader.h"

namespace orvane::testing {

inline config::Config sample_config(double send_input_x = 0.5, double send_input_y = 0.9,
                                    std::string send_process_name = "notepad.exe",
                                    std::string send_window_title = "메모장",
                                    double send_pause_seconds = 0.05) {
  return config::Config{
      .mode = 2,
      .source_window_title = "Desk Room",
      .source_process_name = "VelmoMessenger.exe",
      .poll_interval_ms = 300,
      .process_existing_on_start = false,
      .excel_workbook = "C:\\Desk\\book.xlsx",
      .excel_sheet = "Sheet1",
      .sanity_band_pct = 1000.0,
      .sanity_abs_floor = 100000000.0,
      .send_process_name = std::move(send_process_name),
      .send_window_title = std::move(send_window_title),
      .message_template = "{instrument} {confirm_token} ㅎㅈ",
      .send_input_x = send_input_x,
      .send_input_y = send_input_y,
      .send_foreground_retry_pause_seconds = send_pause_seconds,
      .send_activate_show_pause_seconds = send_pause_seconds,
      .send_after_activate_pause_seconds = send_pause_seconds,
      .send_input_click_pause_seconds = send_pause_seconds,
      .send_paste_pause_seconds = send_pause_seconds,
      .send_send_pause_seconds = send_pause_seconds,
      .stop_flag_path = "/data/watcher.stop",
      .log_level = "INFO",
      .log_path = "/data/logs/watcher.log",
      .config_path = "profile",
      .sent_after = "one-shot",
  };
}

}  // namespace orvane::testing
