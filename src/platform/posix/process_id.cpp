/*
 * Asks afresh on each call, so a forked child gets its own id.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace orvane::platform {

int current_process_id() {
  return static_cast<int>(::getpid());
}

}  // namespace orvane::platform
