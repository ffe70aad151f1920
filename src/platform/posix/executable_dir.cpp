/*
 * Resolves the kernel's link to the running binary and returns its folder, whatever the working
 * directory or argv[0].
 */
#include <system_error>

#include "base/error.h"
#include "platform/program_dir.h"

namespace orvane::platform {

std::filesystem::path running_executable_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw base::OSError::from_errno(ec.value(), "/proc/self/exe");
  return exe.parent_path();
}

}  // namespace orvane::platform
