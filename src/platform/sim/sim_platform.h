// The platform interfaces answered by the simulated desktop (tools/simdesk), reached through a
// Transport: the daemon's socket in separate processes, or the in-process transport in tests.
// Every call is one request; the desktop's answers map to the interface's results and errors.
// Pauses and retries of the input and clipboard facilities run on the injected clock.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/com.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/process_memory.h"
#include "platform/sim/transport.h"
#include "platform/ui_automation.h"
#include "platform/window_manager.h"

namespace orvane::platform::sim {

// Sends one request; answers its result or throws the platform error it stands for
// (PlatformError, UiaError, InputError/FailSafeError, ClipboardError; SimdeskError otherwise).
// When the desktop says the answer took a while ("delay_seconds", a busy window), waits that
// long on `clock` first.
Json request(Transport& transport, const std::string& method, Json args = Json::object(),
             Clock* clock = nullptr);
// The same for a call that carries a block of bytes.
Json request(Transport& transport, const std::string& method, Json args, const CallData& data,
             Clock* clock = nullptr);

class SimWindowManager : public WindowManager {
 public:
  SimWindowManager(Transport& transport, Clock& clock) : t_(transport), clock_(clock) {}
  std::vector<Hwnd> enum_windows() override;
  std::vector<Hwnd> enum_child_windows(Hwnd parent) override;
  std::string get_class_name(Hwnd hwnd) override;
  std::string get_window_text(Hwnd hwnd) override;
  std::uint32_t get_window_thread_process_id(Hwnd hwnd, std::uint32_t* pid) override;
  Rect get_window_rect(Hwnd hwnd) override;
  bool is_window(Hwnd hwnd) override;
  bool is_window_visible(Hwnd hwnd) override;
  bool is_iconic(Hwnd hwnd) override;
  Hwnd get_ancestor_root(Hwnd hwnd) override;
  Hwnd get_parent(Hwnd hwnd) override;
  bool show_window(Hwnd hwnd, ShowCommand command) override;
  Hwnd get_foreground_window() override;
  void set_foreground_window(Hwnd hwnd) override;
  void bring_window_to_top(Hwnd hwnd) override;
  void attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread,
                           bool attach) override;
  void set_topmost(Hwnd hwnd, bool topmost) override;
  std::uint32_t get_current_thread_id() override;
  void set_process_dpi_aware() override;
  Hwnd window_from_point(Point point) override;
  Point get_cursor_pos() override;
  Hwnd get_gui_thread_focus(std::uint32_t thread_id) override;
  bool is_left_button_down() override;
  void alt_key(bool down) override;
  std::int64_t send_get_text_length(Hwnd hwnd) override;
  std::int64_t send_get_text(Hwnd hwnd, std::size_t buffer_units, std::u16string& buffer) override;
  bool send_set_text(Hwnd hwnd, const std::u16string& text) override;
  std::int64_t send_get_text_range(Hwnd hwnd, std::uint64_t remote_record) override;

 private:
  Transport& t_;
  Clock& clock_;
};

class SimProcessMemory : public ProcessMemory {
 public:
  explicit SimProcessMemory(Transport& transport) : t_(transport) {}
  std::vector<ProcessEntry> list_processes() override;
  ProcessHandle open_process(std::uint32_t access, bool inherit, std::uint32_t pid) override;
  bool is_wow64_process(ProcessHandle process, bool* wow64) override;
  std::uint64_t virtual_alloc_ex(ProcessHandle process, std::uint64_t address, std::size_t size,
                                 std::uint32_t allocation_type, std::uint32_t protection) override;
  bool write_process_memory(ProcessHandle process, std::uint64_t address, const void* data,
                            std::size_t size, std::size_t* written) override;
  bool read_process_memory(ProcessHandle process, std::uint64_t address, void* out,
                           std::size_t size, std::size_t* read) override;
  bool virtual_free_ex(ProcessHandle process, std::uint64_t address, std::size_t size,
                       std::uint32_t free_type) override;
  bool close_handle(ProcessHandle handle) override;
  std::optional<std::uint32_t> process_integrity_level(std::uint32_t pid) override;
  std::optional<std::uint32_t> own_integrity_level() override;

 private:
  Transport& t_;
};

class SimUiAutomation : public UiAutomation {
 public:
  explicit SimUiAutomation(Transport& transport) : t_(transport) {}
  std::int32_t co_initialize() override;
  void create_client() override;
  std::vector<UiaElement> root_children() override;
  std::vector<UiaElement> find_text_descendants(const UiaElement& element) override;
  std::string current_class_name(const UiaElement& element) override;
  std::string current_name(const UiaElement& element) override;
  std::optional<std::string> document_text(const UiaElement& element) override;
  std::optional<UiaElement> focused_element() override;
  std::uint32_t current_process_id(const UiaElement& element) override;
  std::optional<std::string> current_value(const UiaElement& element) override;
  void set_value(const UiaElement& element, const std::string& value) override;

 private:
  Transport& t_;
};

class SimInput : public Input {
 public:
  SimInput(Transport& transport, Clock& clock) : t_(transport), clock_(clock) {}
  void click(Point point) override;
  void hotkey_ctrl_v() override;
  void press_enter() override;

 private:
  void act(const std::string& method, Json args);
  Transport& t_;
  Clock& clock_;
};

class SimClipboard : public Clipboard {
 public:
  SimClipboard(Transport& transport, Clock& clock) : t_(transport), clock_(clock) {}
  void set_text(const std::string& text) override;
  std::string get_text() override;

 private:
  Json with_open_clipboard(const std::string& method, Json args);
  Transport& t_;
  Clock& clock_;
};

// All of the above over one transport.
class SimPlatform : public Platform {
 public:
  SimPlatform(std::unique_ptr<Transport> transport, Clock& clock);
  // Over the daemon named by ORVANE_SIMDESK_SOCKET, with the real clock.
  static std::unique_ptr<SimPlatform> from_env();

  Transport& transport() { return *transport_; }
  WindowManager& windows() override { return windows_; }
  ProcessMemory& processes() override { return processes_; }
  UiAutomation& uia() override { return uia_; }
  Input& input() override { return input_; }
  Clipboard& clipboard() override { return clipboard_; }
  Clock& clock() override { return clock_; }
  ComRuntime& com() { return *com_; }

 private:
  std::unique_ptr<Transport> transport_;
  Clock& clock_;
  SimWindowManager windows_;
  SimProcessMemory processes_;
  SimUiAutomation uia_;
  SimInput input_;
  SimClipboard clipboard_;
  std::unique_ptr<ComRuntime> com_;
};

}  // namespace orvane::platform::sim
