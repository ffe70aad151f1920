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

// yield_prefix is read as a number (a double, or any value that reads as one).
excel::InstrumentSlot slot_from_profile(const state::TraderProfile& profile,
                                        const base::Json& yield_prefix);

// A copy of cfg with another click point, taken as given (no range test).
config::Config with_send_ratios(const config::Config& cfg, double x, double y);

}  // namespace orvane::app::watch
