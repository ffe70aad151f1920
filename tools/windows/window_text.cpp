// Prints the text of a child window of another program, so that a test can read back what
// arrived there (the confirmation in Notepad's edit control).
//
// Usage: orvane-window-text TOP_CLASS CHILD_CLASS
// Writes the UTF-8 text, exactly as the control holds it (CR LF line ends kept, nothing added),
// of the first CHILD_CLASS child of the first visible top-level TOP_CLASS window. Exit status 1
// when there is no such window.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: orvane-window-text TOP_CLASS CHILD_CLASS\n", stderr);
    return 2;
  }
  HWND top = nullptr;
  while ((top = FindWindowExW(nullptr, top, argv[1], nullptr)) != nullptr)
    if (IsWindowVisible(top)) break;
  if (!top) return 1;
  HWND child = FindWindowExW(top, nullptr, argv[2], nullptr);
  if (!child) return 1;

  // The other process copies the text into our buffer; both calls give up on a hung program.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(child, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    return 1;
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(child, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 5000, &copied))
    return 1;
  text.resize(copied);

  std::string out;
  if (!text.empty()) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  }
  _setmode(_fileno(stdout), _O_BINARY);  // no CR added before each LF
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
