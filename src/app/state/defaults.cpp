/*
 * Derives the two file paths of the defaults at each call and stores neither.
 */
#include "app/state/defaults.h"

#include "app/state/paths.h"

namespace orvane::app::state {

std::filesystem::path DeveloperDefaults::stop_flag() const {
  return stop_flag_path();
}
std::filesystem::path DeveloperDefaults::log_path() const {
  return logs_dir() / "watcher.log";
}

}  // namespace orvane::app::state
