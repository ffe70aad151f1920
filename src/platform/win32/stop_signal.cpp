// Ctrl+C and Ctrl+Break, and for the console closing its window, through the console's control
// handler. A close is answered by the same stop as Ctrl+C, within the time Windows gives it.
#include "platform/stop_signal.h"

// Winsock first: it must precede the rest of the Windows headers.
#include <winsock2.h>
// (no blank line: keeps the order above)
#include <windows.h>

#include <atomic>

#include "platform/win32/win32_util.h"

namespace orvane::platform {

namespace {

// Auto-reset: each stop request wakes the watching thread once.
HANDLE g_stop_event = nullptr;
HANDLE g_quit_event = nullptr;

bool g_watching_close = false;
// Set while a close is held in the handler (see below).
std::atomic<bool> g_closing = false;

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_CLOSE_EVENT:
      if (!g_watching_close) return FALSE;
      g_closing = true;
      SetEvent(g_stop_event);
      // Windows ends the process as soon as this handler returns, or when the time it gives a
      // closing console is up (5 s). Held here, the stop runs as after Ctrl+C, and the process
      // ends when its shutdown is done: the console ends its own process then.
      Sleep(INFINITE);
      return TRUE;
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(g_stop_event);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop, StopSignals which)
    : on_stop_(std::move(on_stop)) {
  g_watching_close = which == StopSignals::stop_requests;
  g_stop_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_quit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_stop_event || !g_quit_event) throw win32::os_error(GetLastError(), "CreateEventW");
  thread_ = std::thread([this] {
    const HANDLE events[] = {g_quit_event, g_stop_event};
    for (;;) {
      const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0 + 1) return;
      on_stop_();
    }
  });
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignalWatch::~StopSignalWatch() {
  // The handlers are called with the process's list of them locked, so a close held in ours
  // keeps it locked: removing the handler then would wait for ever. The process is ending; the
  // handler stays.
  if (!g_closing) SetConsoleCtrlHandler(on_console_event, FALSE);
  SetEvent(g_quit_event);
  thread_.join();
  CloseHandle(g_stop_event);
  CloseHandle(g_quit_event);
  g_stop_event = g_quit_event = nullptr;
}

void set_exclusive_listen_options(long long socket_handle) {
  const auto socket = static_cast<SOCKET>(socket_handle);
  BOOL yes = TRUE;
  // No other socket may bind the same address and port while this one holds it.
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

}  // namespace orvane::platform
