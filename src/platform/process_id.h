// The id of the running process, as the pid file and the runtime status record it.
#pragma once

namespace orvane::platform {

int current_process_id();

}  // namespace orvane::platform
