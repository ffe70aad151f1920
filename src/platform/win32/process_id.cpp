#include "platform/process_id.h"

#include <windows.h>

namespace orvane::platform {

int current_process_id() {
  return static_cast<int>(GetCurrentProcessId());
}

}  // namespace orvane::platform
