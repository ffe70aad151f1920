// The run configuration of a watch, its error type, and the window and process presets of the
// three modes.
//
// There is no configuration file: the profile adapter builds every Config from the trader
// profile, the machine calibration and the developer defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::config {

// A refused run setting (an unknown mode). A kind of value error.
class ConfigError : public base::ValueError {
 public:
  using base::ValueError::ValueError;
};

inline constexpr std::string_view VELMO_PROCESS = "VelmoMessenger.exe";
inline constexpr std::string_view VELMO_TITLE = "Velmo";
inline constexpr std::string_view TEMBRIX_TITLE = "TEMBRIX";
inline constexpr std::string_view NOTEPAD_PROCESS = "notepad.exe";
inline constexpr std::string_view NOTEPAD_TITLE = "메모장";

// Where a mode reads the chat and where it sends the confirmation.
struct ModePreset {
  std::string source_window_title;
  std::string source_process_name;  // empty in mode 3: no process filter
  std::string send_process_name;
  std::string send_window_title;

  friend bool operator==(const ModePreset&, const ModePreset&) = default;
};

// Mode 1: messenger to messenger; 2: messenger to Notepad; 3: the TEMBRIX window to Notepad.
// ConfigError "MODE must be 1, 2, or 3, got <mode>" for any other mode.
ModePreset mode_presets(std::int64_t mode);

// The immutable run configuration. Build it with every field named (designated initialisers);
// there are no defaults, and leaving a field out does not compile (the build makes
// -Wmissing-field-initializers an error).
// The fields are const: a changed configuration is a new record. Equality and hashing go
// field by field.
struct Config {
  const std::int64_t mode;  // 1, 2 or 3
  const std::string source_window_title;
  const std::string source_process_name;  // empty in mode 3
  const std::int64_t poll_interval_ms;
  const bool process_existing_on_start;  // whether lines visible at the start count as new
  const std::string excel_workbook;      // full path of the workbook
  const std::string excel_sheet;
  const double sanity_band_pct;   // band width in percent of the threshold's magnitude
  const double sanity_abs_floor;  // smallest allowed deviation of the band
  const std::string send_process_name;
  const std::string send_window_title;
  const std::string message_template;
  const double send_input_x;  // click point as fractions of the send window's size
  const double send_input_y;
  // Pauses (seconds) of the message sender at the step each name names.
  const double send_foreground_retry_pause_seconds;
  const double send_activate_show_pause_seconds;
  const double send_after_activate_pause_seconds;
  const double send_input_click_pause_seconds;
  const double send_paste_pause_seconds;
  const double send_send_pause_seconds;
  const std::filesystem::path stop_flag_path;
  const std::string log_level;  // "INFO", ...
  const std::filesystem::path log_path;
  const std::filesystem::path config_path;
  const std::string sent_after;  // "one-shot" or "loop"

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace orvane::config

template <>
struct std::hash<orvane::config::Config> {
  std::size_t operator()(const orvane::config::Config& c) const noexcept;
};
