// Builds the run configuration and the instrument slot of a watch from the trader profile, the
// machine calibration and the developer defaults.
//
// This is where a profile's unconverted values become the typed, trimmed values of a run: the
// mode and quantity read as integers, the click point and yield prefix as numbers, texts
// trimmed, cells upper-cased, the looking-for word normalised. Nothing is validated here and no
// error is wrapped: a value that does not read fails with the reading's own error, a value that
// must be trimmed but is not a text with base::TypeError, an unknown mode with ConfigError.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/state/defaults.h"
#include "app/state/machine.h"
#include "app/state/profile.h"
#include "base/json.h"
#include "config/loader.h"
#include "excel/instrument_slot.h"

namespace orvane::app::watch {

// Reading the defaults' derived paths creates the data folder and its logs folder when missing.
// config_path defaults to the relative path "profile".
config::Config config_from_profile(
    const state::TraderProfile& profile, const state::MachineCalibration& machine,
    const state::DeveloperDefaults& defaults = state::DEFAULTS,
    const std::optional<std::filesystem::path>& config_path = std::nullopt);

// The mode's preset (config::mode_presets) with the profile's chat-room title in its place: the
// source in modes 1 and 2, in mode 1 the send target as well.
config::ModePreset preset_of(const state::TraderProfile& profile);

// A confirmation made up for a test, as the watcher makes one: the profile's template filled
// with a quote of the profile's instrument ("25-10" when it names none), price token "00+",
// yield and P&L 0.0, side BUY, quantity 100. Filling it checks the template whole (fields,
// conversions, format specifications) before a watch meets it: state::ProfileError
// "Message_template cannot be filled: <the formatter's reason>" when it cannot be filled.
std::string sample_message(const state::TraderProfile& profile);

// yield_prefix is read as a number (a double, or any value that reads as one).
excel::InstrumentSlot slot_from_profile(const state::TraderProfile& profile,
                                        const base::Json& yield_prefix);

// A copy of cfg with another click point, taken as given (no range test).
config::Config with_send_ratios(const config::Config& cfg, double x, double y);

}  // namespace orvane::app::watch
