/*
 * Turns a trader profile, the machine calibration and the developer defaults into the records a
 * watch runs on, a Config and an InstrumentSlot. The functions share no state: they read their
 * arguments and return new values. config_from_profile takes window titles and process names
 * through preset_of, while slot_from_profile gets its side from the side map. sample_message fills
 * the template with a made-up quote, so a bad template shows before a run, and with_send_ratios
 * changes the click point of a finished Config.
 */
#include "app/watch/adapter.h"

#include "app/state/field_values.h"
#include "app/state/side_map.h"
#include "base/read.h"
#include "base/text.h"
#include "core/models.h"
#include "core/trigger.h"

namespace orvane::app::watch {
namespace {

// The instrument of a made-up quote when the profile names none.
constexpr std::string_view SAMPLE_INSTRUMENT = "25-10";

// The template passes through untouched, but it must be a text.
std::string template_text(const base::Json& value) {
  if (!value.is_string()) {
    throw base::TypeError("message_template must be a text, got " + state::text_form(value));
  }
  return value.get<std::string>();
}

// The profile's sent_after, or the defaults' when it is absent or empty; then
// trimmed and lower-cased. A value of blanks only is not replaced: it gives the
// empty text.
std::string sent_after_of(const base::Json& value, const state::DeveloperDefaults& defaults) {
  // The is_string test must come before get_ref, which needs a JSON string. Null and "" take the
  // default, "  " becomes "" and " Abc " becomes "abc"; other JSON types go on to strip_value,
  // which refuses them.
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
    return base::to_lower(base::strip(defaults.sent_after_default));
  }
  return base::to_lower(state::strip_value(value));
}

}  // namespace

config::ModePreset preset_of(const state::TraderProfile& profile) {
  const std::int64_t mode = base::read_int(profile.mode);
  config::ModePreset preset = config::mode_presets(mode);
  // With the title " Room ", mode 1 gives "Room" as both source and send target, and mode 2 gives
  // it as source only, keeping the preset's send title. Any other mode that has a preset keeps
  // both preset titles, and the profile's title is not even read, so a bad one goes unnoticed
  // there.
  if (mode == 1 || mode == 2) {
    preset.source_window_title = state::strip_value(profile.velmo_chat_title);
    if (mode == 1) preset.send_window_title = preset.source_window_title;
  }
  return preset;
}

std::string sample_message(const state::TraderProfile& profile) {
  const std::optional<std::string> instrument = state::text_or_empty(profile.instrument);
  const std::string code = instrument ? base::strip(*instrument) : std::string();
  const core::Quote quote{.instrument = code.empty() ? std::string(SAMPLE_INSTRUMENT) : code,
                          .raw_line = "test",
                          .raw_token = "00+",
                          .yield_value = 0.0,
                          .side = "BUY"};
  // The template is read and filled inside the try, so either failure, if a base::Error, becomes a
  // ProfileError that carries the original exception. The instrument is read before it, so its
  // failure keeps its own type.
  try {
    return core::format_message(template_text(profile.message_template), quote, 0.0);
  } catch (const base::Error& e) {
    throw state::ProfileError(std::string("Message_template cannot be filled: ") + e.what(),
                              std::current_exception());
  }
}

config::Config config_from_profile(const state::TraderProfile& profile,
                                   const state::MachineCalibration& machine,
                                   const state::DeveloperDefaults& defaults,
                                   const std::optional<std::filesystem::path>& config_path) {
  const std::int64_t mode = base::read_int(profile.mode);
  // preset_of reads the mode from the same profile, so the preset and the mode stored below agree.
  // It also reads the chat title, which therefore fails ahead of the workbook.
  const config::ModePreset preset = preset_of(profile);
  // Every value is read before the record is built, in field order, so the
  // first failure is the one reported.
  std::string workbook = state::strip_value(profile.excel_workbook);
  std::string sheet = state::strip_value(profile.excel_sheet);
  std::string message_template = template_text(profile.message_template);
  const double x = base::read_number(machine.send_input_x);
  const double y = base::read_number(machine.send_input_y);
  // The two path calls can create folders on disk. Coming after the profile texts and click point,
  // they are not reached when one of those is bad; a bad sent_after, read last, fails with the
  // folders already made.
  std::filesystem::path stop_flag = defaults.stop_flag();
  std::filesystem::path log_path = defaults.log_path();
  std::string sent_after = sent_after_of(profile.sent_after, defaults);

  return config::Config{
      .mode = mode,
      .source_window_title = preset.source_window_title,
      .source_process_name = preset.source_process_name,
      .poll_interval_ms = defaults.poll_interval_ms,
      .process_existing_on_start = defaults.process_existing_on_start,
      .excel_workbook = std::move(workbook),
      .excel_sheet = std::move(sheet),
      .sanity_band_pct = defaults.sanity_band_pct,
      .sanity_abs_floor = defaults.sanity_abs_floor,
      .send_process_name = preset.send_process_name,
      .send_window_title = preset.send_window_title,
      .message_template = std::move(message_template),
      .send_input_x = x,
      .send_input_y = y,
      .send_foreground_retry_pause_seconds = defaults.send_foreground_retry_pause_seconds,
      .send_activate_show_pause_seconds = defaults.send_activate_show_pause_seconds,
      .send_after_activate_pause_seconds = defaults.send_after_activate_pause_seconds,
      .send_input_click_pause_seconds = defaults.send_input_click_pause_seconds,
      .send_paste_pause_seconds = defaults.send_paste_pause_seconds,
      .send_send_pause_seconds = defaults.send_send_pause_seconds,
      .stop_flag_path = std::move(stop_flag),
      .log_level = defaults.log_level,
      .log_path = std::move(log_path),
      .config_path = config_path ? *config_path : std::filesystem::path("profile"),
      .sent_after = std::move(sent_after),
  };
}

excel::InstrumentSlot slot_from_profile(const state::TraderProfile& profile,
                                        const base::Json& yield_prefix) {
  std::string looking_for = state::normalize_looking_for(profile.looking_for);
  std::string instrument = state::strip_value(profile.instrument);
  // Normalising the already normalised word changes nothing: " bid " is "BID" by now and gives
  // "BUY". This has to run before looking_for is moved into the slot.
  std::string required_side = state::required_side_from_looking_for(looking_for);
  const std::int64_t qty = base::read_int(profile.required_qty);
  const double prefix = base::read_number(yield_prefix);
  std::string input_cell = base::to_upper(state::strip_value(profile.yield_input_cell));
  std::string pnl_cell = base::to_upper(state::strip_value(profile.pnl_cell));
  // The row and the quantity cell are constants here, whatever the profile holds; the quantity
  // comes from required_qty instead.
  return excel::InstrumentSlot{
      .instrument = std::move(instrument),
      .row = 0,
      .looking_for = std::move(looking_for),
      .required_side = std::move(required_side),
      .qty_abs = qty,
      .yield_prefix = prefix,
      .input_cell = std::move(input_cell),
      .qty_cell = "",
      .pnl_cell = std::move(pnl_cell),
  };
}

config::Config with_send_ratios(const config::Config& cfg, double x, double y) {
  // Each field is copied by name, so a field added to Config must be added here too: a designated
  // initialiser left out compiles if the field can be default-initialised, and the copy would
  // silently lose cfg's value.
  return config::Config{
      .mode = cfg.mode,
      .source_window_title = cfg.source_window_title,
      .source_process_name = cfg.source_process_name,
      .poll_interval_ms = cfg.poll_interval_ms,
      .process_existing_on_start = cfg.process_existing_on_start,
      .excel_workbook = cfg.excel_workbook,
      .excel_sheet = cfg.excel_sheet,
      .sanity_band_pct = cfg.sanity_band_pct,
      .sanity_abs_floor = cfg.sanity_abs_floor,
      .send_process_name = cfg.send_process_name,
      .send_window_title = cfg.send_window_title,
      .message_template = cfg.message_template,
      .send_input_x = x,
      .send_input_y = y,
      .send_foreground_retry_pause_seconds = cfg.send_foreground_retry_pause_seconds,
      .send_activate_show_pause_seconds = cfg.send_activate_show_pause_seconds,
      .send_after_activate_pause_seconds = cfg.send_after_activate_pause_seconds,
      .send_input_click_pause_seconds = cfg.send_input_click_pause_seconds,
      .send_paste_pause_seconds = cfg.send_paste_pause_seconds,
      .send_send_pause_seconds = cfg.send_send_pause_seconds,
      .stop_flag_path = cfg.stop_flag_path,
      .log_level = cfg.log_level,
      .log_path = cfg.log_path,
      .config_path = cfg.config_path,
      .sent_after = cfg.sent_after,
  };
}

}  // namespace orvane::app::watch
