#include "platform/environment.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// CommandLineToArgvW.
#include <shellapi.h>

#include "platform/win32/win32_util.h"

namespace orvane::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = win32::widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // An empty value also answers 0: only the error tells it from a missing variable.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {  // the value without its terminator
      value.resize(n);
      return win32::narrow(value);
    }
    value.resize(n);  // too small: n is the size it needs, terminator included
  }
}

std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) throw win32::os_error(GetLastError(), "CommandLineToArgvW");
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(win32::narrow(args[i]));
  LocalFree(args);
  return out;
}

void use_utf8_console_output() {
  SetConsoleOutputCP(CP_UTF8);  // fails harmlessly without a console
}

}  // namespace orvane::platform
