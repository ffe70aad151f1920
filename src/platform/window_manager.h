// The window manager, as the chat readers and the message sender use it. Each call has the
// result and the failure mode of the Windows call it stands for: calls that report failure
// (EnumWindows, EnumChildWindows, GetWindowRect, GetParent, SetForegroundWindow,
// BringWindowToTop, AttachThreadInput, SetWindowPos, GetCursorPos, GetGUIThreadInfo,
// SendMessageW) throw
// PlatformError; the others report none and answer 0, false or "" for a window that does not
// exist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace orvane::platform {

// A window handle; 0 is no window.
using Hwnd = std::int64_t;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

enum class ShowCommand { restore, show };  // SW_RESTORE, SW_SHOW

class WindowManager {
 public:
  virtual ~WindowManager() = default;

  // EnumWindows: every top-level window, front to back. Throws when the enumeration fails.
  virtual std::vector<Hwnd> enum_windows() = 0;
  // EnumChildWindows: every descendant (all levels), in the window manager's order. A window
  // without descendants, or a dead one, has none (an empty list, no error). A failure of the
  // enumeration itself throws PlatformError with operation "EnumChildWindows" and the error
  // code, as a failure of the top-level enumeration does; the chat reader passes it on.
  virtual std::vector<Hwnd> enum_child_windows(Hwnd parent) = 0;

  virtual std::string get_class_name(Hwnd hwnd) = 0;   // "" when none
  virtual std::string get_window_text(Hwnd hwnd) = 0;  // the title, "" when none
  // GetWindowThreadProcessId: the thread id, and the process id into *pid; 0 and 0 for a
  // dead handle.
  virtual std::uint32_t get_window_thread_process_id(Hwnd hwnd, std::uint32_t* pid) = 0;
  // GetWindowRect: the whole window in screen pixels (may be empty; a minimised window lies
  // far off screen). Throws when it fails.
  virtual Rect get_window_rect(Hwnd hwnd) = 0;
  virtual bool is_window(Hwnd hwnd) = 0;
  // False also when an ancestor is hidden.
  virtual bool is_window_visible(Hwnd hwnd) = 0;
  virtual bool is_iconic(Hwnd hwnd) = 0;
  // GetAncestor(GA_ROOT); 0 on failure.
  virtual Hwnd get_ancestor_root(Hwnd hwnd) = 0;
  // GetParent; 0 when the window has none. Throws when it fails.
  virtual Hwnd get_parent(Hwnd hwnd) = 0;

  // ShowWindow; answers whether the window was visible before (callers ignore it).
  virtual bool show_window(Hwnd hwnd, ShowCommand command) = 0;
  virtual Hwnd get_foreground_window() = 0;  // 0 when none
  // Refused (throws) unless the caller may take the foreground: Alt held, or the calling thread
  // attached to the foreground window's thread.
  virtual void set_foreground_window(Hwnd hwnd) = 0;
  virtual void bring_window_to_top(Hwnd hwnd) = 0;
  virtual void attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread,
                                   bool attach) = 0;
  // SetWindowPos with HWND_TOPMOST or HWND_NOTOPMOST, keeping position and size, showing it.
  virtual void set_topmost(Hwnd hwnd, bool topmost) = 0;
  virtual std::uint32_t get_current_thread_id() = 0;
  // SetProcessDPIAware: every rectangle and point in physical pixels from then on.
  virtual void set_process_dpi_aware() = 0;

  // WindowFromPoint: the deepest visible window at the point, 0 when none.
  virtual Hwnd window_from_point(Point point) = 0;
  virtual Point get_cursor_pos() = 0;  // throws when it fails
  // GetGUIThreadInfo(thread).hwndFocus: the window that holds the keyboard focus within that
  // thread's input (another process's thread included), 0 when none. Throws when it fails.
  virtual Hwnd get_gui_thread_focus(std::uint32_t thread_id) = 0;
  // GetAsyncKeyState(VK_LBUTTON) & 0x8000: the left button is down right now.
  virtual bool is_left_button_down() = 0;
  // keybd_event(VK_MENU, 0, down ? 0 : KEYEVENTF_KEYUP, 0).
  virtual void alt_key(bool down) = 0;

  // Messages to another process's window; each waits until that window has handled it.
  // SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0): the raw signed result.
  virtual std::int64_t send_get_text_length(Hwnd hwnd) = 0;
  // SendMessageW(hwnd, WM_GETTEXT, buffer_units, buffer): `buffer` is made buffer_units zero
  // units long and receives at most buffer_units - 1 units and a terminating zero; answers the
  // message's result (units copied).
  virtual std::int64_t send_get_text(Hwnd hwnd, std::size_t buffer_units,
                                     std::u16string& buffer) = 0;
  // SendMessageW(hwnd, WM_SETTEXT, 0, text): replaces an edit's whole text (the title of another
  // window); true when the window took it.
  virtual bool send_set_text(Hwnd hwnd, const std::u16string& text) = 0;
  // SendMessageW(hwnd, EM_GETTEXTRANGE, 0, remote_record): the text-range record and its text
  // buffer live in the window's process (see ProcessMemory); answers the units copied.
  virtual std::int64_t send_get_text_range(Hwnd hwnd, std::uint64_t remote_record) = 0;
};

}  // namespace orvane::platform
