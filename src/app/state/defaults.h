// The engine's built-in tuning values. Not read from any file, profile or environment.
//
// Build another set by name for tests: DeveloperDefaults{.poll_interval_ms = 100}. The two
// paths are derived at each read (they follow the current deploy mode and LOCALAPPDATA, and
// reading them creates the data folder, and for log_path the logs folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane::app::state {

struct DeveloperDefaults {
  const std::int64_t poll_interval_ms = 300;
  const bool process_existing_on_start = false;
  const double sanity_band_pct = 1000.0;
  const double sanity_abs_floor = 100000000.0;
  const double send_foreground_retry_pause_seconds = 0.05;
  const double send_activate_show_pause_seconds = 0.05;
  const double send_after_activate_pause_seconds = 0.05;
  const double send_input_click_pause_seconds = 0.05;
  const double send_paste_pause_seconds = 0.05;
  const double send_send_pause_seconds = 0.05;
  const double stop_soft_wait_seconds = 8.0;
  const double heartbeat_stale_seconds = 5.0;
  const double policy_poll_seconds = 60.0;
  const double perf_pad_seconds = 0.5;
  const std::string log_level = "INFO";
  const std::string sent_after_default = "one-shot";

  // The data folder joined with watcher.stop (the file itself is never created here).
  std::filesystem::path stop_flag() const;
  // The logs folder joined with watcher.log (the file itself is never created here).
  std::filesystem::path log_path() const;
};

// The one set the program uses. Building it touches no path.
inline const DeveloperDefaults DEFAULTS{};

}  // namespace orvane::app::state
