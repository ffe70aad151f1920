// The window side of the simulated desktop: processes with their memory, windows, the UI
// Automation view, the clipboard, the cursor and mouse, the Alt key and the foreground rules.
//
// What it models, as the product sees it on Windows:
// - Processes: pid, image name, 32- or 64-bit, and a sparse address space: only blocks that were
//   allocated in it can be read or written. 64-bit processes get addresses above 4 GiB, so a
//   text-range record packed for 32 bits and read by a 64-bit target points nowhere.
// - Windows: top-level ones in z-order (topmost ones first) and child windows, each with class,
//   title, rectangle, visibility, minimised state, owning pid and thread id. Edit windows hold
//   a UTF-16 text: the messenger's chat pane (class "TJvRichEdit20", read by the length/text
//   messages and by the remote text-range read), the messenger's input box and Notepad's edit.
// - Input: a click goes to the deepest visible window under the point, activates its top-level
//   window and moves the keyboard focus there; Ctrl+V pastes the clipboard into the focused
//   edit of the foreground window; Enter adds a line break in Notepad and, in the messenger's
//   input box, posts the text as the trader's own chat line. Every delivered event is recorded on
//   the window that got it (desktop.received).
// - Foreground rule: set_foreground succeeds only while Alt is held, while the caller's thread
//   is attached to the foreground window's thread, or when there is no foreground window.
// - The caller (the product) is thread CALLER_THREAD_ID of no simulated process.
// - The trader's mouse: pressed and released by script now (input.mouse_press/_release), or
//   on the desktop's clock (input.mouse_schedule {x, y, press_in, release_in, release_x?,
//   release_y?}: the button goes down at (x, y) press_in seconds from now and up release_in
//   seconds from now, the cursor then at (release_x, release_y) if given), so that a caller
//   polling the button and the cursor sees a click happen while it waits.
// - UI Automation: an element's native window handle is its window's handle, 0 for a window
//   marked windowless, and absent when the read fails (fault "uia.native_handle" on it). The
//   focused element is the keyboard focus, or another window's element by fault (effect
//   "element" of uia.focused_element, params {element}).
// - An Enter or a Ctrl+V lost on its way (effect "drop" of input.enter, input.ctrl_v): no
//   window gets it, no error.
// - An Enter taken late (effect "late" of input.enter, params {in}): the window the key would
//   reach gets it `in` seconds of the desktop's clock later, before the first call made after
//   that time, as a busy program drains its message queue late; the focus meanwhile does not
//   redirect it.
// - Focus thefts: by fault (effect "steal_focus" of input.ctrl_v, input.enter and
//   clipboard.set before the call acts, of input.click and window.set_foreground after it;
//   "steal_focus_after" of the keystrokes, "steal_focus_before" of the click; params {to?,
//   activate?}; a `to` that names a control, such as a second edit, moves the keyboard focus to
//   it inside its window) or on the desktop's clock
//   (desktop.steal_focus {in?, to?, activate?}: `in` seconds from now, played before the first
//   call made after that time). With activate false the window only comes to the front (a
//   popup over the click point) and the foreground stays.
// - A second edit inside a window (desktop.add_edit, role "edit"): it takes clicks and pastes,
//   and an Enter leaves its text, as a search box does.
// - The keyboard focus of a thread (window.gui_thread_focus, GetGUIThreadInfo's hwndFocus) and
//   WM_SETTEXT (message.set_text) on an edit; the integrity level of each process and of the
//   caller (process.integrity_level, process.own_integrity_level; set by desktop.set_process and
//   desktop.set_caller).
// - Faults: every call can be failed on demand (world faults); see fault.effects for the list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "simdesk/cli.h"
#include "simdesk/world.h"

namespace orvane::simdesk {

using Hwnd = std::int64_t;

inline constexpr std::uint32_t CALLER_THREAD_ID = 7001;
inline constexpr int SCREEN_WIDTH = 1920;
inline constexpr int SCREEN_HEIGHT = 1080;
inline constexpr const char* MESSENGER_IMAGE = "VelmoMessenger.exe";
inline constexpr const char* MESSENGER_CLASS = "TVelmoChatForm";
inline constexpr const char* CHAT_PANE_CLASS = "TJvRichEdit20";
inline constexpr const char* INPUT_BOX_CLASS = "TMemo";
inline constexpr const char* NOTEPAD_IMAGE = "notepad.exe";
inline constexpr const char* NOTEPAD_TITLE = "제목 없음 - 메모장";
// The name under which the trader's own lines appear in the chat pane.
inline constexpr const char* TRADER_NAME = "나";

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// A process's memory: the blocks allocated in it; nothing else is readable or writable.
class AddressSpace {
 public:
  explicit AddressSpace(bool is_32bit);
  // Base address of a new zero-filled block, 0 when the size is 0 or too large.
  std::uint64_t alloc(std::uint64_t size);
  bool free(std::uint64_t base);
  // Whole range inside one block, or nothing happens.
  bool write(std::uint64_t address, const std::uint8_t* data, std::uint64_t size);
  bool read(std::uint64_t address, std::uint8_t* out, std::uint64_t size) const;
  std::size_t live_blocks() const { return blocks_.size(); }

 private:
  std::vector<std::uint8_t>* find(std::uint64_t address, std::uint64_t size);
  std::map<std::uint64_t, std::vector<std::uint8_t>> blocks_;
  std::uint64_t next_;
  std::uint64_t limit_;
};

struct Process {
  std::uint32_t pid = 0;
  std::string image;
  bool is_32bit = false;
  bool denied = false;  // refuses to be opened or queried
  // The mandatory integrity level of its access token (0x1000 low, 0x2000 medium, 0x3000 high,
  // 0x4000 system): synthetic input from a caller of a lower level is dropped by Windows.
  std::uint32_t integrity = 0x2000;
  std::uint32_t thread = 0;
  AddressSpace memory{false};
};

// A value shared with the desktop's snapshots until one side changes it: the snapshot taken
// before every call that changes the desktop then copies none of the values that grow with use
// (the chat pane's text, what a window received), and a change to a value that no snapshot holds
// is made in place.
template <class T>
class Shared {
 public:
  Shared() : value_(std::make_shared<T>()) {}
  Shared(T value) : value_(std::make_shared<T>(std::move(value))) {}
  const T& get() const { return *value_; }
  operator const T&() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  T& edit() {
    if (value_.use_count() > 1) value_ = std::make_shared<T>(*value_);
    return *value_;
  }

 private:
  std::shared_ptr<T> value_;
};

struct Window {
  Hwnd hwnd = 0;
  Hwnd parent = 0;
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  std::string cls;
  std::string title;
  Rect rect;
  bool visible = true;
  bool minimised = false;
  bool topmost = false;
  std::string role;             // "", "chat_pane", "input", "notepad_edit", "edit"
  Shared<std::u16string> text;  // edit windows: their text
  std::string uia_type;  // UI Automation control type: "Window", "Text", "Edit", "Document", ...
  bool text_pattern = false;  // supports the UI Automation Text pattern
  bool windowless = false;    // UI Automation: an element without a window of its own (handle 0)
  bool no_activate = false;   // a click on it does not activate it (a popup shown on top)
  std::vector<Hwnd> children;
  Shared<base::Json> received = base::Json::array();  // input events delivered to this window
  Shared<std::vector<std::string>> sent;              // messenger input box: lines posted
};

class Desktop : public Part {
 public:
  Desktop(platform::Clock& clock, Faults& faults) : clock_(clock), faults_(faults) {}
  void register_methods(Dispatcher& dispatcher) override;

  // Model operations (also used by other parts and by tests).
  struct State {
    std::map<std::uint32_t, Process> processes;
    std::map<Hwnd, Window> windows;
    std::vector<Hwnd> z;  // top-level windows, front first
    Hwnd foreground = 0;
    Hwnd focus = 0;
    std::u16string clipboard;
    int cursor_x = SCREEN_WIDTH / 2, cursor_y = SCREEN_HEIGHT / 2;
    bool left_down = false;
    bool alt_down = false;
    // The trader's mouse on the clock: presses and releases still to come, in time order.
    struct MouseEvent {
      double at = 0;  // clock reading
      bool press = false;
      int x = 0, y = 0;  // where the cursor is when it happens
    };
    std::vector<MouseEvent> mouse_schedule;
    // Focus changes on the clock (desktop.steal_focus), in time order.
    struct FocusChange {
      double at = 0;
      Hwnd to = 0;  // 0: the front-most other window
      bool activate = true;
    };
    std::vector<FocusChange> focus_schedule;
    // Enter keys taken late (effect "late" of input.enter), in time order.
    struct LateKey {
      double at = 0;
      Hwnd to = 0;  // the focused window when the key was pressed
    };
    std::vector<LateKey> late_enters;
    std::uint32_t caller_integrity = 0x2000;  // the integrity level of the caller (the product)
    std::multiset<std::pair<std::uint32_t, std::uint32_t>> attached;
    struct OpenHandle {
      std::uint32_t pid;
      std::uint32_t access;
    };
    std::map<std::uint64_t, OpenHandle> handles;  // open process handles
    std::uint32_t next_pid = 4100;
    std::uint32_t next_tid = 9100;
    Hwnd next_hwnd = 0x10010;
    std::uint64_t next_handle = 0x1F4;
  };
  State& state() { return s_; }

  std::uint32_t start_process(const std::string& image, bool is_32bit);
  Hwnd create_window(Window w);  // assigns the handle; a top-level window goes to the front
  void destroy_window(Hwnd hwnd);
  Window* window(Hwnd hwnd);
  Window& existing(Hwnd hwnd);  // BadRequest when there is none
  Hwnd root_of(Hwnd hwnd) const;

 private:
  void add_window_methods(Dispatcher& d);
  void add_message_methods(Dispatcher& d);
  void add_process_methods(Dispatcher& d);
  void add_uia_methods(Dispatcher& d);
  void add_input_methods(Dispatcher& d);
  void add_script_methods(Dispatcher& d);

  bool visible_chain(Hwnd hwnd) const;
  Hwnd deepest_at(Hwnd hwnd, int x, int y) const;
  Hwnd window_from_point(int x, int y) const;
  Rect reported_rect(const Window& w) const;
  void raise(Hwnd top);
  void activate(Hwnd top);
  Hwnd default_focus(Hwnd top) const;
  Hwnd keyboard_target() const;
  // Another window comes to the front: with `activate` it takes the foreground and the
  // keyboard focus (a theft), without it only covers the others (a popup that does not
  // activate). `to` 0 (or a window that is gone): the front-most visible window other than
  // `except`; none: the foreground is lost.
  void change_focus(Hwnd to, bool activate, Hwnd except);
  // A fault's focus change: params {to?, activate?}.
  void steal_focus(const Fault& fault, Hwnd except);
  // Plays the focus changes whose time has come; runs before every call.
  void run_focus_schedule();
  // Delivers the late Enter keys whose time has come; runs before every call.
  void run_late_enters();
  // What an Enter does to the window that takes it: a line break in Notepad, the messenger's
  // input box posted as the trader's chat line.
  void take_enter(Window& w);
  void record(Hwnd hwnd, base::Json event);
  // Plays the scheduled mouse events whose time has come.
  void run_mouse_schedule();
  void append_chat(Window& pane, const std::string& sender, const std::string& time,
                   const std::string& text);
  Window& messenger_window(const base::Json& args);
  // Applies a "destroy" fault aimed at the window a call names, and a "fail" check.
  std::optional<Fault> window_fault(const std::string& call, Hwnd hwnd);
  // The process an open handle names, when the handle grants `access` and the process lives.
  Process* process_of_handle(std::uint64_t handle, std::uint32_t access);

  platform::Clock& clock_;
  Faults& faults_;
  Dispatcher* dispatcher_ = nullptr;
  State s_;
};

void add_desktop_commands(CommandRegistry& registry);

}  // namespace orvane::simdesk
