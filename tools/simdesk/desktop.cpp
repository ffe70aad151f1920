/*
 * Simulates a Windows desktop in memory (processes, windows, focus, mouse, clipboard) and answers
 * the window, message, process, UI Automation and input calls made on it. register_methods hands
 * the Dispatcher one handler per call name; a handler checks its arguments, asks faults_ for a
 * scripted failure, then reads or changes the one shared State, s_. Before each call, focus
 * changes and late Enter keys that have come due on clock_ are played, so a handler sees the
 * desktop as it stands by then. Handlers must look a window up after window_fault, because that
 * step can destroy it.
 */
#include "simdesk/desktop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "base/base64.h"
#include "base/text.h"
#include "platform/local_time.h"

namespace orvane::simdesk {
namespace {

// Windows error codes the simulated calls report.
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_INVALID_PARAMETER = 87;
// Also the default code when a call names a window that does not exist or has been destroyed by a
// fault just before the call.
constexpr int ERROR_INVALID_WINDOW_HANDLE = 1400;
// Process access rights.
constexpr std::uint32_t PROCESS_VM_OPERATION = 0x0008;
constexpr std::uint32_t PROCESS_VM_READ = 0x0010;
constexpr std::uint32_t PROCESS_VM_WRITE = 0x0020;
// Either this right or the limited one is enough for process.is_wow64; the VM rights above are
// demanded in full by the calls that use them.
constexpr std::uint32_t PROCESS_QUERY_INFORMATION = 0x0400;
constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr std::uint32_t MEM_COMMIT = 0x1000;
constexpr std::uint32_t MEM_RELEASE = 0x8000;
// COM results.
constexpr std::int64_t E_FAIL = -2147467259;  // 0x80004005 read as signed
// Where Windows puts a minimised window.
constexpr Rect MINIMISED_RECT{-32000, -32000, -31840, -31972};

// Only the codes used by default have a text of their own. Anything else gets the general
// sentence, including the 0 that window.set_foreground reports and any code a fault supplies
// through its params.
std::string error_text(int code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_INVALID_WINDOW_HANDLE:
      return "Invalid window handle.";
    default:
      return "The operation failed.";
  }
}

// A window-manager call that reports failure: names the operation, carries the error code.
[[noreturn]] void platform_fail(const std::string& operation, int code,
                                const std::optional<Fault>& fault = std::nullopt) {
  // A scripted fault may replace the caller's default code, but only with an integer; a code of
  // another type is ignored. The override comes before the message and the extra data are built,
  // so both carry the same number.
  if (fault && fault->params.contains("code") && fault->params["code"].is_number_integer())
    code = fault->params["code"].get<int>();
  Json extra = Json::object();
  extra["operation"] = operation;
  extra["code"] = code;
  throw CallFailed(
      "platform",
      operation + " failed: [WinError " + std::to_string(code) + "] " + error_text(code), extra);
}

// Reads an optional string from a fault's params. A value that is missing or not a string gives
// the fallback, so a badly typed param changes the wording and does not stop the call.
std::string param_text(const Fault& f, const char* name, const std::string& fallback) {
  return f.params.contains(name) && f.params[name].is_string() ? f.params[name].get<std::string>()
                                                               : fallback;
}

Json rect_json(const Rect& r) {
  return Json{{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
}

// Accepts a rectangle as four integers, such as [100, 100, 900, 700], or as an object with left,
// top, right and bottom. An absent or null argument means the fallback, which lets
// desktop.set_window pass the present rectangle as its default. The order of the edges is not
// checked here, so right may be less than left.
Rect rect_arg(const Json& args, const char* name, Rect fallback) {
  if (!args.contains(name) || args[name].is_null()) return fallback;
  const Json& r = args[name];
  // Used only for the object form, after the array form and the type check below have been passed.
  auto get = [&](const char* k) { return static_cast<int>(arg_int(r, k)); };
  if (r.is_array() && r.size() == 4 &&
      std::all_of(r.begin(), r.end(), [](const Json& v) { return v.is_number_integer(); }))
    return Rect{r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
  if (!r.is_object()) throw BadRequest(std::string(name) + " must be [left, top, right, bottom]");
  return Rect{get("left"), get("top"), get("right"), get("bottom")};
}

// A token's integrity level: one of the mandatory label RIDs.
std::uint32_t integrity_arg(const Json& args, std::uint32_t fallback) {
  // The level is compared as a 64-bit number and narrowed only once accepted. Were it narrowed
  // first, 0x100001000 would lose its high bits and pass as 0x1000.
  const std::int64_t level = arg_int_or(args, "integrity", fallback);
  if (level != 0 && level != 0x1000 && level != 0x2000 && level != 0x2100 && level != 0x3000 &&
      level != 0x4000)
    throw BadRequest(
        "integrity must be 0, 4096 (low), 8192 (medium), 8448 (medium plus), 12288 "
        "(high) or 16384 (system)");
  return static_cast<std::uint32_t>(level);
}

// Turns a UTF-8 argument into the UTF-16 the model stores. A conversion error becomes BadRequest,
// so bad text counts as a wrong request and not as a failure of the simulated desktop.
std::u16string text16_arg(const Json& args, const char* name) {
  try {
    return base::utf8_to_utf16(arg_string(args, name));
  } catch (const base::UnicodeError& e) {
    throw BadRequest(std::string("Argument ") + name + " is not UTF-8 text");
  }
}

std::string to_utf8(const std::u16string& s) {
  return base::utf16_to_utf8(s);
}

// Writes each unit low byte first, the order in which Windows lays out UTF-16, whatever the host's
// own byte order: 0x20AC becomes the bytes AC 20. The count n is in units, so the encoded data
// holds 2 * n bytes and no terminating zero.
std::string encode_units(const char16_t* units, std::size_t n) {
  base::Bytes bytes(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return base::b64url_encode(bytes);
}

// Counterpart of encode_units for incoming data. The result is raw bytes; a caller that wants
// UTF-16 must check for an even length itself, as message.set_text does.
base::Bytes bytes_arg(const Json& args, const char* name) {
  try {
    return base::b64url_decode(arg_string(args, name));
  } catch (const base::ValueError&) {
    throw BadRequest(std::string("Argument ") + name + " is not Base64");
  }
}

// Takes addresses and sizes over the full 64-bit range. The unsigned case is tried first, since a
// value of 2^63 or more does not fit a signed integer; a negative number is taken by its bit
// pattern, so -1 becomes 0xFFFFFFFFFFFFFFFF and is then turned down by the range checks in
// AddressSpace.
std::uint64_t address_arg(const Json& args, const char* name) {
  const Json& v = arg(args, name);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  throw BadRequest(std::string("Argument ") + name + " must be an address");
}

// Only fills in a Window value. It has no handle and is not on the desktop until create_window
// stores it, so callers can still set fields such as text_pattern or text in between.
Window child_window(Hwnd parent, std::uint32_t pid, const char* cls, const char* role,
                    const char* uia_type, Rect rect) {
  Window w;
  w.parent = parent;
  w.pid = pid;
  w.cls = cls;
  w.role = role;
  w.uia_type = uia_type;
  w.rect = rect;
  return w;
}

// Windows that take pasted text: the messenger's input box, Notepad's edit and a single-line edit
// ("edit": a search box, whose Enter leaves its text where it is).
bool editable(const Window& w) {
  // The role decides this, not the class or the UI Automation type. The same test settles where
  // focus lands after a click, what a paste changes and which elements offer a Value pattern, so a
  // new kind of edit must be added here to take part in all of them.
  return w.role == "input" || w.role == "notepad_edit" || w.role == "edit";
}

// Takes the machine's local time and not clock_, so a line sent in the chat carries the real time
// of day even when the schedules run on another clock. If the local time cannot be had, a fixed
// "00:00:00" keeps the chat line in its usual form.
std::string wall_time() {
  platform::LocalTime local;
  if (!platform::local_time(std::time(nullptr), &local)) return "00:00:00";
  char buf[16];
  std::strftime(buf, sizeof(buf), "%H:%M:%S", &local.fields);
  return buf;
}

// The desktop's schedules (the trader's mouse, focus changes, late keys): events with a clock
// reading `at`, kept in time order, an event added after those of the same time.
template <class Event>
void add_in_time_order(std::vector<Event>& events, Event event) {
  // upper_bound finds the first event strictly later than the new one. With events at 1, 2 and 3,
  // another at 2 goes in just before the 3. This is what keeps a mouse release after its press
  // when both have the same time.
  const auto pos = std::upper_bound(events.begin(), events.end(), event.at,
                                    [](double at, const Event& other) { return at < other.at; });
  events.insert(pos, std::move(event));
}

// Plays, in order, and removes the events whose time has come.
template <class Event, class Play>
void play_due_events(std::vector<Event>& events, double now, Play play) {
  // Relies on the time order kept by add_in_time_order: the loop stops at the first event still in
  // the future. The played events are erased together afterwards, so play must not add to or
  // remove from the same list, which would invalidate the iterator. An event due exactly now is
  // played.
  auto due = events.begin();
  for (; due != events.end() && due->at <= now; ++due) play(*due);
  events.erase(events.begin(), due);
}

}  // namespace

// ---- AddressSpace ----

AddressSpace::AddressSpace(bool is_32bit)
    : next_(is_32bit ? 0x00A20000ULL : 0x000001D4C5A30000ULL),
      limit_(is_32bit ? 0x7FFF0000ULL : 0x00007FFFFFFF0000ULL) {}

// Hands out addresses in rising order and never reuses one, so a stale address into a freed block
// finds nothing. A result of 0 means failure: a size of 0, more than 256 MiB, or no room below the
// limit. The memory starts zeroed.
std::uint64_t AddressSpace::alloc(std::uint64_t size) {
  constexpr std::uint64_t GRANULE = 0x10000;
  if (size == 0 || size > (256ULL << 20) || next_ + size > limit_) return 0;
  std::uint64_t base = next_;
  blocks_[base] = std::vector<std::uint8_t>(size, 0);
  // Rounds the size up to 64 KiB and adds one more 64 KiB. A block of 1 byte moves next_ by
  // 0x20000, one of 0x10001 bytes by 0x30000, so an overrun lands in a gap and not in the
  // neighbouring block.
  next_ += (size + GRANULE - 1) / GRANULE * GRANULE + GRANULE;  // a gap between blocks
  return base;
}

// Only the exact base returned by alloc is accepted. An address inside a block, or a second free
// of the same base, returns false and changes nothing.
bool AddressSpace::free(std::uint64_t base) {
  return blocks_.erase(base) == 1;
}

// Finds the block that holds the whole range, or nullptr. upper_bound gives the first block
// starting after the address, so the one before it is the only candidate.
std::vector<std::uint8_t>* AddressSpace::find(std::uint64_t address, std::uint64_t size) {
  auto it = blocks_.upper_bound(address);
  if (it == blocks_.begin()) return nullptr;
  --it;
  std::uint64_t offset = address - it->first;
  // Comparing with the space that is left avoids adding offset and size, which could wrap round.
  // In a 20-byte block, 16 bytes at offset 8 are refused because only 12 remain; a size of 0 at
  // the very end is accepted.
  if (offset > it->second.size() || size > it->second.size() - offset) return nullptr;
  return &it->second;
}

bool AddressSpace::write(std::uint64_t address, const std::uint8_t* data, std::uint64_t size) {
  auto* block = find(address, size);
  if (block == nullptr) return false;
  // find has proved that the range fits but returns only the bytes, so the block's start is looked
  // up again to turn the address into an offset. The step back is valid because find would have
  // failed had no block started at or before the address.
  auto it = blocks_.upper_bound(address);
  --it;
  if (size > 0) std::memcpy(block->data() + (address - it->first), data, size);
  return true;
}

// Applies the same range test as find, repeated here because find is not const. It is all or
// nothing: a range that runs past the block leaves out untouched and returns false.
bool AddressSpace::read(std::uint64_t address, std::uint8_t* out, std::uint64_t size) const {
  auto it = blocks_.upper_bound(address);
  if (it == blocks_.begin()) return false;
  --it;
  std::uint64_t offset = address - it->first;
  if (offset > it->second.size() || size > it->second.size() - offset) return false;
  if (size > 0) std::memcpy(out, it->second.data() + offset, size);
  return true;
}

// ---- model operations ----

std::uint32_t Desktop::start_process(const std::string& image, bool is_32bit) {
  // Each process gets one thread, and create_window gives that thread to the process's windows
  // unless they name another. The foreground rule and window.attach_thread_input compare these
  // thread ids. Process and thread numbers rise by 4 and are not handed out again when a process
  // ends.
  Process p;
  p.pid = s_.next_pid;
  s_.next_pid += 4;
  p.image = image;
  p.is_32bit = is_32bit;
  p.thread = s_.next_tid;
  s_.next_tid += 4;
  p.memory = AddressSpace(is_32bit);
  s_.processes[p.pid] = p;
  return p.pid;
}

// The one way a window enters the model. The process and the parent are checked before anything
// changes, so a refusal leaves no half-linked window. It gives out the handle, fills in the thread
// and the UI Automation type when they are empty, and links the window to its parent or to the
// z-order. Foreground and focus stay as they are; a caller that wants the new window active must
// set them.
Hwnd Desktop::create_window(Window w) {
  if (w.pid != 0 && !s_.processes.contains(w.pid))
    throw BadRequest("No process " + std::to_string(w.pid));
  if (w.parent != 0 && window(w.parent) == nullptr)
    throw BadRequest("No window " + std::to_string(w.parent));
  w.hwnd = s_.next_hwnd;
  s_.next_hwnd += 0x2A;
  if (w.tid == 0 && w.pid != 0) w.tid = s_.processes[w.pid].thread;
  if (w.uia_type.empty()) w.uia_type = w.parent == 0 ? "Window" : "Pane";
  Hwnd h = w.hwnd;
  if (w.parent != 0)
    s_.windows[w.parent].children.push_back(h);
  else
    s_.z.insert(s_.z.begin(), h);
  s_.windows[h] = std::move(w);
  // The handle was put at the very front, but raise needs the stored window to read its topmost
  // flag. It therefore runs after the store and moves an ordinary window behind the topmost ones.
  if (s_.windows[h].parent == 0) raise(h);
  return h;
}

// Removes a window with all its descendants, children first, so that a stored window never names a
// parent that is gone; root_of depends on that. Foreground and focus are cleared when they pointed
// at a removed window, and no other window is activated in its place. An unknown handle is
// ignored.
void Desktop::destroy_window(Hwnd hwnd) {
  Window* w = window(hwnd);
  if (w == nullptr) return;
  // Loops over a copy, since each recursive call erases its child from this window's own list.
  for (Hwnd child : std::vector<Hwnd>(w->children)) destroy_window(child);
  w = window(hwnd);
  if (w->parent != 0) {
    auto& siblings = s_.windows[w->parent].children;
    std::erase(siblings, hwnd);
  }
  std::erase(s_.z, hwnd);
  if (s_.foreground == hwnd) s_.foreground = 0;
  if (s_.focus == hwnd) s_.focus = 0;
  s_.windows.erase(hwnd);
}

Window* Desktop::window(Hwnd hwnd) {
  auto it = s_.windows.find(hwnd);
  return it == s_.windows.end() ? nullptr : &it->second;
}

Window& Desktop::existing(Hwnd hwnd) {
  Window* w = window(hwnd);
  if (w == nullptr) throw BadRequest("No window " + std::to_string(hwnd));
  return *w;
}

// Climbs to the top-level window; a top-level handle is its own root and an unknown one gives 0.
// The loop does not test for a missing parent, because create_window refuses one and
// destroy_window removes children before their parent.
Hwnd Desktop::root_of(Hwnd hwnd) const {
  auto it = s_.windows.find(hwnd);
  if (it == s_.windows.end()) return 0;
  while (it->second.parent != 0) it = s_.windows.find(it->second.parent);
  return it->first;
}

// A window counts as visible only if it and each ancestor have the flag set, so a child of a
// hidden window is not visible. Being minimised plays no part: such a window still answers true,
// as with IsWindowVisible.
bool Desktop::visible_chain(Hwnd hwnd) const {
  for (auto it = s_.windows.find(hwnd); it != s_.windows.end();
       it = s_.windows.find(it->second.parent)) {
    if (!it->second.visible) return false;
    if (it->second.parent == 0) return true;
  }
  return false;
}

// The stored rectangle is kept while a window is minimised, so restoring needs no saved copy.
// Children of a minimised window report the same off-screen place, because the test looks at the
// root.
Rect Desktop::reported_rect(const Window& w) const {
  const Window& top = s_.windows.at(root_of(w.hwnd));
  return top.minimised ? MINIMISED_RECT : w.rect;
}

// Goes down from a window already known to contain the point. Child rectangles are in screen
// coordinates, so no offset is added on the way. Where siblings overlap, the one created first
// wins, since children are kept in creation order. Hidden children are passed over with everything
// inside them.
Hwnd Desktop::deepest_at(Hwnd hwnd, int x, int y) const {
  const Window& w = s_.windows.at(hwnd);
  for (Hwnd child : w.children) {
    const Window& c = s_.windows.at(child);
    if (c.visible && c.rect.contains(x, y)) return deepest_at(child, x, y);
  }
  return hwnd;
}

// Searches the z-order from the front, so the first visible, unminimised window that covers the
// point takes it, even if another window has the foreground. Empty desktop gives 0.
Hwnd Desktop::window_from_point(int x, int y) const {
  for (Hwnd top : s_.z) {
    const Window& w = s_.windows.at(top);
    if (w.visible && !w.minimised && w.rect.contains(x, y)) return deepest_at(top, x, y);
  }
  return 0;
}

// Moves a top-level window to the front of its band (topmost windows stay in front).
void Desktop::raise(Hwnd top) {
  // The handle is taken out before the new place is sought, which keeps it in the list once. With
  // a topmost T in front of A and B, raising B gives T, B, A; raising T, or another topmost
  // window, puts it first. Foreground and focus are not touched.
  std::erase(s_.z, top);
  bool topmost = s_.windows.at(top).topmost;
  auto pos = s_.z.begin();
  if (!topmost)
    while (pos != s_.z.end() && s_.windows.at(*pos).topmost) ++pos;
  s_.z.insert(pos, top);
}

// Chooses the first editable descendant met in the window table, or the window itself if it has
// none. Keys sent to a window without an edit are thus recorded on the top-level window.
Hwnd Desktop::default_focus(Hwnd top) const {
  for (const auto& [h, w] : s_.windows)
    if (editable(w) && root_of(h) == top) return h;
  return top;
}

void Desktop::activate(Hwnd top) {
  s_.foreground = top;
  raise(top);
  // Focus that is already inside the window stays where it was, so activating the messenger again
  // does not pull the focus out of its search box. Only focus from elsewhere moves to the default
  // edit.
  if (root_of(s_.focus) != top) s_.focus = default_focus(top);
}

// Where keystrokes go: the focused window when it belongs to the foreground window.
Hwnd Desktop::keyboard_target() const {
  // Covers the case where the focus was cleared or lies in another window: the key then goes to
  // the foreground window's default edit, without s_.focus being changed. No foreground window
  // means 0, and the key reaches nothing.
  if (s_.foreground == 0) return 0;
  if (s_.focus != 0 && root_of(s_.focus) == s_.foreground) return s_.focus;
  return default_focus(s_.foreground);
}

// Carries out a focus change. A handle of 0, or of a window that has gone since the change was
// scheduled, stands for the front-most visible, unminimised window other than `except`, which
// matters only for that choice. The parameter `activate` hides the method of the same name, so the
// steps are spelled out here.
void Desktop::change_focus(Hwnd to, bool activate, Hwnd except) {
  if (to == 0 || window(to) == nullptr) {
    to = 0;
    for (Hwnd h : s_.z)
      if (h != except && s_.windows.at(h).visible && !s_.windows.at(h).minimised) {
        to = h;
        break;
      }
  }
  if (to == 0) {
    // With no window left to choose, a change that activates leaves the desktop without foreground
    // or focus, while one that does not activate has no effect at all.
    if (!activate) return;
    s_.foreground = 0;
    s_.focus = 0;
    return;
  }
  const Hwnd control = to;
  // Keeps the control as named and works on its top-level window, since only top-level windows are
  // in the z-order and can hold the foreground.
  to = root_of(to);
  if (control != to && activate) {
    // A control named: the keyboard focus moves to it, inside its window (a search box that
    // takes the focus); its window takes the foreground if it has not got it.
    s_.foreground = to;
    raise(to);
    s_.focus = control;
    return;
  }
  if (!activate) {
    // In front of everything, the topmost band included, without taking the foreground.
    s_.windows.at(to).topmost = true;
    // Does not go through raise: with the topmost flag set, raise would do the same, but the flag
    // stays on afterwards and keeps the window above ordinary ones in later raises. Keys still go
    // to the old foreground window, while a click at a covered point now hits this one.
    std::erase(s_.z, to);
    s_.z.insert(s_.z.begin(), to);
    return;
  }
  s_.foreground = to;
  raise(to);
  // Unlike activate, this resets the focus to the default edit even when it was already somewhere
  // in this window.
  s_.focus = default_focus(to);
}

void Desktop::steal_focus(const Fault& fault, Hwnd except) {
  // The conditional yields a temporary Json, which the const reference keeps alive to the end of
  // the function. Params of the wrong type are not refused: a `to` that is no integer becomes 0,
  // the front-most other window, and an `activate` that is no boolean counts as true.
  const Json& to = fault.params.contains("to") ? fault.params["to"] : Json(0);
  const Json& activate = fault.params.contains("activate") ? fault.params["activate"] : Json(true);
  change_focus(to.is_number_integer() ? to.get<Hwnd>() : 0,
               !activate.is_boolean() || activate.get<bool>(), except);
}

// The foreground window is read anew for each event, so two due changes without a target each move
// away from whichever window is in front at that moment.
void Desktop::run_focus_schedule() {
  play_due_events(s_.focus_schedule, clock_.monotonic(), [this](const State::FocusChange& change) {
    change_focus(change.to, change.activate, s_.foreground);
  });
}

// The key goes to the window it was aimed at when pressed, wherever the focus is now. If that
// window has been destroyed meanwhile, the key is lost.
void Desktop::run_late_enters() {
  play_due_events(s_.late_enters, clock_.monotonic(), [this](const State::LateKey& key) {
    if (Window* w = window(key.to)) take_enter(*w);
  });
}

// The effect of Enter depends on the role. Notepad's edit gains a line break; the messenger's
// input box sends its text, which goes to `sent` and to the chat pane and is then cleared; other
// windows keep their text. The event is recorded in each case, so an Enter on an empty input box
// shows up in desktop.received though nothing was sent.
void Desktop::take_enter(Window& w) {
  record(w.hwnd, Json{{"event", "enter"}});
  if (w.role == "notepad_edit") {
    w.text.edit() += u"\r\n";
  } else if (w.role == "input" && !w.text->empty()) {
    // The text must be copied out before the box is cleared, as it is used again for the chat line
    // below.
    std::string line = to_utf8(w.text);
    w.sent.edit().push_back(line);
    w.text.edit().clear();
    Window& top = s_.windows.at(root_of(w.hwnd));
    for (Hwnd c : top.children)
      if (s_.windows.at(c).role == "chat_pane")
        append_chat(s_.windows.at(c), TRADER_NAME, wall_time(), line);
  }
}

// Runs only when the pointer, the button or the screen is read, not before each call. If a press
// at 1.0 and its release at 1.2 are both due at a poll at 1.5, that poll sees just the released
// button, as a slow poller would miss a quick click.
void Desktop::run_mouse_schedule() {
  play_due_events(s_.mouse_schedule, clock_.monotonic(), [this](const State::MouseEvent& event) {
    s_.cursor_x = event.x;
    s_.cursor_y = event.y;
    s_.left_down = event.press;
  });
}

// Adds to the log that desktop.received returns. A window that no longer exists is passed over
// without an error.
void Desktop::record(Hwnd hwnd, Json event) {
  if (Window* w = window(hwnd)) w->received.edit().push_back(std::move(event));
}

void Desktop::append_chat(Window& pane, const std::string& sender, const std::string& time,
                          const std::string& text) {
  // Builds one line of the form "Desk (09:30:00): bid 25-10" and ends it with CR LF. Incoming
  // messages and the trader's own sent lines both come through here, so a reader of the pane sees
  // one format.
  std::string line = sender + " (" + time + "): " + text + "\r\n";
  pane.text.edit() += base::utf8_to_utf16(line);
}

// Takes a scripted fault for this call and window and carries out the effects common to window
// calls. "destroy" removes the window and returns nothing, so the caller then meets a missing
// handle on its normal path. "busy" delays the answer, by 1 second unless given, and lets the call
// go on. Other effects are returned for the caller to act on.
std::optional<Fault> Desktop::window_fault(const std::string& call, Hwnd hwnd) {
  auto fault = faults_.take(call, hwnd);
  if (fault && fault->effect == "destroy") {
    destroy_window(hwnd);
    return std::nullopt;
  }
  if (fault && fault->effect == "busy") {
    // The window's thread answers late: the message waits as long.
    dispatcher_->delay_answer(fault->params.value("seconds", 1.0));
    return std::nullopt;
  }
  return fault;
}

// The handle must hold every bit asked for; an access of 0 accepts any open handle. When a process
// ends its handles stay open, so a handle can be valid while this returns nullptr for its process.
Process* Desktop::process_of_handle(std::uint64_t handle, std::uint32_t access) {
  auto it = s_.handles.find(handle);
  if (it == s_.handles.end() || (it->second.access & access) != access) return nullptr;
  auto p = s_.processes.find(it->second.pid);
  return p == s_.processes.end() ? nullptr : &p->second;
}

// ---- methods ----

void Desktop::register_methods(Dispatcher& d) {
  // Must be set before a call with a "busy" fault arrives, since window_fault delays the answer
  // through this pointer.
  dispatcher_ = &d;
  add_window_methods(d);
  add_message_methods(d);
  add_process_methods(d);
  add_uia_methods(d);
  add_input_methods(d);
  add_script_methods(d);
  // The order matters when both are due: focus moves first. A late Enter is not affected by that
  // move, because it carries its own target window.
  d.add_before_call([this] {
    run_focus_schedule();
    run_late_enters();
  });
  // Saves a full copy of s_ and returns the function that puts it back. Only what lives in State
  // is restored, so new desktop data belongs there; the clock and the faults are not part of it.
  d.add_snapshot([this] {
    auto saved = std::make_shared<State>(s_);
    return [this, saved] { s_ = *saved; };
  });
  // Counts what is still held. Handles that were not closed and blocks that were not freed in a
  // target process show up here, which makes leaks in the caller measurable.
  d.add_stats("desktop", [this] {
    std::size_t blocks = 0;
    for (const auto& [pid, p] : s_.processes) blocks += p.memory.live_blocks();
    Json r = Json::object();
    r["processes"] = s_.processes.size();
    r["windows"] = s_.windows.size();
    r["open_handles"] = s_.handles.size();
    r["remote_allocations"] = blocks;
    return r;
  });
}

void Desktop::add_window_methods(Dispatcher& d) {
  const std::set<std::string> destroy = {"destroy"};
  for (const char* call :
       {"window.class_name", "window.title", "window.thread_process", "window.rect",
        "window.is_window", "window.is_visible", "window.is_iconic", "window.root", "window.parent",
        "window.show", "window.set_foreground", "window.bring_to_top", "window.set_topmost",
        "window.enum_children"})
    faults_.declare(call, destroy);
  faults_.declare("window.enum_top");
  faults_.declare("window.foreground");
  faults_.declare("window.attach_thread_input");
  faults_.declare("window.from_point");

  d.add("window.enum_top", Access::read, [this](const Json&) {
    // Without a fault the list holds all top-level windows from front to back, hidden and
    // minimised ones included; filtering is left to the caller.
    if (auto f = faults_.take("window.enum_top"))
      platform_fail("EnumWindows", ERROR_ACCESS_DENIED, f);
    return Json(s_.z);
  });
  d.add("window.enum_children", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    if (auto f = window_fault("window.enum_children", h))
      platform_fail("EnumChildWindows", ERROR_ACCESS_DENIED, f);
    Json out = Json::array();
    // Lists each child followed at once by its own descendants, in creation order. An unknown
    // handle gives an empty list and not a failure.
    std::function<void(Hwnd)> walk = [&](Hwnd p) {
      for (Hwnd c : s_.windows.at(p).children) {
        out.push_back(c);
        walk(c);
      }
    };
    if (window(h) != nullptr) walk(h);
    return out;
  });
  d.add("window.class_name", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.class_name", h);
    // Looked up after the fault has been taken, since "destroy" would leave an earlier pointer
    // dangling. A missing window and a failed read both give an empty string, so the caller cannot
    // tell them from a window without a class name; the title below works the same way.
    Window* w = window(h);
    return Json(w == nullptr || f ? "" : w->cls);
  });
  d.add("window.title", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.title", h);
    Window* w = window(h);
    return Json(w == nullptr || f ? "" : w->title);
  });
  d.add("window.thread_process", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.thread_process", h);
    Window* w = window(h);
    Json r = Json::object();
    r["tid"] = w == nullptr || f ? 0 : w->tid;
    r["pid"] = w == nullptr || f ? 0 : w->pid;
    return r;
  });
  d.add("window.rect", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.rect", h);
    if (f) platform_fail("GetWindowRect", ERROR_INVALID_WINDOW_HANDLE, f);
    Window* w = window(h);
    // Unlike the class and title reads, a missing window is an error here, so a window destroyed
    // during this very call ends in the invalid handle code.
    if (w == nullptr) platform_fail("GetWindowRect", ERROR_INVALID_WINDOW_HANDLE);
    return rect_json(reported_rect(*w));
  });
  d.add("window.is_window", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.is_window", h);
    return Json(!f && window(h) != nullptr);
  });
  d.add("window.is_visible", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.is_visible", h);
    return Json(!f && visible_chain(h));
  });
  d.add("window.is_iconic", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.is_iconic", h);
    Window* w = window(h);
    return Json(!f && w != nullptr && w->minimised);
  });
  d.add("window.root", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.root", h);
    return Json(f ? 0 : root_of(h));
  });
  d.add("window.parent", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.parent", h);
    if (f) platform_fail("GetParent", ERROR_INVALID_WINDOW_HANDLE, f);
    Window* w = window(h);
    return Json(w == nullptr ? 0 : w->parent);
  });
  d.add("window.show", Access::write, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    std::string cmd = arg_string(args, "cmd");
    if (cmd != "restore" && cmd != "show") throw BadRequest("cmd must be restore or show");
    window_fault("window.show", h);
    Window* w = window(h);
    if (w == nullptr) return Json(false);
    // The answer is the visibility before the call, as with ShowWindow, and not a sign of success.
    // "show" leaves a minimised window minimised; only "restore" clears that. Neither changes the
    // z-order or the foreground.
    bool was_visible = w->visible;
    w->visible = true;
    if (cmd == "restore") w->minimised = false;
    return Json(was_visible);
  });
  d.add("window.foreground", Access::read, [this](const Json&) {
    if (faults_.take("window.foreground")) return Json(0);
    return Json(s_.foreground);
  });
  faults_.declare("window.set_foreground", {"destroy", "steal_focus"});
  d.add("window.set_foreground", Access::write, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.set_foreground", h);
    if (f && f->effect == "fail") platform_fail("SetForegroundWindow", 0, f);
    if (window(h) == nullptr) platform_fail("SetForegroundWindow", ERROR_INVALID_WINDOW_HANDLE);
    Hwnd fg = s_.foreground;
    // Models the Windows rule that a background program may not take the foreground. It is allowed
    // while Alt is held, when there is no foreground window, when the window already has the
    // foreground, or when the caller's input is attached to the foreground thread. Otherwise the
    // call fails with code 0.
    bool allowed = s_.alt_down || fg == 0 || root_of(h) == fg;
    if (!allowed) {
      // The lookup cannot miss, because destroy_window clears s_.foreground when it removes that
      // window. The attachment counts in either direction.
      std::uint32_t fg_tid = s_.windows.at(fg).tid;
      allowed = s_.attached.contains({CALLER_THREAD_ID, fg_tid}) ||
                s_.attached.contains({fg_tid, CALLER_THREAD_ID});
    }
    if (!allowed) platform_fail("SetForegroundWindow", 0);
    activate(root_of(h));
    // The theft follows a successful activation and the call still returns true. A caller learns
    // of it only by reading the foreground again.
    if (f && f->effect == "steal_focus") steal_focus(*f, root_of(h));
    return Json(true);
  });
  d.add("window.bring_to_top", Access::write, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("window.bring_to_top", h);
    if (f) platform_fail("BringWindowToTop", ERROR_ACCESS_DENIED, f);
    if (window(h) == nullptr) platform_fail("BringWindowToTop", ERROR_INVALID_WINDOW_HANDLE);
    raise(root_of(h));
    return Json(true);
  });
  d.add("window.attach_thread_input", Access::write, [this](const Json& args) {
    auto from = static_cast<std::uint32_t>(arg_int(args, "from"));
    auto to = static_cast<std::uint32_t>(arg_int(args, "to"));
    bool attach = arg_bool_or(args, "attach", true);
    if (auto f = faults_.take("window.attach_thread_input"))
      platform_fail("AttachThreadInput", ERROR_ACCESS_DENIED, f);
    // Threads exist in the model as the caller's own or as the one thread of a running process.
    // Any other id, or a thread attached to itself, is an invalid parameter.
    auto known = [this](std::uint32_t tid) {
      if (tid == CALLER_THREAD_ID) return true;
      for (const auto& [pid, p] : s_.processes)
        if (p.thread == tid) return true;
      return false;
    };
    if (from == to || !known(from) || !known(to))
      platform_fail("AttachThreadInput", ERROR_INVALID_PARAMETER);
    if (attach) {
      s_.attached.insert({from, to});
    } else {
      // Detaching must name the pair in the direction in which it was attached; the reverse pair
      // is not found and fails.
      auto it = s_.attached.find({from, to});
      if (it == s_.attached.end()) platform_fail("AttachThreadInput", ERROR_INVALID_PARAMETER);
      s_.attached.erase(it);
    }
    return Json(true);
  });
  d.add("window.set_topmost", Access::write, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    bool topmost = arg_bool_or(args, "topmost", true);
    auto f = window_fault("window.set_topmost", h);
    if (f) platform_fail("SetWindowPos", ERROR_ACCESS_DENIED, f);
    Window* w = window(h);
    if (w == nullptr) platform_fail("SetWindowPos", ERROR_INVALID_WINDOW_HANDLE);
    Hwnd top = root_of(h);
    // The flag is set before raise, which reads it to choose the band. Clearing it puts the window
    // at the front of the ordinary windows, behind any that are still topmost. The call works on
    // the root and makes it visible, even when a child was named.
    s_.windows.at(top).topmost = topmost;
    s_.windows.at(top).visible = true;
    raise(top);
    return Json(true);
  });
  d.add("window.current_thread_id", Access::read,
        [](const Json&) { return Json(CALLER_THREAD_ID); });
  d.add("window.set_dpi_aware", Access::read, [](const Json&) { return Json(true); });
  d.add("window.from_point", Access::read, [this](const Json& args) {
    int x = static_cast<int>(arg_int(args, "x")), y = static_cast<int>(arg_int(args, "y"));
    if (faults_.take("window.from_point")) return Json(0);
    return Json(window_from_point(x, y));
  });
  // GetGUIThreadInfo's hwndFocus: the keyboard focus when it belongs to the thread, else 0; a
  // focused element without a window of its own answers as the window that hosts it.
  faults_.declare("window.gui_thread_focus");
  d.add("window.gui_thread_focus", Access::read, [this](const Json& args) {
    auto tid = static_cast<std::uint32_t>(arg_int(args, "tid"));
    if (auto f = faults_.take("window.gui_thread_focus"))
      platform_fail("GetGUIThreadInfo", ERROR_INVALID_PARAMETER, f);
    // No focus, or focus in a window of another thread, gives 0. From a windowless element the
    // search climbs to the nearest ancestor that has a handle of its own.
    const Window* w = window(s_.focus);
    if (w == nullptr || w->tid != tid) return Json(0);
    while (w->windowless && w->parent != 0) w = window(w->parent);
    return Json(w->hwnd);
  });
}

void Desktop::add_message_methods(Dispatcher& d) {
  faults_.declare("message.get_text_length", {"destroy", "value", "busy"});
  faults_.declare("message.get_text", {"destroy", "busy"});
  faults_.declare("message.get_text_range", {"destroy", "busy"});
  // What WM_GETTEXT reads: an edit's text (shared, not copied), any other window's title.
  auto window_text = [](const Window& w) {
    return w.role.empty() ? Shared<std::u16string>(base::utf8_to_utf16(w.title)) : w.text;
  };
  d.add("message.get_text_length", Access::read, [this, window_text](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    auto f = window_fault("message.get_text_length", h);
    // Lets a script report a length that does not match the text, -1 by default, to test callers
    // that size a buffer from it. The normal answer counts UTF-16 units without the terminating
    // zero.
    if (f && f->effect == "value") return Json(f->params.value("value", std::int64_t{-1}));
    if (f) platform_fail("SendMessageW", ERROR_ACCESS_DENIED, f);
    Window* w = window(h);
    if (w == nullptr) return Json(0);
    return Json(static_cast<std::int64_t>(window_text(*w)->size()));
  });
  // WM_GETTEXT: copies at most buffer_units - 1 units and a terminating zero.
  d.add("message.get_text", Access::read, [this, window_text](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    std::int64_t units = arg_int(args, "buffer_units");
    auto f = window_fault("message.get_text", h);
    if (f) platform_fail("SendMessageW", ERROR_ACCESS_DENIED, f);
    Window* w = window(h);
    Json r = Json::object();
    r["result"] = 0;
    r["data"] = "";
    if (w == nullptr || units <= 0) return r;
    const Shared<std::u16string> text = window_text(*w);
    // With "HELLO!" and buffer_units of 5, n is 4 and the data is "HELL". A buffer of 1 has room
    // for the terminator only and gives an empty result. The terminator is not part of the data
    // sent back, and units is above 0 here, so the subtraction cannot go negative.
    std::size_t n = std::min<std::size_t>(text->size(), static_cast<std::size_t>(units - 1));
    r["result"] = n;
    r["data"] = encode_units(text->data(), n);
    return r;
  });
  // WM_SETTEXT: an edit's text, any other window's title; true when set. Effect "ignore": the
  // window answers true and keeps its text (a control that does not take its text that way).
  faults_.declare("message.set_text", {"destroy", "busy", "ignore"});
  d.add("message.set_text", Access::write, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    const base::Bytes data = bytes_arg(args, "data");
    // The data is decoded and checked before the fault is taken, so a malformed request does not
    // use up a scripted fault. Units are then read low byte first: 41 00 becomes "A".
    if (data.size() % 2 != 0) throw BadRequest("data must hold whole UTF-16 units");
    std::u16string text(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::optional<Fault> f = window_fault("message.set_text", h);
    if (f && f->effect != "ignore") platform_fail("SendMessageW", ERROR_ACCESS_DENIED, f);
    Window* w = window(h);
    if (w == nullptr) return Json(false);
    // Only "ignore" can still be set at this point. It answers true without changing the text or
    // recording an event, so the caller must read the text back to notice.
    if (f) return Json(true);
    if (w->role.empty())
      w->title = to_utf8(text);
    else
      w->text = text;
    record(h, Json{{"event", "set_text"}, {"text", to_utf8(text)}});
    return Json(true);
  });
  // EM_GETTEXTRANGE: the record lives in the owning process's memory, laid out for that
  // process's bitness; the text goes where the record's pointer says.
  d.add("message.get_text_range", Access::read, [this](const Json& args) {
    Hwnd h = arg_int(args, "hwnd");
    std::uint64_t address = address_arg(args, "address");
    auto f = window_fault("message.get_text_range", h);
    if (f) platform_fail("SendMessageW", ERROR_ACCESS_DENIED, f);
    Window* w = window(h);
    if (w == nullptr || w->role.empty()) return Json(0);
    auto p = s_.processes.find(w->pid);
    if (p == s_.processes.end()) return Json(0);
    const bool is32 = p->second.is_32bit;
    std::uint8_t rec[16] = {};
    // The record is two 32-bit positions and then a pointer: 4 bytes wide in a 32-bit process, 12
    // bytes in all, and 8 bytes wide in a 64-bit one, 16 in all. A record that does not lie wholly
    // inside one allocated block gives 0.
    if (!p->second.memory.read(address, rec, is32 ? 12 : 16)) return Json(0);
    std::int32_t cp_min, cp_max;
    std::memcpy(&cp_min, rec, 4);
    std::memcpy(&cp_max, rec + 4, 4);
    std::uint64_t target = 0;
    if (is32) {
      std::uint32_t t32;
      std::memcpy(&t32, rec + 8, 4);
      target = t32;
    } else {
      std::memcpy(&target, rec + 8, 8);
    }
    const auto len = static_cast<std::int64_t>(w->text->size());
    // The range is forced into the text, and a negative end means up to the last unit. With 10
    // units, a range of 4 to -1 gives lo 4 and hi 10, so 6 units are copied. An end before the
    // start is raised to the start and copies nothing.
    std::int64_t lo = std::clamp<std::int64_t>(cp_min, 0, len);
    std::int64_t hi = cp_max < 0 ? len : std::clamp<std::int64_t>(cp_max, lo, len);
    // One unit more than the text, left at zero, is the terminator. In the example above 14 bytes
    // are written although the answer is 6, so the target buffer needs room for the extra unit.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(hi - lo + 1) * 2, 0);
    for (std::int64_t i = lo; i < hi; ++i) {
      char16_t u = w->text.get()[static_cast<std::size_t>(i)];
      out[static_cast<std::size_t>(i - lo) * 2] = static_cast<std::uint8_t>(u & 0xFF);
      out[static_cast<std::size_t>(i - lo) * 2 + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    // The write is refused whole when the buffer is too small. The caller then gets 0, the same
    // answer as for an empty range, and no partial text.
    if (!p->second.memory.write(target, out.data(), out.size())) return Json(0);
    return Json(hi - lo);
  });
}

void Desktop::add_process_methods(Dispatcher& d) {
  faults_.declare("process.list", {"vanish"});
  for (const char* call : {"process.open", "process.is_wow64", "process.alloc", "process.write",
                           "process.read", "process.free", "process.close"})
    faults_.declare(call);

  // The calls below change the desktop but refuse a request only before they change anything,
  // so they need no snapshot to roll back (a snapshot copies every window's text, and the chat
  // read makes five of these calls).
  d.add("process.list", Access::read, [this](const Json&) {
    // Asks for "fail" alone, which concerns the whole listing. "vanish" is asked for separately in
    // the loop with each pid, so one process can be left out while the rest are listed.
    if (auto f = faults_.take_effect("process.list", "fail"))
      platform_fail("CreateToolhelp32Snapshot", ERROR_ACCESS_DENIED, f);
    Json out = Json::array();
    for (const auto& [pid, p] : s_.processes) {
      // A process that ends while it is listed, or denies access, is left out.
      if (p.denied || faults_.take_effect("process.list", "vanish", pid)) continue;
      out.push_back(Json{{"pid", pid}, {"image", p.image}});
    }
    return out;
  });
  d.add("process.open", Access::read, [this](const Json& args) {
    auto access = static_cast<std::uint32_t>(arg_int(args, "access"));
    auto pid = static_cast<std::uint32_t>(arg_int(args, "pid"));
    if (faults_.take("process.open", pid)) return Json(0);
    auto p = s_.processes.find(pid);
    if (p == s_.processes.end() || p->second.denied) return Json(0);
    std::uint64_t handle = s_.next_handle;
    s_.next_handle += 4;
    // The requested rights are stored as given and tested only when the handle is used, through
    // process_of_handle. Opening with too few rights therefore succeeds, and the later read or
    // write fails.
    s_.handles[handle] = State::OpenHandle{pid, access};
    return Json(handle);
  });
  d.add("process.is_wow64", Access::read, [this](const Json& args) {
    auto handle = static_cast<std::uint64_t>(arg_int(args, "handle"));
    Json r = Json{{"ok", false}, {"wow64", false}};
    if (faults_.take("process.is_wow64", static_cast<std::int64_t>(handle))) return r;
    // Access 0 finds the process for any open handle, and the rights are tested afterwards because
    // either query right is enough, which process_of_handle cannot express. Testing p first keeps
    // h from being used when the handle is unknown.
    Process* p = process_of_handle(handle, 0);
    auto h = s_.handles.find(handle);
    if (p == nullptr ||
        (h->second.access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0)
      return r;
    r["ok"] = true;
    r["wow64"] = p->is_32bit;
    return r;
  });
  d.add("process.alloc", Access::read, [this](const Json& args) {
    auto handle = static_cast<std::uint64_t>(arg_int(args, "handle"));
    std::uint64_t size = address_arg(args, "size");
    auto type = static_cast<std::uint32_t>(arg_int(args, "type"));
    if (faults_.take("process.alloc", static_cast<std::int64_t>(handle))) return Json(0);
    Process* p = process_of_handle(handle, PROCESS_VM_OPERATION);
    // Only a commit at an address chosen by the system is modelled. A request without MEM_COMMIT,
    // or for a given address, gives 0, as does a size that AddressSpace refuses.
    if (p == nullptr || (type & MEM_COMMIT) == 0 || address_arg(args, "address") != 0)
      return Json(0);
    return Json(p->memory.alloc(size));
  });
  d.add("process.write", Access::read, [this](const Json& args) {
    auto handle = static_cast<std::uint64_t>(arg_int(args, "handle"));
    std::uint64_t address = address_arg(args, "address");
    base::Bytes data = bytes_arg(args, "data");
    Json r = Json{{"ok", false}, {"written", 0}};
    if (faults_.take("process.write", static_cast<std::int64_t>(handle))) return r;
    // Needs both the write and the operation right, as WriteProcessMemory does. The write is all
    // or nothing, so `written` is either 0 or the full size.
    Process* p = process_of_handle(handle, PROCESS_VM_WRITE | PROCESS_VM_OPERATION);
    if (p == nullptr || !p->memory.write(address, data.data(), data.size())) return r;
    r["ok"] = true;
    r["written"] = data.size();
    return r;
  });
  d.add("process.read", Access::read, [this](const Json& args) {
    auto handle = static_cast<std::uint64_t>(arg_int(args, "handle"));
    std::uint64_t address = address_arg(args, "address");
    std::uint64_t size = address_arg(args, "size");
    // Checked before the buffer below is allocated, so that a huge size costs no memory. No block
    // is larger than this limit, so no read that could succeed is refused.
    if (size > (256ULL << 20)) throw BadRequest("size too large");
    Json r = Json{{"ok", false}, {"data", ""}};
    if (faults_.take("process.read", static_cast<std::int64_t>(handle))) return r;
    Process* p = process_of_handle(handle, PROCESS_VM_READ);
    base::Bytes out(size);
    if (p == nullptr || !p->memory.read(address, out.data(), size)) return r;
    r["ok"] = true;
    r["data"] = base::b64url_encode(out);
    return r;
  });
  d.add("process.free", Access::read, [this](const Json& args) {
    auto handle = static_cast<std::uint64_t>(arg_int(args, "handle"));
    std::uint64_t address = address_arg(args, "address");
    std::uint64_t size = address_arg(args, "size");
    auto type = static_cast<std::uint32_t>(arg_int(args, "type"));
    if (faults_.take("process.free", static_cast<std::int64_t>(handle))) return Json(false);
    Process* p = process_of_handle(handle, PROCESS_VM_OPERATION);
    // Follows the VirtualFreeEx rule that MEM_RELEASE goes with a size of 0 and frees the whole
    // block. Freeing part of a block is not modelled and returns false.
    if (p == nullptr || type != MEM_RELEASE || size != 0) return Json(false);
    return Json(p->memory.free(address));
  });
  d.add("process.close", Access::read, [this](const Json& args) {
    auto handle = static_cast<std::uint64_t>(arg_int(args, "handle"));
    if (faults_.take("process.close", static_cast<std::int64_t>(handle))) return Json(false);
    // Works for the handle of an ended process too, since ending a process leaves its handles in
    // the table. Closing the same handle twice returns false the second time.
    return Json(s_.handles.erase(handle) == 1);
  });
  // The integrity level of a process's token; not ok when it cannot be read (no such process,
  // access denied, a fault).
  faults_.declare("process.integrity_level");
  d.add("process.integrity_level", Access::read, [this](const Json& args) {
    auto pid = static_cast<std::uint32_t>(arg_int(args, "pid"));
    Json r = Json{{"ok", false}, {"level", 0}};
    if (faults_.take("process.integrity_level", pid)) return r;
    auto p = s_.processes.find(pid);
    if (p == s_.processes.end() || p->second.denied) return r;
    r["ok"] = true;
    r["level"] = p->second.integrity;
    return r;
  });
  d.add("process.own_integrity_level", Access::read,
        [this](const Json&) { return Json(s_.caller_integrity); });
}

void Desktop::add_uia_methods(Dispatcher& d) {
  faults_.declare("uia.co_initialize", {"hresult"});
  faults_.declare("uia.create_client");
  faults_.declare("uia.root_children", {"com_error"});
  faults_.declare("uia.text_descendants", {"com_error"});
  faults_.declare("uia.class_name");
  faults_.declare("uia.name");
  faults_.declare("uia.document_text");
  // Always throws; the Json return type is there only for form. Code after a call to it does not
  // run, which is why the lookup below can use the window without another test.
  auto uia_fail = [](const std::string& what) -> Json {
    throw CallFailed("uia", what, Json{{"hresult", E_FAIL}});
  };
  // An element is simply the window's handle. One whose window has been destroyed since it was
  // handed out is reported as a UI Automation failure, not as a bad request.
  auto element = [this, uia_fail](const Json& args) -> Window& {
    Hwnd h = arg_int(args, "element");
    Window* w = window(h);
    if (w == nullptr) uia_fail("The element is not available");
    return *w;
  };
  faults_.declare("uia.native_handle");
  // CurrentNativeWindowHandle, read as the element is handed out: absent when the read fails.
  auto element_json = [this](Hwnd h) {
    Json e{{"element", h}};
    if (!faults_.take("uia.native_handle", h))
      e["native_handle"] = s_.windows.at(h).windowless ? 0 : h;
    return e;
  };

  d.add("uia.co_initialize", Access::read, [this](const Json&) {
    // The failure is a returned result code, E_FAIL unless the fault gives another, and not an
    // exception. The 0 below is S_OK.
    if (auto f = faults_.take("uia.co_initialize")) return Json(f->params.value("hresult", E_FAIL));
    return Json(0);
  });
  d.add("uia.create_client", Access::read, [this, uia_fail](const Json&) {
    if (faults_.take("uia.create_client")) uia_fail("Creating the UI Automation client failed");
    return Json(true);
  });
  d.add("uia.root_children", Access::read, [this, uia_fail, element_json](const Json&) {
    Json out = Json::array();
    if (auto f = faults_.take("uia.root_children")) {
      // Here "com_error" gives an empty list without an error, so it looks like a desktop with no
      // windows, while a plain failure throws. uia.text_descendants makes the same distinction.
      if (f->effect == "com_error") return out;
      uia_fail(param_text(*f, "message", "Listing the desktop's windows failed"));
    }
    for (Hwnd h : s_.z) out.push_back(element_json(h));
    return out;
  });
  d.add("uia.text_descendants", Access::read,
        [this, uia_fail, element, element_json](const Json& args) {
          Window& w = element(args);
          Json out = Json::array();
          if (auto f = faults_.take("uia.text_descendants", w.hwnd)) {
            if (f->effect == "com_error") return out;
            uia_fail(param_text(*f, "message", "Searching the element's descendants failed"));
          }
          // Goes through the whole subtree, including below elements that do not match, and leaves
          // out the starting element itself. Hidden windows are not filtered.
          std::function<void(const Window&)> walk = [&](const Window& p) {
            for (Hwnd c : p.children) {
              const Window& cw = s_.windows.at(c);
              if (cw.uia_type == "Text") out.push_back(element_json(c));
              walk(cw);
            }
          };
          walk(w);
          return out;
        });
  d.add("uia.class_name", Access::read, [this, uia_fail, element](const Json& args) {
    Window& w = element(args);
    if (faults_.take("uia.class_name", w.hwnd)) uia_fail("Reading the class name failed");
    return Json(w.cls);
  });
  d.add("uia.name", Access::read, [this, uia_fail, element](const Json& args) {
    Window& w = element(args);
    if (faults_.take("uia.name", w.hwnd)) uia_fail("Reading the name failed");
    return Json(w.title);
  });
  // The focused element (GetFocusedElement), its process, and its Value pattern (an edit's
  // text) read and set.
  faults_.declare("uia.focused_element", {"element"});
  faults_.declare("uia.process_id");
  faults_.declare("uia.value");
  faults_.declare("uia.set_value");
  // Effect "element": UI Automation reports another element as focused (params {element}: a
  // window's handle; none, or a window that is gone: no focused element), as when its focus
  // tracking lags behind the keyboard or follows a helper program's window.
  d.add("uia.focused_element", Access::read, [this, uia_fail, element_json](const Json&) {
    Hwnd focused = s_.focus;
    if (auto f = faults_.take("uia.focused_element")) {
      if (f->effect == "fail") uia_fail("Reading the focused element failed");
      // A missing or non-integer element becomes 0, which finds no window and is answered with
      // null. s_.focus is not changed, so keystrokes still go to the real focus while this answer
      // differs from it.
      const Json& e = f->params.contains("element") ? f->params["element"] : Json(0);
      focused = e.is_number_integer() ? e.get<Hwnd>() : 0;
    }
    return window(focused) == nullptr ? Json(nullptr) : element_json(focused);
  });
  d.add("uia.process_id", Access::read, [this, uia_fail, element](const Json& args) {
    Window& w = element(args);
    if (faults_.take("uia.process_id", w.hwnd)) uia_fail("Reading the process id failed");
    return Json(w.pid);
  });
  d.add("uia.value", Access::read, [this, uia_fail, element](const Json& args) {
    Window& w = element(args);
    if (faults_.take("uia.value", w.hwnd)) uia_fail("Reading the value failed");
    Json r = Json::object();
    // An element that is not editable answers with supported false and an empty value instead of
    // failing, so callers must look at `supported` before they trust an empty text.
    r["supported"] = editable(w);
    r["value"] = editable(w) ? to_utf8(w.text) : "";
    return r;
  });
  d.add("uia.set_value", Access::write, [this, uia_fail, element](const Json& args) {
    Window& w = element(args);
    std::u16string value = text16_arg(args, "value");
    // Replaces the whole text, unlike a paste, which adds to it. An element without a Value
    // pattern fails in the same way as a scripted fault, and the text is converted before either
    // test.
    if (faults_.take("uia.set_value", w.hwnd) || !editable(w)) uia_fail("Setting the value failed");
    w.text = value;
    record(w.hwnd, Json{{"event", "set_text"}, {"text", to_utf8(value)}});
    return Json(true);
  });
  d.add("uia.document_text", Access::read, [this, uia_fail, element](const Json& args) {
    Window& w = element(args);
    if (auto f = faults_.take("uia.document_text", w.hwnd))
      uia_fail(param_text(*f, "message", "Reading the text failed"));
    Json r = Json::object();
    // Depends on the text_pattern flag and not on the role, so the read-only chat pane can be read
    // here although uia.value does not support it.
    r["supported"] = w.text_pattern;
    r["text"] = w.text_pattern ? to_utf8(w.text) : "";
    return r;
  });
}

void Desktop::add_input_methods(Dispatcher& d) {
  faults_.declare("input.click", {"steal_focus", "steal_focus_before"});
  faults_.declare("input.ctrl_v", {"steal_focus", "steal_focus_after", "drop"});
  faults_.declare("input.enter", {"steal_focus", "steal_focus_after", "drop", "late"});
  faults_.declare("input.cursor_pos");
  faults_.declare("clipboard.set", {"alter", "steal_focus"});
  faults_.declare("clipboard.get", {"alter"});

  // Runs before each synthetic click or key. A pointer resting exactly on one of the screen's
  // corners, such as (0, 0), stops the input, which gives the trader a way to halt the program.
  // This is tested before the fault is taken, so a stopped call leaves the scripted fault for the
  // next one. Effects other than "fail" go back to the caller.
  auto failsafe = [this](const std::string& call) {
    int x = s_.cursor_x, y = s_.cursor_y;
    bool corner = (x == 0 || x == SCREEN_WIDTH - 1) && (y == 0 || y == SCREEN_HEIGHT - 1);
    if (corner)
      throw CallFailed("failsafe", "Fail-safe triggered: the pointer rests on a screen corner (" +
                                       std::to_string(x) + ", " + std::to_string(y) + ")");
    if (auto f = faults_.take(call); f && f->effect == "fail")
      throw CallFailed("input", "Synthetic input was refused (" + call + ")");
    else
      return f;
  };

  d.add("input.click", Access::write, [this, failsafe](const Json& args) {
    int x = static_cast<int>(arg_int(args, "x")), y = static_cast<int>(arg_int(args, "y"));
    auto f = failsafe("input.click");
    s_.cursor_x = x;
    s_.cursor_y = y;
    // The theft happens before the window under the point is sought, so the click can land on the
    // thief. The fault is then cleared, or the line at the end would steal the focus a second
    // time.
    if (f && f->effect == "steal_focus_before") {
      steal_focus(*f, s_.foreground);
      f.reset();
    }
    Hwnd target = window_from_point(x, y);
    if (target != 0) {
      Hwnd top = root_of(target);
      // A window marked no_activate still receives the click, but foreground, z-order and focus
      // stay as they were, so the next keys go to the earlier window.
      if (!s_.windows.at(top).no_activate) {
        s_.foreground = top;
        raise(top);
        s_.focus = editable(s_.windows.at(target)) ? target : default_focus(top);
      }
      record(target, Json{{"event", "click"}, {"x", x}, {"y", y}});
    }
    // A plain "steal_focus" acts once the click has been delivered. The clicked window is passed
    // as the one to avoid, so without a named target the focus moves to another window.
    if (f) steal_focus(*f, root_of(target));
    return Json(target);
  });
  // A key press goes to the focused window of the foreground window (after a stolen focus,
  // to the thief's). A theft "after" the key comes once it has been delivered.
  struct Keystroke {
    // Stays null when the key was dropped or nothing has the foreground; the callers then return 0
    // as the target.
    Window* window = nullptr;
    std::optional<Fault> steal_after;
    std::optional<double> late_by;  // seconds the key waits before its window takes it
  };
  // A dropped key ("drop") reaches no window and fails nothing, as input that Windows throws
  // away unseen; a late one ("late") waits in the queue of the window it reaches.
  auto keystroke = [this, failsafe](const std::string& call) {
    Keystroke k;
    const std::optional<Fault> f = failsafe(call);
    if (f && f->effect == "drop") return k;
    if (f && f->effect == "steal_focus_after")
      k.steal_after = f;
    else if (f && f->effect == "late")
      k.late_by = arg_number_or(f->params, "in", -1);
    else if (f)
      steal_focus(*f, s_.foreground);
    if (k.late_by && !(*k.late_by >= 0 && std::isfinite(*k.late_by)))
      throw BadRequest("params.in must be 0 or more seconds");
    // Sought only after a theft has taken effect, so a key stolen beforehand goes to the thief's
    // window.
    k.window = window(keyboard_target());
    return k;
  };
  auto after_keystroke = [this](const Keystroke& k) {
    if (k.steal_after) steal_focus(*k.steal_after, s_.foreground);
  };
  d.add("input.ctrl_v", Access::write, [this, keystroke, after_keystroke](const Json&) {
    Keystroke k = keystroke("input.ctrl_v");
    Hwnd target = 0;
    if (Window* w = k.window) {
      target = w->hwnd;
      // Pasted text goes at the end, as the model has no caret or selection. A window that is not
      // editable keeps its text but still logs the paste and is returned as the target, which
      // shows where a misdirected paste went.
      if (editable(*w)) w->text.edit() += s_.clipboard;
      record(target, Json{{"event", "paste"}, {"text", to_utf8(s_.clipboard)}});
    }
    after_keystroke(k);
    return Json(target);
  });
  d.add("input.enter", Access::write, [this, keystroke, after_keystroke](const Json&) {
    Keystroke k = keystroke("input.enter");
    Hwnd target = 0;
    if (Window* w = k.window) {
      target = w->hwnd;
      if (k.late_by) {
        // The key waits and the call returns its target at once, as if it had been taken. With the
        // clock at 10 and a delay of 0.5, the Enter is played before the first call made at 10.5
        // or later.
        add_in_time_order(s_.late_enters, State::LateKey{clock_.monotonic() + *k.late_by, target});
      } else {
        take_enter(*w);
      }
    }
    after_keystroke(k);
    return Json(target);
  });
  d.add("input.cursor_pos", Access::read, [this](const Json&) {
    run_mouse_schedule();
    if (auto f = faults_.take("input.cursor_pos"))
      platform_fail("GetCursorPos", ERROR_ACCESS_DENIED, f);
    return Json{{"x", s_.cursor_x}, {"y", s_.cursor_y}};
  });
  d.add("input.left_button_down", Access::read, [this](const Json&) {
    run_mouse_schedule();
    return Json(s_.left_down);
  });
  d.add("input.key_alt", Access::write, [this](const Json& args) {
    // While this is set, window.set_foreground succeeds from the background. It stays set until a
    // call with down false.
    s_.alt_down = arg_bool_or(args, "down", true);
    return Json(true);
  });
  // Scripting the trader's mouse (calibration): move, press (optionally at a point), release.
  d.add("input.mouse_move", Access::write, [this](const Json& args) {
    s_.cursor_x = static_cast<int>(arg_int(args, "x"));
    s_.cursor_y = static_cast<int>(arg_int(args, "y"));
    return Json(true);
  });
  d.add("input.mouse_press", Access::write, [this](const Json& args) {
    // Without coordinates the press happens where the pointer is, so a script can move first and
    // press afterwards.
    s_.cursor_x = static_cast<int>(arg_int_or(args, "x", s_.cursor_x));
    s_.cursor_y = static_cast<int>(arg_int_or(args, "y", s_.cursor_y));
    s_.left_down = true;
    return Json(true);
  });
  d.add("input.mouse_release", Access::write, [this](const Json&) {
    s_.left_down = false;
    return Json(true);
  });
  d.add("input.mouse_schedule", Access::write, [this](const Json& args) {
    int x = static_cast<int>(arg_int(args, "x")), y = static_cast<int>(arg_int(args, "y"));
    double press_in = arg_number_or(args, "press_in", 0);
    double release_in = arg_number_or(args, "release_in", press_in);
    // Written as negated comparisons so that NaN fails them. Testing release_in alone for infinity
    // is enough, because press_in cannot be greater.
    if (!(press_in >= 0) || !(release_in >= press_in) || !std::isfinite(release_in))
      throw BadRequest("press_in must be 0 or more and release_in no less than press_in");
    const double now = clock_.monotonic();
    using Event = State::MouseEvent;
    // With the clock at 100, press_in 1 and release_in 1.2 give events at 101 and 101.2. If both
    // times are equal the release must be added second, since events with the same time keep the
    // order in which they were added.
    add_in_time_order(s_.mouse_schedule, Event{now + press_in, true, x, y});
    add_in_time_order(s_.mouse_schedule, Event{now + release_in, false,
                                               static_cast<int>(arg_int_or(args, "release_x", x)),
                                               static_cast<int>(arg_int_or(args, "release_y", y))});
    return Json(true);
  });

  auto clipboard_locked = [](const Fault& f) {
    // A locked clipboard is an error and leaves its content unchanged. Other effects pass through
    // for the caller to handle.
    if (f.effect == "fail")
      throw CallFailed("clipboard_locked", "The clipboard is in use by another window");
  };
  d.add("clipboard.set", Access::write, [this, clipboard_locked](const Json& args) {
    std::u16string text = text16_arg(args, "text");
    auto f = faults_.take("clipboard.set");
    if (f) clipboard_locked(*f);
    if (f && f->effect == "steal_focus") steal_focus(*f, s_.foreground);
    s_.clipboard = text;
    // Replaces the text just stored, by default with the same text plus " (changed)", and still
    // answers true. Only reading the clipboard back shows the difference.
    if (f && f->effect == "alter")
      s_.clipboard = base::utf8_to_utf16(param_text(*f, "text", to_utf8(text) + " (changed)"));
    return Json(true);
  });
  // Registered as a write although it reads, because the "alter" effect changes the stored
  // clipboard; a later paste then uses the altered text as well.
  d.add("clipboard.get", Access::write, [this, clipboard_locked](const Json&) {
    auto f = faults_.take("clipboard.get");
    if (f) clipboard_locked(*f);
    if (f && f->effect == "alter")
      s_.clipboard =
          base::utf8_to_utf16(param_text(*f, "text", to_utf8(s_.clipboard) + " (changed)"));
    return Json(to_utf8(s_.clipboard));
  });
}

Window& Desktop::messenger_window(const Json& args) {
  // A handle takes precedence over a room name and may be that of any child, as it is followed up
  // to its root. The class is not checked on this path.
  if (args.contains("hwnd")) return existing(root_of(existing(arg_int(args, "hwnd")).hwnd));
  std::string room = arg_string(args, "room");
  std::vector<Hwnd> found;
  for (Hwnd h : s_.z) {
    const Window& w = s_.windows.at(h);
    // The room need only occur somewhere in the title. "Bond Desk" also matches "Bond Desk 2", so
    // with both open the name is refused as ambiguous and the script has to give a handle.
    if (w.cls == MESSENGER_CLASS && w.title.find(room) != std::string::npos) found.push_back(h);
  }
  if (found.empty()) throw BadRequest("No messenger window titled " + room);
  if (found.size() > 1) throw BadRequest("More than one messenger window titled " + room);
  return s_.windows.at(found[0]);
}

void Desktop::add_script_methods(Dispatcher& d) {
  // Returns true for 32-bit. Bitness decides the address range of the process and the record
  // layout that message.get_text_range expects.
  auto bits_arg = [](const Json& args) {
    auto bits = arg_int_or(args, "bits", 64);
    if (bits != 32 && bits != 64) throw BadRequest("bits must be 32 or 64");
    return bits == 32;
  };
  d.add("desktop.start_process", Access::write, [this, bits_arg](const Json& args) {
    std::string image = arg_string(args, "image");
    if (image.empty()) throw BadRequest("image must not be empty");
    return Json(start_process(image, bits_arg(args)));
  });
  d.add("desktop.end_process", Access::write, [this](const Json& args) {
    auto pid = static_cast<std::uint32_t>(arg_int(args, "pid"));
    if (!s_.processes.contains(pid)) throw BadRequest("No process " + std::to_string(pid));
    // The handles are collected first, because destroy_window removes entries from s_.z. The
    // windows go before the process, and open handles to it are left in the table for the caller
    // to close.
    std::vector<Hwnd> tops;
    for (Hwnd h : s_.z)
      if (s_.windows.at(h).pid == pid) tops.push_back(h);
    for (Hwnd h : tops) destroy_window(h);
    s_.processes.erase(pid);
    return Json(true);
  });
  d.add("desktop.set_process", Access::write, [this](const Json& args) {
    auto pid = static_cast<std::uint32_t>(arg_int(args, "pid"));
    auto it = s_.processes.find(pid);
    if (it == s_.processes.end()) throw BadRequest("No process " + std::to_string(pid));
    // Each argument left out keeps its present value. A denied process disappears from
    // process.list and refuses new handles, but handles opened earlier go on working.
    it->second.denied = arg_bool_or(args, "denied", it->second.denied);
    it->second.integrity = integrity_arg(args, it->second.integrity);
    return Json(true);
  });
  // The caller's own process (the product): {integrity}.
  d.add("desktop.set_caller", Access::write, [this](const Json& args) {
    s_.caller_integrity = integrity_arg(args, s_.caller_integrity);
    return Json(true);
  });
  // A focus change `in` seconds from now (0: before the next call): {in?, to?, activate?}.
  d.add("desktop.steal_focus", Access::write, [this](const Json& args) {
    const double in = arg_number_or(args, "in", 0);
    if (!(in >= 0) || !std::isfinite(in)) throw BadRequest("in must be 0 or more seconds");
    const Hwnd to = arg_int_or(args, "to", 0);
    // A target must exist when the change is scheduled. If it is gone when the time comes,
    // change_focus picks the front-most other window instead.
    if (to != 0) existing(to);
    add_in_time_order(s_.focus_schedule, State::FocusChange{clock_.monotonic() + in, to,
                                                            arg_bool_or(args, "activate", true)});
    return Json(true);
  });
  d.add("desktop.open_messenger", Access::write, [this, bits_arg](const Json& args) {
    std::string title = arg_string(args, "title");
    bool is32 = bits_arg(args);
    Rect rect = rect_arg(args, "rect", Rect{100, 100, 900, 700});
    std::uint32_t pid = 0;
    // A running messenger is used again, so several chat rooms share one process. A differing
    // bitness is refused only if the request names one; otherwise the default of 64 would clash
    // with a running 32-bit messenger.
    for (const auto& [id, p] : s_.processes)
      if (p.image == MESSENGER_IMAGE) pid = id;
    if (pid != 0 && args.contains("bits") && s_.processes[pid].is_32bit != is32)
      throw BadRequest("The messenger already runs with the other bitness");
    if (pid == 0) pid = start_process(MESSENGER_IMAGE, is32);
    Window top;
    top.pid = pid;
    top.cls = MESSENGER_CLASS;
    top.title = title;
    top.rect = rect;
    Hwnd h = create_window(top);
    int w = rect.right - rect.left, ht = rect.bottom - rect.top;
    // The pane ends at 76% of the height and the input box starts at 78%, so the two do not
    // overlap. With the default rectangle of 100, 100, 900, 700 the pane is 110, 140, 890, 556 and
    // the box starts at 568 and ends at 690.
    Window pane = child_window(
        h, pid, CHAT_PANE_CLASS, "chat_pane", "Document",
        Rect{rect.left + 10, rect.top + 40, rect.left + w - 10, rect.top + ht * 76 / 100});
    pane.text_pattern = true;
    Hwnd pane_h = create_window(pane);
    Hwnd input_h = create_window(child_window(
        h, pid, INPUT_BOX_CLASS, "input", "Edit",
        Rect{rect.left + 10, rect.top + ht * 78 / 100, rect.left + w - 10, rect.bottom - 10}));
    // create_window has already raised the window but does not activate it, so focus and
    // foreground are set here, as if the trader had just opened the room.
    s_.focus = input_h;
    s_.foreground = h;
    return Json{{"pid", pid}, {"hwnd", h}, {"pane", pane_h}, {"input", input_h}};
  });
  d.add("desktop.open_notepad", Access::write, [this](const Json& args) {
    std::string title = arg_string_or(args, "title", NOTEPAD_TITLE);
    Rect rect = rect_arg(args, "rect", Rect{200, 150, 1000, 750});
    // Each call starts a process of its own, always 64-bit, so two Notepad windows have different
    // process and thread ids.
    std::uint32_t pid = start_process(NOTEPAD_IMAGE, false);
    Window top;
    top.pid = pid;
    top.cls = "Notepad";
    top.title = title;
    top.rect = rect;
    Hwnd h = create_window(top);
    Window edit = child_window(h, pid, "Edit", "notepad_edit", "Document",
                               Rect{rect.left + 8, rect.top + 50, rect.right - 8, rect.bottom - 8});
    edit.text_pattern = true;
    Hwnd edit_h = create_window(edit);
    s_.foreground = h;
    s_.focus = edit_h;
    return Json{{"pid", pid}, {"hwnd", h}, {"edit", edit_h}};
  });
  // A window of any kind, with children: {image, bits, title, class, rect, visible, minimised,
  // topmost, no_activate, children: [{class, title, rect, visible, uia_type, text,
  // text_pattern}]}.
  d.add("desktop.open_window", Access::write, [this, bits_arg](const Json& args) {
    std::uint32_t pid = static_cast<std::uint32_t>(arg_int_or(args, "pid", 0));
    if (pid == 0) pid = start_process(arg_string(args, "image"), bits_arg(args));
    Window top;
    top.pid = pid;
    top.cls = arg_string_or(args, "class", "Window");
    top.title = arg_string_or(args, "title", "");
    top.rect = rect_arg(args, "rect", Rect{300, 200, 1100, 800});
    top.visible = arg_bool_or(args, "visible", true);
    top.minimised = arg_bool_or(args, "minimised", false);
    top.topmost = arg_bool_or(args, "topmost", false);
    top.no_activate = arg_bool_or(args, "no_activate", false);
    // The new window goes to the front of its band but does not get the foreground or the focus.
    // That suits pop-ups and helper windows which cover others without taking the keys.
    Hwnd h = create_window(top);
    Json children = Json::array();
    if (args.contains("children")) {
      if (!args["children"].is_array()) throw BadRequest("children must be a list");
      for (const Json& c : args["children"]) {
        if (!c.is_object()) throw BadRequest("each child must be a JSON object");
        Window w;
        w.parent = h;
        w.pid = pid;
        w.cls = arg_string_or(c, "class", "Static");
        w.title = arg_string_or(c, "title", "");
        w.rect = rect_arg(c, "rect", top.rect);
        w.visible = arg_bool_or(c, "visible", true);
        w.uia_type = arg_string_or(c, "uia_type", "Text");
        // A child with text gets a non-empty role, which makes message.get_text read that text;
        // with an empty role the title is read. Giving the role "input", "edit" or "notepad_edit"
        // makes the child editable.
        w.role = arg_string_or(c, "role", c.contains("text") ? "text" : "");
        if (c.contains("text")) w.text = text16_arg(c, "text");
        w.text_pattern = arg_bool_or(c, "text_pattern", c.contains("text"));
        w.windowless = arg_bool_or(c, "windowless", false);
        children.push_back(create_window(w));
      }
    }
    return Json{{"pid", pid}, {"hwnd", h}, {"children", children}};
  });
  // A single-line edit inside a window (a search box beside its input box): {hwnd, rect?,
  // text?} -> its handle. It takes clicks and pastes; an Enter leaves its text.
  d.add("desktop.add_edit", Access::write, [this](const Json& args) {
    const Window& top = existing(root_of(existing(arg_int(args, "hwnd")).hwnd));
    const Rect r = top.rect;
    // The default box is 200 wide and 24 high near the top left. In a messenger at 100, 100 it
    // covers 110, 108 to 310, 132, just above the chat pane, which starts at 140.
    Window edit = child_window(
        top.hwnd, top.pid, "Edit", "edit", "Edit",
        rect_arg(args, "rect", Rect{r.left + 10, r.top + 8, r.left + 210, r.top + 32}));
    if (args.contains("text")) edit.text = text16_arg(args, "text");
    return Json(create_window(edit));
  });
  d.add("desktop.close_window", Access::write, [this](const Json& args) {
    // Called only for its refusal: destroy_window ignores an unknown handle, so without this line
    // a mistyped handle in a script would pass unnoticed.
    existing(arg_int(args, "hwnd"));
    destroy_window(arg_int(args, "hwnd"));
    return Json(true);
  });
  d.add("desktop.set_window", Access::write, [this](const Json& args) {
    // Fields that are not named keep their value. The z-order, foreground and focus are not
    // adjusted, so a foreground window that is hidden or minimised here still has the foreground.
    Window& w = existing(arg_int(args, "hwnd"));
    w.title = arg_string_or(args, "title", w.title);
    w.rect = rect_arg(args, "rect", w.rect);
    w.visible = arg_bool_or(args, "visible", w.visible);
    w.minimised = arg_bool_or(args, "minimised", w.minimised);
    w.windowless = arg_bool_or(args, "windowless", w.windowless);
    w.no_activate = arg_bool_or(args, "no_activate", w.no_activate);
    if (args.contains("text")) w.text = text16_arg(args, "text");
    return Json(true);
  });
  d.add("chat.append", Access::write, [this](const Json& args) {
    Window& top = messenger_window(args);
    std::string sender = arg_string(args, "sender");
    std::string time = arg_string(args, "time");
    std::string text = arg_string(args, "text");
    // The converted results are dropped; the calls are there to refuse text that is not UTF-8
    // before the pane is changed.
    text16_arg(args, "sender");
    text16_arg(args, "text");
    for (Hwnd c : top.children)
      if (s_.windows.at(c).role == "chat_pane") {
        append_chat(s_.windows.at(c), sender, time, text);
        // The length of the pane's whole text after the addition, in UTF-16 units, the same
        // measure as message.get_text_length uses.
        return Json(static_cast<std::int64_t>(s_.windows.at(c).text->size()));
      }
    throw BadRequest("The messenger window has no chat pane");
  });
  d.add("chat.set_text", Access::write, [this](const Json& args) {
    Window& top = messenger_window(args);
    std::u16string text = text16_arg(args, "text");
    for (Hwnd c : top.children)
      if (s_.windows.at(c).role == "chat_pane") {
        // Replaces the history and adds no line break or sender, so the script must supply
        // complete lines in the form append_chat writes.
        s_.windows.at(c).text = text;
        return Json(true);
      }
    throw BadRequest("The messenger window has no chat pane");
  });
  // What a window and its descendants received: events in order, the edit text, sent lines.
  d.add("desktop.received", Access::read, [this](const Json& args) {
    Window& top = existing(arg_int(args, "hwnd"));
    Json events = Json::array(), sent = Json::array();
    std::string text;
    // Visits the window before its children. Events are in order within one window but are grouped
    // by window, so their order across two windows cannot be read from this list. Each event is
    // copied before the handle and class are added, which leaves the stored log unchanged.
    std::function<void(const Window&)> walk = [&](const Window& w) {
      for (const Json& e : w.received.get()) {
        Json ev = e;
        ev["hwnd"] = w.hwnd;
        ev["class"] = w.cls;
        events.push_back(ev);
      }
      if (editable(w)) text += to_utf8(w.text);
      for (const auto& line : w.sent.get()) sent.push_back(line);
      for (Hwnd c : w.children) walk(s_.windows.at(c));
    };
    walk(top);
    return Json{{"hwnd", top.hwnd}, {"text", text}, {"sent", sent}, {"events", events}};
  });
  d.add("desktop.windows", Access::read, [this](const Json&) {
    Json out = Json::array();
    for (const auto& [h, w] : s_.windows) {
      // A window may have no process, in which case the image is empty. The rectangle listed is
      // the stored one, so a minimised window shows its normal place here and the off-screen place
      // in window.rect.
      auto p = s_.processes.find(w.pid);
      out.push_back(Json{{"hwnd", h},
                         {"parent", w.parent},
                         {"pid", w.pid},
                         {"image", p == s_.processes.end() ? "" : p->second.image},
                         {"class", w.cls},
                         {"title", w.title},
                         {"rect", rect_json(w.rect)},
                         {"visible", w.visible},
                         {"minimised", w.minimised},
                         {"topmost", w.topmost},
                         {"foreground", h == s_.foreground}});
    }
    return out;
  });
  d.add("desktop.screen", Access::read, [this](const Json&) {
    // Plays the due mouse events first, so the pointer and the button shown are those of this
    // moment. The focus shown is the stored value, which can differ from where keys go when it
    // lies outside the foreground window.
    run_mouse_schedule();
    return Json{{"cursor", Json{s_.cursor_x, s_.cursor_y}},
                {"left_down", s_.left_down},
                {"alt_down", s_.alt_down},
                {"foreground", s_.foreground},
                {"focus", s_.focus},
                {"clipboard", to_utf8(s_.clipboard)},
                {"z_order", s_.z}};
  });
}

}  // namespace orvane::simdesk
