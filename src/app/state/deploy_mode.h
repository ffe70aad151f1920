// Deploy mode ("pilot" or "dev") and the version constants.
//
// The mode is decided again at every call: a build forced to "pilot" or the packaged Windows
// executable is always pilot; otherwise VELMO_DEPLOY_MODE, trimmed and lower-cased, gives
// pilot only when it reads "pilot". The environment can never turn a pilot build into dev.
#pragma once

#include <string>
#include <string_view>

namespace orvane::app::state {

using DeployMode = std::string;  // "dev" or "pilot"

// Fixed when the program is built ("pilot" for a shipped build, empty otherwise).
extern const std::string_view DEPLOY_MODE_BUILD;
inline constexpr std::string_view ENGINE_VERSION = "0.3.9";
inline constexpr int PROFILE_SCHEMA_VERSION = 2;

DeployMode get_deploy_mode();
bool is_pilot();
bool is_dev();
// Whether the program runs as its packaged executable: only the shipped Windows build.
bool is_frozen_binary();

// The decision itself, for a given build constant, packaging and environment value (nullptr
// for an unset variable).
DeployMode decide_deploy_mode(std::string_view build_constant, bool frozen, const char* env_value);

}  // namespace orvane::app::state
