/*
 * Keeps one pointer per thread under a pthread key: a thread that has set none reads null, and
 * `destroy` gets a non-null value at thread exit.
 */
#include "platform/thread_slot.h"

#include <pthread.h>

#include <cstring>

namespace orvane::platform {

ThreadSlot::ThreadSlot(Destroy destroy) {
  pthread_key_t key;
  if (const int rc = pthread_key_create(&key, destroy); rc != 0)
    throw base::Error(std::string("Cannot make a thread slot: ") + std::strerror(rc));
  key_ = key;
}

void* ThreadSlot::get() const {
  return pthread_getspecific(static_cast<pthread_key_t>(key_));
}

void ThreadSlot::set(void* value) {
  pthread_setspecific(static_cast<pthread_key_t>(key_), value);
}

}  // namespace orvane::platform
