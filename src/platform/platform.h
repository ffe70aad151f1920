// The desktop the program runs on, as one object: the window manager, processes and their
// memory, UI Automation, synthetic input, the clipboard and the clock that paces their waits.
// Code above src/platform takes a Platform& (tests pass one over an in-process simulated
// desktop on a fake clock) and defaults to default_platform().
//
// Implementations: sim (the simulated desktop) and win32 (the real Windows calls).
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/process_memory.h"
#include "platform/ui_automation.h"
#include "platform/window_manager.h"

namespace orvane::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual WindowManager& windows() = 0;
  virtual ProcessMemory& processes() = 0;
  virtual UiAutomation& uia() = 0;
  virtual Input& input() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual Clock& clock() = 0;
};

// The program's platform, made on first use and kept for the life of the process. On this
// machine: the simulated desktop named by ORVANE_SIMDESK_SOCKET, on the real clock; when the
// variable is unset, every call fails with the error that says so.
Platform& default_platform();

// "" when the program's platform has a desktop to drive; otherwise why not, in one line. The
// simulated desktop needs its daemon named by ORVANE_SIMDESK_SOCKET; Windows' own desktop is
// always there.
std::string desktop_unavailable_reason();

}  // namespace orvane::platform
