/*
 * Turns each call on the platform interfaces into one named request with JSON arguments, and turns
 * the answer back into the interface's own types. The classes keep only references to a shared
 * transport and, where they wait, a clock; windows, handles and elements are plain ids that go out
 * with every call. All traffic passes through request(), which waits out a reported delay, unwraps
 * the result or throws the error that the refusal stands for. Input actions add a pause after the
 * request, and clipboard calls repeat it while the clipboard is held elsewhere. Bulk text and
 * process memory can travel beside the JSON through CallData, so that large blocks are decoded
 * straight into the caller's buffer.
 */
#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <bit>

#include "base/base64.h"
#include "platform/sim/com.h"

namespace orvane::platform::sim {
namespace {

// Signals a clipboard that is locked at the moment. It is a type of its own so that
// with_open_clipboard can retry this refusal alone and let every other error through; after the
// deadline it is replaced by ClipboardError.
class ClipboardBusy : public base::Error {
 public:
  using Error::Error;
};

// Starts the argument object for a call on one window; callers with more arguments add their keys
// to the returned copy.
Json hwnd_args(Hwnd hwnd) {
  return Json{{"hwnd", hwnd}};
}
Json handle_args(ProcessHandle h) {
  return Json{{"handle", h}};
}
Json element_args(const UiaElement& e) {
  return Json{{"element", e.id}};
}

// Reads a list of elements in the order sent. The id is required, and a missing one throws.
std::vector<UiaElement> elements(const Json& list) {
  std::vector<UiaElement> out;
  for (const Json& e : list) {
    UiaElement el;
    el.id = e.at("element").get<std::int64_t>();
    // An element without a window of its own may lack this key or carry a non-integer such as
    // null; the field then keeps its default. contains() has to come first, because [] on a const
    // object must not be used with an absent key.
    if (e.contains("native_handle") && e["native_handle"].is_number_integer())
      el.native_window_handle = e["native_handle"].get<std::int64_t>();
    out.push_back(el);
  }
  return out;
}

}  // namespace

// Passes an empty CallData, so calls with and without a byte block share the one implementation
// below.
Json request(Transport& transport, const std::string& method, Json args, Clock* clock) {
  return request(transport, method, std::move(args), CallData{}, clock);
}

Json request(Transport& transport, const std::string& method, Json args, const CallData& data,
             Clock* clock) {
  // A receive callback in `data` belongs to this step: by the time the answer is judged below, the
  // caller's buffer may already have been written.
  Json r = call_method(transport, method, std::move(args), data);
  // The wait comes before the answer is judged, so a refusal is delayed just like a success.
  // Without a clock the delay is ignored; here only the send_* text messages pass one.
  if (clock != nullptr && r.contains("delay_seconds") && r["delay_seconds"].is_number())
    clock->sleep(r["delay_seconds"].get<double>());
  // An answer without "ok" counts as refused. The defaults below then let even an answer without
  // an error object end in a SimdeskError that names the method.
  if (r.value("ok", false)) return take_result(r);
  const Json err = r.value("error", Json::object());
  const std::string kind = err.value("kind", "");
  const std::string message = err.value("message", "refused");
  if (kind == "platform")
    throw PlatformError(message, err.value("operation", method), err.value("code", 0));
  // The code is read as 64 bits and then narrowed, so it may arrive in unsigned or signed form:
  // 2147500037 (0x80004005) becomes -2147467259, the same 32 bits.
  if (kind == "uia")
    throw UiaError(message, static_cast<std::int32_t>(err.value("hresult", std::int64_t{0})));
  if (kind == "failsafe") throw FailSafeError(message);
  if (kind == "input") throw InputError(message);
  // Only with_open_clipboard catches this one.
  if (kind == "clipboard_locked") throw ClipboardBusy(message);
  throw SimdeskError("Simulated desktop refused " + method + ": " + message);
}

// ---- window manager ----

std::vector<Hwnd> SimWindowManager::enum_windows() {
  return request(t_, "window.enum_top").get<std::vector<Hwnd>>();
}
std::vector<Hwnd> SimWindowManager::enum_child_windows(Hwnd parent) {
  return request(t_, "window.enum_children", hwnd_args(parent)).get<std::vector<Hwnd>>();
}
std::string SimWindowManager::get_class_name(Hwnd hwnd) {
  return request(t_, "window.class_name", hwnd_args(hwnd)).get<std::string>();
}
std::string SimWindowManager::get_window_text(Hwnd hwnd) {
  return request(t_, "window.title", hwnd_args(hwnd)).get<std::string>();
}
// Returns the thread id; the process id goes out through `pid`, which may be null when the caller
// does not need it.
std::uint32_t SimWindowManager::get_window_thread_process_id(Hwnd hwnd, std::uint32_t* pid) {
  Json r = request(t_, "window.thread_process", hwnd_args(hwnd));
  if (pid != nullptr) *pid = r.at("pid").get<std::uint32_t>();
  return r.at("tid").get<std::uint32_t>();
}
// The four values are edges, not a width and height.
Rect SimWindowManager::get_window_rect(Hwnd hwnd) {
  Json r = request(t_, "window.rect", hwnd_args(hwnd));
  return Rect{r.at("left").get<int>(), r.at("top").get<int>(), r.at("right").get<int>(),
              r.at("bottom").get<int>()};
}
bool SimWindowManager::is_window(Hwnd hwnd) {
  return request(t_, "window.is_window", hwnd_args(hwnd)).get<bool>();
}
bool SimWindowManager::is_window_visible(Hwnd hwnd) {
  return request(t_, "window.is_visible", hwnd_args(hwnd)).get<bool>();
}
bool SimWindowManager::is_iconic(Hwnd hwnd) {
  return request(t_, "window.is_iconic", hwnd_args(hwnd)).get<bool>();
}
Hwnd SimWindowManager::get_ancestor_root(Hwnd hwnd) {
  return request(t_, "window.root", hwnd_args(hwnd)).get<Hwnd>();
}
Hwnd SimWindowManager::get_parent(Hwnd hwnd) {
  return request(t_, "window.parent", hwnd_args(hwnd)).get<Hwnd>();
}
bool SimWindowManager::show_window(Hwnd hwnd, ShowCommand command) {
  Json args = hwnd_args(hwnd);
  // Every command other than restore is sent as "show", so a new ShowCommand value needs its own
  // branch here.
  args["cmd"] = command == ShowCommand::restore ? "restore" : "show";
  return request(t_, "window.show", args).get<bool>();
}
Hwnd SimWindowManager::get_foreground_window() {
  return request(t_, "window.foreground").get<Hwnd>();
}
void SimWindowManager::set_foreground_window(Hwnd hwnd) {
  request(t_, "window.set_foreground", hwnd_args(hwnd));
}
void SimWindowManager::bring_window_to_top(Hwnd hwnd) {
  request(t_, "window.bring_to_top", hwnd_args(hwnd));
}
void SimWindowManager::attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread,
                                           bool attach) {
  request(t_, "window.attach_thread_input",
          Json{{"from", from_thread}, {"to", to_thread}, {"attach", attach}});
}
void SimWindowManager::set_topmost(Hwnd hwnd, bool topmost) {
  Json args = hwnd_args(hwnd);
  args["topmost"] = topmost;
  request(t_, "window.set_topmost", args);
}
// Asks the desktop rather than the operating system, so the id belongs to the same numbering as
// those used by attach_thread_input and get_gui_thread_focus.
std::uint32_t SimWindowManager::get_current_thread_id() {
  return request(t_, "window.current_thread_id").get<std::uint32_t>();
}
void SimWindowManager::set_process_dpi_aware() {
  request(t_, "window.set_dpi_aware");
}
Hwnd SimWindowManager::window_from_point(Point point) {
  return request(t_, "window.from_point", Json{{"x", point.x}, {"y", point.y}}).get<Hwnd>();
}
Point SimWindowManager::get_cursor_pos() {
  Json r = request(t_, "input.cursor_pos");
  return Point{r.at("x").get<int>(), r.at("y").get<int>()};
}
Hwnd SimWindowManager::get_gui_thread_focus(std::uint32_t thread_id) {
  return request(t_, "window.gui_thread_focus", Json{{"tid", thread_id}}).get<Hwnd>();
}
bool SimWindowManager::is_left_button_down() {
  return request(t_, "input.left_button_down").get<bool>();
}
void SimWindowManager::alt_key(bool down) {
  request(t_, "input.key_alt", Json{{"down", down}});
}

std::int64_t SimWindowManager::send_get_text_length(Hwnd hwnd) {
  return request(t_, "message.get_text_length", hwnd_args(hwnd), &clock_).get<std::int64_t>();
}

// The text does not come back in the JSON result: the receive callback decodes it into `buffer`
// while the request runs, and the returned number is the desktop's own result, not a count made
// here. The buffer stays buffer_units long, padded with zeros.
std::int64_t SimWindowManager::send_get_text(Hwnd hwnd, std::size_t buffer_units,
                                             std::u16string& buffer) {
  // The buffer is the caller's and may hold an earlier text: all of it zero first, as the
  // copied units end at the first zero.
  buffer.assign(buffer_units, u'\0');
  Json args = hwnd_args(hwnd);
  args["buffer_units"] = buffer_units;
  CallData bytes;
  // One unit is held back so that a zero always ends the text: with buffer_units 5, room is 8
  // bytes, which is 4 units, and the fifth stays zero. Zero units must be handled apart, as 0 - 1
  // would wrap to a huge size. The decoder's count is clamped to room before it is halved, so the
  // byte swap on big-endian machines stays inside the buffer.
  bytes.receive = [&buffer, buffer_units](std::string_view text) {
    // Little-endian units, at most buffer_units - 1 of them.
    const std::size_t room = buffer_units == 0 ? 0 : (buffer_units - 1) * 2;
    auto* out = reinterpret_cast<std::uint8_t*>(buffer.data());
    const std::size_t n = std::min(base::b64url_decode(text, out, room), room) / 2;
    if constexpr (std::endian::native == std::endian::big)
      for (std::size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<char16_t>((buffer[i] >> 8) | (buffer[i] << 8));
  };
  Json r = request(t_, "message.get_text", args, bytes, &clock_);
  return r.at("result").get<std::int64_t>();
}

// The units are split by hand into low byte and high byte, so the wire form is little-endian on
// every machine: 0x20AC is sent as AC 20. No terminating zero is added; the length of the data
// gives the length of the text.
bool SimWindowManager::send_set_text(Hwnd hwnd, const std::u16string& text) {
  base::Bytes units(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    units[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    units[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  Json args = hwnd_args(hwnd);
  args["data"] = base::b64url_encode(units);
  return request(t_, "message.set_text", args, &clock_).get<bool>();
}

// Only the window and the record's address go out and only a number comes back. No text passes
// through this call; the address is one in another process and must not be dereferenced here.
std::int64_t SimWindowManager::send_get_text_range(Hwnd hwnd, std::uint64_t remote_record) {
  Json args = hwnd_args(hwnd);
  args["address"] = remote_record;
  return request(t_, "message.get_text_range", args, &clock_).get<std::int64_t>();
}

// ---- processes ----

std::vector<ProcessEntry> SimProcessMemory::list_processes() {
  std::vector<ProcessEntry> out;
  // The answer is a temporary, which the range-for keeps alive until the loop ends.
  for (const Json& p : request(t_, "process.list"))
    out.push_back(ProcessEntry{p.at("pid").get<std::uint32_t>(), p.at("image").get<std::string>()});
  return out;
}
ProcessHandle SimProcessMemory::open_process(std::uint32_t access, bool inherit,
                                             std::uint32_t pid) {
  return request(t_, "process.open", Json{{"access", access}, {"inherit", inherit}, {"pid", pid}})
      .get<ProcessHandle>();
}
bool SimProcessMemory::is_wow64_process(ProcessHandle process, bool* wow64) {
  Json r = request(t_, "process.is_wow64", handle_args(process));
  // This "ok" lies inside the result and reports that the call itself failed, which is an ordinary
  // false here; a refused request has already thrown in request(). On false, *wow64 is left
  // untouched.
  if (!r.at("ok").get<bool>()) return false;
  if (wow64 != nullptr) *wow64 = r.at("wow64").get<bool>();
  return true;
}
// The returned number is an address in the opened process, to be used with write_process_memory,
// read_process_memory and virtual_free_ex, not as a pointer in this one.
std::uint64_t SimProcessMemory::virtual_alloc_ex(ProcessHandle process, std::uint64_t address,
                                                 std::size_t size, std::uint32_t allocation_type,
                                                 std::uint32_t protection) {
  Json args = handle_args(process);
  args["address"] = address;
  args["size"] = size;
  args["type"] = allocation_type;
  args["protect"] = protection;
  return request(t_, "process.alloc", args).get<std::uint64_t>();
}
bool SimProcessMemory::write_process_memory(ProcessHandle process, std::uint64_t address,
                                            const void* data, std::size_t size,
                                            std::size_t* written) {
  Json args = handle_args(process);
  args["address"] = address;
  CallData bytes;
  // A view, not a copy: `data` has to stay valid until request() returns.
  bytes.send = base::BytesView(static_cast<const std::uint8_t*>(data), size);
  Json r = request(t_, "process.write", args, bytes);
  // The count is stored before success is looked at, so a failed write also sets it.
  if (written != nullptr) *written = r.at("written").get<std::size_t>();
  return r.at("ok").get<bool>();
}
// `out` must have room for `size` bytes. A failed read returns false with *read at 0; if the
// request throws, *read keeps its old value.
bool SimProcessMemory::read_process_memory(ProcessHandle process, std::uint64_t address, void* out,
                                           std::size_t size, std::size_t* read) {
  Json args = handle_args(process);
  args["address"] = address;
  args["size"] = size;
  // Decoded straight into `out` (a failed read sends no bytes).
  std::size_t n = 0;
  CallData bytes;
  // The callback sets `n` while the request runs, so `n` is meaningful only afterwards. The clamp
  // keeps the reported count within `size` even if the decoder returns a larger one.
  bytes.receive = [&n, out, size](std::string_view text) {
    n = std::min(base::b64url_decode(text, static_cast<std::uint8_t*>(out), size), size);
  };
  Json r = request(t_, "process.read", args, bytes);
  if (read != nullptr) *read = 0;
  if (!r.at("ok").get<bool>()) return false;
  if (read != nullptr) *read = n;
  return true;
}
bool SimProcessMemory::virtual_free_ex(ProcessHandle process, std::uint64_t address,
                                       std::size_t size, std::uint32_t free_type) {
  Json args = handle_args(process);
  args["address"] = address;
  args["size"] = size;
  args["type"] = free_type;
  return request(t_, "process.free", args).get<bool>();
}
bool SimProcessMemory::close_handle(ProcessHandle handle) {
  return request(t_, "process.close", handle_args(handle)).get<bool>();
}

// Empty means that the level of this process could not be read, which differs from a refused
// request, as that throws.
std::optional<std::uint32_t> SimProcessMemory::process_integrity_level(std::uint32_t pid) {
  Json r = request(t_, "process.integrity_level", Json{{"pid", pid}});
  if (!r.at("ok").get<bool>()) return std::nullopt;
  return r.at("level").get<std::uint32_t>();
}
// Never empty here: it either yields a level or throws.
std::optional<std::uint32_t> SimProcessMemory::own_integrity_level() {
  return request(t_, "process.own_integrity_level").get<std::uint32_t>();
}

// ---- UI Automation ----

std::int32_t SimUiAutomation::co_initialize() {
  return static_cast<std::int32_t>(request(t_, "uia.co_initialize").get<std::int64_t>());
}
void SimUiAutomation::create_client() {
  request(t_, "uia.create_client");
}
std::vector<UiaElement> SimUiAutomation::root_children() {
  return elements(request(t_, "uia.root_children"));
}
std::vector<UiaElement> SimUiAutomation::find_text_descendants(const UiaElement& element) {
  return elements(request(t_, "uia.text_descendants", element_args(element)));
}
std::string SimUiAutomation::current_class_name(const UiaElement& element) {
  return request(t_, "uia.class_name", element_args(element)).get<std::string>();
}
std::string SimUiAutomation::current_name(const UiaElement& element) {
  return request(t_, "uia.name", element_args(element)).get<std::string>();
}
// Empty when the element does not support document text, so callers can tell that from a document
// whose text is "".
std::optional<std::string> SimUiAutomation::document_text(const UiaElement& element) {
  Json r = request(t_, "uia.document_text", element_args(element));
  if (!r.at("supported").get<bool>()) return std::nullopt;
  return r.at("text").get<std::string>();
}

std::optional<UiaElement> SimUiAutomation::focused_element() {
  const Json r = request(t_, "uia.focused_element");
  if (r.is_null()) return std::nullopt;
  // The single object is wrapped in a list to reuse the parsing above; one entry in gives one
  // element out, so front() is valid.
  return elements(Json::array({r})).front();
}
std::uint32_t SimUiAutomation::current_process_id(const UiaElement& element) {
  return request(t_, "uia.process_id", element_args(element)).get<std::uint32_t>();
}
// Follows document_text: no value is reported as empty, while an existing but blank value is an
// empty string.
std::optional<std::string> SimUiAutomation::current_value(const UiaElement& element) {
  Json r = request(t_, "uia.value", element_args(element));
  if (!r.at("supported").get<bool>()) return std::nullopt;
  return r.at("value").get<std::string>();
}
void SimUiAutomation::set_value(const UiaElement& element, const std::string& value) {
  Json args = element_args(element);
  args["value"] = value;
  request(t_, "uia.set_value", args);
}

// ---- input and clipboard ----

void SimInput::act(const std::string& method, Json args) {
  request(t_, method, std::move(args));
  clock_.sleep(INPUT_PAUSE_SECONDS);
}
void SimInput::click(Point point) {
  act("input.click", Json{{"x", point.x}, {"y", point.y}});
}
void SimInput::hotkey_ctrl_v() {
  act("input.ctrl_v", Json::object());
}
void SimInput::press_enter() {
  act("input.enter", Json::object());
}

// Tries at least once, since the deadline is checked only after a failure. A busy answer before
// the deadline always earns another try, even if the sleep between them runs past it, so the total
// wait can exceed CLIPBOARD_OPEN_SECONDS by about one retry pause plus the time of the request.
Json SimClipboard::with_open_clipboard(const std::string& method, Json args) {
  const double deadline = clock_.monotonic() + CLIPBOARD_OPEN_SECONDS;
  for (;;) {
    try {
      // `args` is copied, not moved, because a later round of the loop sends it again.
      return request(t_, method, args);
    } catch (const ClipboardBusy& e) {
      if (clock_.monotonic() >= deadline)
        throw ClipboardError(std::string("Could not open the clipboard: ") + e.what());
      clock_.sleep(CLIPBOARD_RETRY_SECONDS);
    }
  }
}
void SimClipboard::set_text(const std::string& text) {
  with_open_clipboard("clipboard.set", Json{{"text", text}});
}
std::string SimClipboard::get_text() {
  return with_open_clipboard("clipboard.get", Json::object()).get<std::string>();
}

// ---- the whole platform ----

SimPlatform::SimPlatform(std::unique_ptr<Transport> transport, Clock& clock)
    : transport_(std::move(transport)),
      clock_(clock),
      windows_(*transport_, clock),
      processes_(*transport_),
      uia_(*transport_),
      input_(*transport_, clock),
      clipboard_(*transport_, clock),
      com_(make_com_runtime(*transport_)) {}

}  // namespace orvane::platform::sim
