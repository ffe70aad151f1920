/*
 * Returns the override folder while one is set, otherwise the folder of the running executable,
 * looked up again on each call.
 */
#include "platform/program_dir.h"

#include <mutex>
#include <system_error>

#include "base/error.h"

namespace orvane::platform {

namespace {

std::mutex override_mutex;
std::filesystem::path override_dir;

}  // namespace

std::filesystem::path program_dir() {
  {
    // Guards the copy into the return value against a concurrent set.
    std::lock_guard lock(override_mutex);
    if (!override_dir.empty()) return override_dir;
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw base::OSError::from_errno(ec.value(), "/proc/self/exe");
  return exe.parent_path();
}

void set_program_dir_for_testing(const std::filesystem::path& dir) {
  std::lock_guard lock(override_mutex);
  // An empty path removes the override.
  override_dir = dir;
}

}  // namespace orvane::platform
