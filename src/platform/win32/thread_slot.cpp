#include "platform/thread_slot.h"

#include "platform/win32/win32_util.h"

namespace orvane::platform {

// A fiber-local slot: its callback runs for every thread that ends with a value set, whoever
// created the thread.
ThreadSlot::ThreadSlot(Destroy destroy) {
  const DWORD index = FlsAlloc(destroy);
  if (index == FLS_OUT_OF_INDEXES)
    throw base::Error("Cannot make a thread slot: " + win32::system_message(GetLastError()));
  key_ = index;
}

void* ThreadSlot::get() const {
  return FlsGetValue(static_cast<DWORD>(key_));
}

void ThreadSlot::set(void* value) {
  FlsSetValue(static_cast<DWORD>(key_), value);
}

}  // namespace orvane::platform
