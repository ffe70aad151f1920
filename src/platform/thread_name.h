// The name of the calling thread as debuggers and process listings show it.
#pragma once

#include <string>

namespace orvane::platform {

// Best effort: a name the system refuses (too long, for example) leaves the thread unnamed.
void set_current_thread_name(const std::string& name);

}  // namespace orvane::platform
