// Builds of the records whose fields must all be named: with CASE 0 every record is built
// in full and this compiles; each CASE leaves out one field without a default and must not.
#include "config/loader.h"
#include "core/models.h"

namespace {

using orvane::config::Config;
using orvane::core::Quote;
using orvane::core::TriggerResult;

[[maybe_unused]] Quote full_quote() {
  return {.instrument = "25-10",
          .raw_line = "25-10 93+",
          .raw_token = "93+",
#if CASE != 1
          .yield_value = 3.93,
#endif
#if CASE != 2
          .side = "BUY"
#endif
  };
}

[[maybe_unused]] TriggerResult full_result() {
  return {
#if CASE != 3
      .triggered = true,
#endif
      .reason = "r",
#if CASE != 4
      .pnl = 1.0,
#endif
  };
}

[[maybe_unused]] Config full_config() {
  return {
#if CASE != 5
      .mode = 1,
#endif
      .source_window_title = "",
      .source_process_name = "",
      .poll_interval_ms = 1,
      .process_existing_on_start = false,
      .excel_workbook = "",
      .excel_sheet = "",
      .sanity_band_pct = 0,
      .sanity_abs_floor = 0,
      .send_process_name = "",
      .send_window_title = "",
      .message_template = "",
      .send_input_x = 0,
      .send_input_y = 0,
      .send_foreground_retry_pause_seconds = 0,
      .send_activate_show_pause_seconds = 0,
      .send_after_activate_pause_seconds = 0,
      .send_input_click_pause_seconds = 0,
      .send_paste_pause_seconds = 0,
      .send_send_pause_seconds = 0,
      .stop_flag_path = "",
      .log_level = "",
#if CASE != 6
      .log_path = "",
#endif
      .config_path = "",
#if CASE != 7
      .sent_after = "",
#endif
  };
}

}  // namespace
