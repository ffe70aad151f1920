// Polls a condition that another process or thread makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::testing {

// Polls `done` every 10 ms for up to five seconds; its last answer.
inline bool eventually(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace orvane::testing
