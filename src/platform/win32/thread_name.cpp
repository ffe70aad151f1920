#include "platform/thread_name.h"

#include "platform/win32/win32_util.h"

namespace orvane::platform {

void set_current_thread_name(const std::string& name) {
  // SetThreadDescription exists from Windows 10 1607 on: looked up, so the program still starts
  // where it is missing.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  try {
    set_description(GetCurrentThread(), win32::widen(name).c_str());
  } catch (const base::Error&) {
    // A name that is not UTF-8 leaves the thread unnamed.
  }
}

}  // namespace orvane::platform
