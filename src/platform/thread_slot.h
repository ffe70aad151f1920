// One pointer per thread, handed to a destroy function when its thread ends.
//
// For per-thread state that owns memory (caches, scratch buffers). The Windows toolchain cannot
// destroy C++ thread_local objects when their thread ends (it frees their storage before it
// runs their destructors, and the program crashes), so such state lives behind a slot and the
// thread_local holds only a plain pointer.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace orvane::platform {

class ThreadSlot {
 public:
  using Destroy = void (*)(void* value);
  // Throws base::Error when the system has no slot left. A slot lives for the rest of the
  // process: make it once (a function-local static).
  explicit ThreadSlot(Destroy destroy);
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  // The calling thread's value; nullptr until it sets one.
  void* get() const;
  // Sets the calling thread's value; `destroy` gets it when the thread ends, unless it is
  // nullptr. A value replaced here is not destroyed.
  void set(void* value);

 private:
  std::uintptr_t key_ = 0;
};

}  // namespace orvane::platform
