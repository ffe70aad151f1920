/*
 * Chooses between pilot and dev: get_deploy_mode gathers the inputs afresh, and decide_deploy_mode
 * applies the rule to its arguments alone.
 */
#include "app/state/deploy_mode.h"

#include "base/text.h"
#include "platform/environment.h"

namespace orvane::app::state {

DeployMode decide_deploy_mode(std::string_view build_constant, bool frozen, const char* env_value) {
  if (base::to_lower(base::strip(build_constant)) == "pilot") return "pilot";
  if (frozen) return "pilot";
  // An unset variable arrives as a null pointer, from which a std::string must not be built.
  std::string env = env_value ? env_value : "";
  return base::to_lower(base::strip(env)) == "pilot" ? "pilot" : "dev";
}

DeployMode get_deploy_mode() {
  const auto env = platform::environment_variable("VELMO_DEPLOY_MODE");
  return decide_deploy_mode(DEPLOY_MODE_BUILD, is_frozen_binary(), env ? env->c_str() : nullptr);
}

bool is_pilot() {
  return get_deploy_mode() == "pilot";
}
bool is_dev() {
  return get_deploy_mode() == "dev";
}

}  // namespace orvane::app::state
