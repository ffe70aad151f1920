#include "platform/thread_name.h"

#include <pthread.h>

namespace orvane::platform {

void set_current_thread_name(const std::string& name) {
  // Linux keeps at most 15 characters; longer names are cut rather than refused.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace orvane::platform
