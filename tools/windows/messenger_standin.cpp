// A stand-in for the trading messenger on a real Windows desktop: one top-level window titled
// "<room> - Messenger" holding a rich-edit chat pane whose class starts with "TJvRichEdit", as
// the messenger's does, filled with the chat lines given.
//
// Usage: orvane-messenger-standin ROOM [LINE...]
//   The window stays until it is closed or the process is ended.
// Usage: orvane-messenger-standin --say ROOM LINE
//   Appends a chat line to the pane of the running stand-in's ROOM (sent as WM_COPYDATA, which
//   the system carries across processes) and ends; exit status 1 when no such room is open.
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t PANE_CLASS[] = L"TJvRichEditStandIn";
constexpr wchar_t FRAME_CLASS[] = L"OrvaneMessengerStandIn";

HWND g_pane = nullptr;

LRESULT CALLBACK frame_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA && g_pane) {
    // A chat line to append, in UTF-16 without a terminator.
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    std::wstring line(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
    line += L"\r\n";
    const LRESULT end = SendMessageW(g_pane, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(g_pane, EM_SETSEL, end, end);
    SendMessageW(g_pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    return TRUE;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The rich edit class under the messenger's class name: the same window procedure.
bool register_pane_class(HINSTANCE instance) {
  if (!LoadLibraryW(L"msftedit.dll") && !LoadLibraryW(L"riched20.dll")) return false;
  WNDCLASSEXW rich{};
  rich.cbSize = sizeof rich;
  if (!GetClassInfoExW(nullptr, L"RICHEDIT50W", &rich) &&
      !GetClassInfoExW(nullptr, L"RichEdit20W", &rich))
    return false;
  rich.hInstance = instance;
  rich.lpszClassName = PANE_CLASS;
  rich.style &= ~CS_GLOBALCLASS;
  return RegisterClassExW(&rich) != 0;
}

std::wstring frame_title(const wchar_t* room) {
  return std::wstring(room) + L" - Messenger";
}

int say(const wchar_t* room, const std::wstring& line) {
  HWND frame = FindWindowW(FRAME_CLASS, frame_title(room).c_str());
  if (!frame) return 1;
  COPYDATASTRUCT data{};
  data.cbData = static_cast<DWORD>(line.size() * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(line.data());
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(frame, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                           5000, &answer) ||
      answer != TRUE)
    return 1;
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--say") return say(argv[2], argv[3]);
  if (argc < 2) return 2;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!register_pane_class(instance)) return 3;
  WNDCLASSEXW frame{};
  frame.cbSize = sizeof frame;
  frame.lpfnWndProc = frame_proc;
  frame.hInstance = instance;
  frame.lpszClassName = FRAME_CLASS;
  if (!RegisterClassExW(&frame)) return 3;

  const std::wstring title = frame_title(argv[1]);
  HWND window = CreateWindowExW(0, FRAME_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                                40, 700, 500, nullptr, nullptr, instance, nullptr);
  if (!window) return 4;
  std::wstring text;
  for (int i = 2; i < argc; ++i) text += std::wstring(argv[i]) + L"\r\n";
  HWND pane = CreateWindowExW(0, PANE_CLASS, L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | WS_VSCROLL,
                              10, 10, 660, 400, window, nullptr, instance, nullptr);
  if (!pane) return 5;
  SendMessageW(pane, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  g_pane = pane;

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
