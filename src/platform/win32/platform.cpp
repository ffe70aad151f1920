// The desktop of the running Windows session: user32 for windows, messages, input and the
// clipboard; Toolhelp and the process memory calls for other processes.
#include "platform/platform.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// Toolhelp: the process list.
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win32/uia_client.h"
#include "platform/win32/win32_util.h"

namespace orvane::platform {
namespace {

// How long a message to another process's window may take. A hung messenger makes the call
// fail (abort-if-hung at once, this bound otherwise) instead of holding the watcher for ever.
constexpr UINT MESSAGE_TIMEOUT_MS = 5000;
// Messages from WM_USER up belong to the window class, so this number means a text range request
// only to a rich edit control, and the system does not translate pointers passed with it.
constexpr UINT EM_GETTEXTRANGE_MESSAGE = WM_USER + 75;

HWND to_hwnd(Hwnd hwnd) {
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(hwnd));
}
Hwnd from_hwnd(HWND hwnd) {
  return static_cast<Hwnd>(reinterpret_cast<std::intptr_t>(hwnd));
}
// Process handles pass through an unsigned integer here and in open_process, window handles
// through a signed one in both directions; each pair has to match for a handle to survive the
// round trip.
HANDLE to_handle(ProcessHandle h) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h));
}

// Reads the error code before building any string, since later calls may overwrite it. For the
// same reason a caller must come here directly after the failed call, with no other system call
// between.
[[noreturn]] void fail(const char* operation) {
  const DWORD code = GetLastError();
  std::string message = std::string(operation) + " failed";
  if (const std::string text = win32::system_message(code); !text.empty()) message += ": " + text;
  throw PlatformError(message, operation, static_cast<int>(code));
}

// `list` carries the address of the caller's vector, which works because the enumeration finishes
// before the enumerating call returns. Returning FALSE would end the enumeration at this window.
BOOL CALLBACK collect_window(HWND hwnd, LPARAM list) {
  reinterpret_cast<std::vector<Hwnd>*>(list)->push_back(from_hwnd(hwnd));
  return TRUE;
}

// Failures are reported in two ways: where a neutral answer exists (empty text, 0, false) the
// method returns it, otherwise it throws PlatformError through fail(). Handles can go stale
// between any two calls, because the windows belong to other programs.
class Win32WindowManager : public WindowManager {
 public:
  std::vector<Hwnd> enum_windows() override {
    std::vector<Hwnd> out;
    if (!EnumWindows(collect_window, reinterpret_cast<LPARAM>(&out))) fail("EnumWindows");
    return out;
  }

  // Lists descendants at every depth, not just direct children. A parent that is already gone
  // gives an empty list; one that vanishes during the call is tolerated below, and whatever was
  // collected is returned.
  std::vector<Hwnd> enum_child_windows(Hwnd parent) override {
    std::vector<Hwnd> out;
    if (!IsWindow(to_hwnd(parent))) return out;
    // The result also reads FALSE for a window without children: only a set error counts.
    SetLastError(0);
    if (!EnumChildWindows(to_hwnd(parent), collect_window, reinterpret_cast<LPARAM>(&out))) {
      const DWORD err = GetLastError();
      if (err != 0 && err != ERROR_INVALID_WINDOW_HANDLE) fail("EnumChildWindows");
    }
    return out;
  }

  std::string get_class_name(Hwnd hwnd) override {
    // A class name has at most 256 characters, plus the terminator. The count returned leaves the
    // terminator out, and 0 means failure.
    wchar_t name[257];
    const int n = GetClassNameW(to_hwnd(hwnd), name, 257);
    return n > 0 ? win32::narrow(std::wstring_view(name, static_cast<std::size_t>(n))) : "";
  }

  // For a window of another process this gives the caption the system keeps, without asking the
  // window. The text of a control there has to be fetched with send_get_text.
  std::string get_window_text(Hwnd hwnd) override {
    const int length = GetWindowTextLengthW(to_hwnd(hwnd));
    if (length <= 0) return "";
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = GetWindowTextW(to_hwnd(hwnd), text.data(), length + 1);
    // The title may have changed since its length was read: a shorter one is trimmed to n here, a
    // longer one was already cut at `length`. This also drops the terminator, so a length of 5
    // uses 6 units and leaves at most 5.
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return win32::narrow(text);
  }

  // A return of 0 means that the window does not exist; *pid is then 0 as well. `pid` may be null
  // when only the thread is wanted.
  std::uint32_t get_window_thread_process_id(Hwnd hwnd, std::uint32_t* pid) override {
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(to_hwnd(hwnd), &process);
    if (pid != nullptr) *pid = thread == 0 ? 0 : process;
    return thread;
  }

  Rect get_window_rect(Hwnd hwnd) override {
    RECT r;
    if (!GetWindowRect(to_hwnd(hwnd), &r)) fail("GetWindowRect");
    return Rect{r.left, r.top, r.right, r.bottom};
  }

  bool is_window(Hwnd hwnd) override { return IsWindow(to_hwnd(hwnd)); }
  bool is_window_visible(Hwnd hwnd) override { return IsWindowVisible(to_hwnd(hwnd)); }
  bool is_iconic(Hwnd hwnd) override { return IsIconic(to_hwnd(hwnd)); }
  Hwnd get_ancestor_root(Hwnd hwnd) override {
    return from_hwnd(GetAncestor(to_hwnd(hwnd), GA_ROOT));
  }

  // A null result means either no parent or a failure, so the error is cleared first and only a
  // newly set one throws. For an owned top-level window the system answers with the owner.
  Hwnd get_parent(Hwnd hwnd) override {
    SetLastError(0);
    HWND parent = GetParent(to_hwnd(hwnd));
    if (parent == nullptr && GetLastError() != 0) fail("GetParent");
    return from_hwnd(parent);
  }

  // The result tells whether the window was visible before the call, not whether the call worked.
  bool show_window(Hwnd hwnd, ShowCommand command) override {
    return ShowWindow(to_hwnd(hwnd), command == ShowCommand::restore ? SW_RESTORE : SW_SHOW);
  }
  Hwnd get_foreground_window() override { return from_hwnd(GetForegroundWindow()); }

  void set_foreground_window(Hwnd hwnd) override {
    // The system can refuse without setting an error; clearing it keeps fail() from reporting a
    // stale code.
    SetLastError(0);
    if (!SetForegroundWindow(to_hwnd(hwnd))) fail("SetForegroundWindow");
  }
  void bring_window_to_top(Hwnd hwnd) override {
    if (!BringWindowToTop(to_hwnd(hwnd))) fail("BringWindowToTop");
  }
  // Attached threads share their input state, including focus, until a call with the same two
  // threads and `attach` false separates them.
  void attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread,
                           bool attach) override {
    if (!AttachThreadInput(from_thread, to_thread, attach)) fail("AttachThreadInput");
  }
  // The zero position and size are ignored because of the flags. A hidden window is shown by this
  // call, whichever way `topmost` goes.
  void set_topmost(Hwnd hwnd, bool topmost) override {
    if (!SetWindowPos(to_hwnd(hwnd), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW))
      fail("SetWindowPos");
  }
  std::uint32_t get_current_thread_id() override { return GetCurrentThreadId(); }
  void set_process_dpi_aware() override { SetProcessDPIAware(); }

  Hwnd window_from_point(Point point) override {
    return from_hwnd(WindowFromPoint(POINT{point.x, point.y}));
  }
  Point get_cursor_pos() override {
    POINT p;
    if (!GetCursorPos(&p)) fail("GetCursorPos");
    return Point{p.x, p.y};
  }
  // A thread whose windows have no focus gives 0, not an error. The structure's size must be
  // filled in before the call, or it fails.
  Hwnd get_gui_thread_focus(std::uint32_t thread_id) override {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(thread_id, &info)) fail("GetGUIThreadInfo");
    return from_hwnd(info.hwndFocus);
  }
  // The logical primary button: GetAsyncKeyState reads the physical buttons, so with the
  // buttons swapped the primary one is the physical right button.
  bool is_left_button_down() override {
    const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    // Only the top bit means down at this moment: 0x8001 gives true, 0x0001 (pressed earlier, now
    // up) gives false.
    return (static_cast<unsigned short>(GetAsyncKeyState(key)) & 0x8000) != 0;
  }
  // The key state is that of the whole session: a press without its release leaves Alt held down
  // for every program.
  void alt_key(bool down) override { keybd_event(VK_MENU, 0, down ? 0 : KEYEVENTF_KEYUP, 0); }

  std::int64_t send_get_text_length(Hwnd hwnd) override {
    return send(hwnd, WM_GETTEXTLENGTH, 0, 0);
  }
  // `buffer_units` must count the terminator, and the buffer keeps that size: for "hello" with 6
  // units the result is 5 while the buffer still holds 6, so the caller cuts it to the result.
  std::int64_t send_get_text(Hwnd hwnd, std::size_t buffer_units, std::u16string& buffer) override {
    buffer.assign(buffer_units, u'\0');
    return send(hwnd, WM_GETTEXT, buffer_units, reinterpret_cast<LPARAM>(buffer.data()));
  }
  bool send_set_text(Hwnd hwnd, const std::u16string& text) override {
    // The system copies the text into the window's process (WM_SETTEXT is marshalled).
    const std::wstring wide(text.begin(), text.end());
    return send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())) != 0;
  }
  // Both the record and the text buffer it points to must lie in the target's memory, which
  // Win32ProcessMemory can allocate, fill and read back. An address of our own process would mean
  // something else there.
  std::int64_t send_get_text_range(Hwnd hwnd, std::uint64_t remote_record) override {
    // The record's address is the target's: the message passes it on unchanged.
    return send(hwnd, EM_GETTEXTRANGE_MESSAGE, 0, static_cast<LPARAM>(remote_record));
  }

 private:
  // The window's answer comes back in `result`, apart from the call's own success, so an answer of
  // 0 is not mistaken for a failure.
  static std::int64_t send(Hwnd hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD_PTR result = 0;
    SetLastError(0);
    if (!SendMessageTimeoutW(to_hwnd(hwnd), message, wparam, lparam, SMTO_ABORTIFHUNG,
                             MESSAGE_TIMEOUT_MS, &result)) {
      // A timeout may leave no error code; one is set so that fail() has something to report.
      if (GetLastError() == 0) SetLastError(ERROR_TIMEOUT);
      fail("SendMessageW");
    }
    return static_cast<std::int64_t>(static_cast<LRESULT>(result));
  }
};

// Apart from list_processes, which throws, failures come back as false, 0 or nullopt. Addresses
// taken and returned here are valid in the target process, not in ours.
class Win32ProcessMemory : public ProcessMemory {
 public:
  std::vector<ProcessEntry> list_processes() override {
    win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) fail("CreateToolhelp32Snapshot");
    std::vector<ProcessEntry> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return out;
      fail("Process32FirstW");
    }
    do {
      out.push_back(ProcessEntry{entry.th32ProcessID, win32::narrow(entry.szExeFile)});
    } while (Process32NextW(snapshot.get(), &entry));
    // The loop ends alike at the end of the list and on a failure. Only this error code marks the
    // end, so a partial list is never returned as complete.
    if (GetLastError() != ERROR_NO_MORE_FILES) fail("Process32NextW");
    return out;
  }

  // Returns 0 when the process cannot be opened. The caller owns the handle and must give it to
  // close_handle.
  ProcessHandle open_process(std::uint32_t access, bool inherit, std::uint32_t pid) override {
    return reinterpret_cast<std::uintptr_t>(OpenProcess(access, inherit, pid));
  }
  // The return value says whether the question was answered; the answer is in *wow64, which stays
  // untouched on failure. It is true for a 32-bit process on 64-bit Windows, so false alone does
  // not prove a 64-bit process.
  bool is_wow64_process(ProcessHandle process, bool* wow64) override {
    BOOL result = FALSE;
    if (!IsWow64Process(to_handle(process), &result)) return false;
    if (wow64 != nullptr) *wow64 = result;
    return true;
  }
  std::uint64_t virtual_alloc_ex(ProcessHandle process, std::uint64_t address, std::size_t size,
                                 std::uint32_t allocation_type, std::uint32_t protection) override {
    return reinterpret_cast<std::uintptr_t>(VirtualAllocEx(
        to_handle(process), reinterpret_cast<void*>(address), size, allocation_type, protection));
  }
  bool write_process_memory(ProcessHandle process, std::uint64_t address, const void* data,
                            std::size_t size, std::size_t* written) override {
    SIZE_T n = 0;
    const bool ok =
        WriteProcessMemory(to_handle(process), reinterpret_cast<void*>(address), data, size, &n);
    if (written != nullptr) *written = n;
    return ok;
  }
  bool read_process_memory(ProcessHandle process, std::uint64_t address, void* out,
                           std::size_t size, std::size_t* read) override {
    SIZE_T n = 0;
    const bool ok = ReadProcessMemory(to_handle(process), reinterpret_cast<const void*>(address),
                                      out, size, &n);
    if (read != nullptr) *read = n;
    return ok;
  }
  // With MEM_RELEASE, `size` must be 0 and `address` the very one virtual_alloc_ex returned.
  bool virtual_free_ex(ProcessHandle process, std::uint64_t address, std::size_t size,
                       std::uint32_t free_type) override {
    return VirtualFreeEx(to_handle(process), reinterpret_cast<void*>(address), size, free_type);
  }
  bool close_handle(ProcessHandle handle) override { return CloseHandle(to_handle(handle)); }

  // No value means that the level could not be read, for instance because the process has ended or
  // refuses access; it does not mean a low level.
  std::optional<std::uint32_t> process_integrity_level(std::uint32_t pid) override {
    win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    return token_integrity_level(process.get());
  }
  std::optional<std::uint32_t> own_integrity_level() override {
    return token_integrity_level(GetCurrentProcess());
  }

 private:
  // The last sub-authority of the token's mandatory label: the level's relative id.
  static std::optional<std::uint32_t> token_integrity_level(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    win32::Handle token(raw);
    DWORD size = 0;
    // This call is expected to fail: it only fills in the size needed. If it fails otherwise, the
    // size stays too small and the next check catches it.
    GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
    if (size < sizeof(TOKEN_MANDATORY_LABEL)) return std::nullopt;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size))
      return std::nullopt;
    // The SID lies inside `buffer`, so it must not be used after the buffer is gone.
    const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    if (sid == nullptr || !IsValidSid(sid)) return std::nullopt;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    if (count == 0) return std::nullopt;
    // For the label S-1-16-8192 the count is 1, and index 0 gives 8192, the medium level.
    return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, count - 1));
  }
};

// Synthetic input through SendInput, with the fail-safe of a pointer on a screen corner.
class Win32Input : public Input {
 public:
  explicit Win32Input(Clock& clock) : clock_(clock) {}

  // The button events carry no position and act where SetCursorPos left the pointer. A click aimed
  // at a corner pixel goes through, but the next action then finds the pointer there and throws.
  void click(Point point) override {
    check_fail_safe();
    if (!SetCursorPos(point.x, point.y)) fail_input("SetCursorPos");
    // The logical primary button: injected button events are physical ones, which the system
    // swaps when the user has swapped the buttons.
    const bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = swapped ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = swapped ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    send(inputs, 2);
  }

  // Ctrl has to go down before V and come up after it. The keys reach whatever window has the
  // focus, and a paste there takes the clipboard's content at that moment.
  void hotkey_ctrl_v() override {
    check_fail_safe();
    INPUT inputs[4] = {key(VK_CONTROL, false), key('V', false), key('V', true),
                       key(VK_CONTROL, true)};
    send(inputs, 4);
  }

  void press_enter() override {
    check_fail_safe();
    INPUT inputs[2] = {key(VK_RETURN, false), key(VK_RETURN, true)};
    send(inputs, 2);
  }

 private:
  static INPUT key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
  }

  [[noreturn]] static void fail_input(const char* call) {
    throw InputError(std::string(call) + " failed: " + win32::system_message(GetLastError()));
  }

  // The pointer on a corner pixel of the primary screen stops every action.
  static void check_fail_safe() {
    POINT p;
    if (!GetCursorPos(&p)) return;
    // On a 1920 by 1080 screen the limits are 1919 and 1079: a pointer at (1919, 0) stops the
    // action, one at (1919, 500) does not, since both coordinates must be at an edge.
    const int right = GetSystemMetrics(SM_CXSCREEN) - 1;
    const int bottom = GetSystemMetrics(SM_CYSCREEN) - 1;
    if ((p.x == 0 || p.x == right) && (p.y == 0 || p.y == bottom))
      throw FailSafeError("Fail-safe triggered: the mouse pointer is on a corner of the screen");
  }

  // All events go in one call, so that no other input falls between a press and its release. The
  // pause comes after the events, so the next action starts only when it is over.
  void send(INPUT* inputs, UINT count) {
    if (SendInput(count, inputs, sizeof(INPUT)) != count) fail_input("SendInput");
    clock_.sleep(INPUT_PAUSE_SECONDS);
  }

  Clock& clock_;
};

// The clipboard's owner: a message-only window of ours, made on first use on a thread of its
// own that answers the system's clipboard messages for as long as the process runs, so that a
// program emptying the clipboard after us never waits on a thread of ours that is busy.
class ClipboardOwner {
 public:
  HWND window() {
    // Concurrent first callers wait here until the new thread reports its window. A failed
    // creation also counts as done: the null stays, and later calls throw without trying again.
    std::call_once(made_, [this] {
      std::promise<HWND> made;
      std::future<HWND> window = made.get_future();
      std::thread([made = std::move(made)]() mutable { run(made); }).detach();
      window_ = window.get();
    });
    if (window_ == nullptr) throw ClipboardError("Could not create the clipboard's owner window");
    return window_;
  }

 private:
  // A window's messages arrive on the thread that created it, so creation and message loop must
  // stay together on this thread.
  static void run(std::promise<HWND>& made) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"OrvaneClipboardOwner";
    RegisterClassExW(&type);
    // A failed class registration shows up here as a null window. The HWND_MESSAGE parent keeps
    // the window invisible and out of enum_windows.
    HWND window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  type.hInstance, nullptr);
    // Must come before the loop, which normally never ends: window() is blocked until this value
    // arrives.
    made.set_value(window);
    if (window == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }

  std::once_flag made_;
  HWND window_ = nullptr;
};

class Win32Clipboard : public Clipboard {
 public:
  explicit Win32Clipboard(Clock& clock) : clock_(clock) {}

  // The text is converted before the clipboard is opened, which keeps the time it is closed to
  // others short. An empty text leaves the clipboard empty.
  void set_text(const std::string& text) override {
    const std::wstring wide = win32::widen(text);
    // Emptying the clipboard while it is open for our window makes that window its owner.
    Open open(clock_, owner_.window());
    if (!EmptyClipboard()) fail_clipboard("EmptyClipboard");
    if (wide.empty()) return;
    // The format requires a terminator, hence the extra unit: "abc" takes (3 + 1) * 2 = 8 bytes.
    const SIZE_T bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) fail_clipboard("GlobalAlloc");
    void* p = GlobalLock(memory);
    std::memcpy(p, wide.c_str(), bytes);
    GlobalUnlock(memory);
    // The clipboard owns the memory once it is set.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
      // Ownership did not pass, so the block is still ours to free. After a success, freeing it
      // would destroy the clipboard's data.
      GlobalFree(memory);
      fail_clipboard("SetClipboardData");
    }
  }

  // A clipboard without text gives the same result as an empty text. The data handle stays the
  // clipboard's: it is never freed here, and the text is copied out before `open` closes the
  // clipboard.
  std::string get_text() override {
    Open open(clock_, owner_.window());
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return "";
    const auto* p = static_cast<const wchar_t*>(GlobalLock(data));
    if (p == nullptr) return "";
    // The block can be larger than the text, so the copy stops at the first terminator, or at the
    // block's end if there is none.
    const std::size_t units = GlobalSize(data) / sizeof(wchar_t);
    const std::wstring text(p, std::find(p, p + units, L'\0'));
    GlobalUnlock(data);
    return win32::narrow(text);
  }

 private:
  [[noreturn]] static void fail_clipboard(const char* call) {
    throw ClipboardError(std::string(call) + " failed: " + win32::system_message(GetLastError()));
  }

  // The clipboard held open, tried for a while: another program may hold it for a moment.
  class Open {
   public:
    // Tries at least once, as the deadline is checked only after a refusal. When this throws, the
    // destructor does not run, so a clipboard that was never opened is not closed.
    Open(Clock& clock, HWND owner) {
      const double deadline = clock.monotonic() + CLIPBOARD_OPEN_SECONDS;
      while (!OpenClipboard(owner)) {
        if (clock.monotonic() >= deadline)
          throw ClipboardError("Could not open the clipboard: " +
                               win32::system_message(GetLastError()));
        clock.sleep(CLIPBOARD_RETRY_SECONDS);
      }
    }
    ~Open() { CloseClipboard(); }
    // A copy would close the clipboard a second time.
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
  };

  Clock& clock_;
  ClipboardOwner owner_;
};

// Input, clipboard and clock() all use the same real_clock(). The references handed out point to
// members and are valid as long as this object.
class Win32Platform : public Platform {
 public:
  Win32Platform() : input_(real_clock()), clipboard_(real_clock()) {}
  WindowManager& windows() override { return windows_; }
  ProcessMemory& processes() override { return processes_; }
  UiAutomation& uia() override { return uia_; }
  Input& input() override { return input_; }
  Clipboard& clipboard() override { return clipboard_; }
  Clock& clock() override { return real_clock(); }

 private:
  Win32WindowManager windows_;
  Win32ProcessMemory processes_;
  win32::Win32UiAutomation uia_;
  Win32Input input_;
  Win32Clipboard clipboard_;
};

}  // namespace

// Built on the first call, once even if several threads arrive together, and then shared by all
// callers.
Platform& default_platform() {
  static Win32Platform platform;
  return platform;
}

std::string desktop_unavailable_reason() {
  return "";
}

}  // namespace orvane::platform
