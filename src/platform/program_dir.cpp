/*
 * Gives the folder set for tests, else asks the system on each call; the mutex guards the override
 * and is released before that lookup.
 */
#include "platform/program_dir.h"

#include <mutex>

namespace orvane::platform {

namespace {

std::mutex override_mutex;
std::filesystem::path override_dir;

}  // namespace

std::filesystem::path program_dir() {
  {
    std::lock_guard lock(override_mutex);
    if (!override_dir.empty()) return override_dir;
  }
  return running_executable_dir();
}

void set_program_dir_for_testing(const std::filesystem::path& dir) {
  std::lock_guard lock(override_mutex);
  override_dir = dir;
}

}  // namespace orvane::platform
