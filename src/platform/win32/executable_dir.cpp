#include <string>

#include "platform/program_dir.h"
#include "platform/win32/win32_util.h"

namespace orvane::platform {

std::filesystem::path running_executable_dir() {
  // The buffer grows while the path fills it completely (it would have been cut).
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw win32::os_error(GetLastError(), "GetModuleFileNameW");
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path();
}

}  // namespace orvane::platform
