#include "platform/standard_streams.h"

#include <windows.h>

#include <string>

namespace orvane::platform {

bool write_standard_stream(StandardStream stream, std::string_view text) {
  const HANDLE handle =
      GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  // A text stream's line end, as the C library writes it.
  std::string bytes;
  bytes.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const DWORD want = rest.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(rest.size());
    DWORD written = 0;
    if (!WriteFile(handle, rest.data(), want, &written, nullptr) || written == 0) return false;
    rest.remove_prefix(written);
  }
  return true;
}

void ignore_broken_pipes() {}

}  // namespace orvane::platform
