/*
 * Picks the window and process names that belong to a mode number, and hashes a whole Config so
 * that it can be a key in unordered containers. The hash must agree with Config's field-by-field
 * equality: equal records have to give equal hashes.
 */
#include "config/loader.h"

#include "base/format.h"
#include "core/hash.h"

namespace orvane::config {

ModePreset mode_presets(std::int64_t mode) {
  const std::string velmo_title(VELMO_TITLE), velmo_process(VELMO_PROCESS),
      notepad_process(NOTEPAD_PROCESS), notepad_title(NOTEPAD_TITLE);
  switch (mode) {
    case 1:
      // The order follows ModePreset and is not symmetric: title then process for the source, but
      // process then title for the send side.
      return {velmo_title, velmo_process, velmo_process, velmo_title};
    case 2:
      return {velmo_title, velmo_process, notepad_process, notepad_title};
    case 3:
      return {std::string(TEMBRIX_TITLE), "", notepad_process, notepad_title};
    default:
      throw ConfigError("MODE must be 1, 2, or 3, got " + base::format_int(mode));
  }
}

}  // namespace orvane::config

std::size_t std::hash<orvane::config::Config>::operator()(
    const orvane::config::Config& c) const noexcept {
  using orvane::core::hash_values;
  // Paths hash through their lexical form, consistent with path equality.
  const std::size_t paths = hash_values(std::filesystem::hash_value(c.stop_flag_path),
                                        std::filesystem::hash_value(c.log_path),
                                        std::filesystem::hash_value(c.config_path));
  // The three paths enter as one combined value. Mixing depends on order, so swapping two fields
  // changes the hashes; a field may be hashed here only if operator== compares it too.
  return hash_values(c.mode, c.source_window_title, c.source_process_name, c.poll_interval_ms,
                     c.process_existing_on_start, c.excel_workbook, c.excel_sheet,
                     c.sanity_band_pct, c.sanity_abs_floor, c.send_process_name,
                     c.send_window_title, c.message_template, c.send_input_x, c.send_input_y,
                     c.send_foreground_retry_pause_seconds, c.send_activate_show_pause_seconds,
                     c.send_after_activate_pause_seconds, c.send_input_click_pause_seconds,
                     c.send_paste_pause_seconds, c.send_send_pause_seconds, paths, c.log_level,
                     c.sent_after);
}
