#include "platform/home_dir.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// The shell's known folders.
#include <shlobj.h>

#include <cerrno>
#include <cstdlib>

#include "base/error.h"
#include "platform/win32/win32_util.h"

namespace orvane::platform {

std::filesystem::path home_dir() {
  if (const wchar_t* home = _wgetenv(L"HOME"); home && *home) return home;
  // The account's profile folder, as the system records it.
  wchar_t* folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
  std::filesystem::path dir = SUCCEEDED(hr) && folder ? std::filesystem::path(folder) : "";
  CoTaskMemFree(folder);
  if (!dir.empty()) return dir;
  throw base::OSError(ENOENT, "Could not determine home directory.");
}

}  // namespace orvane::platform
