// Polls a condition that another process or thread makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::testing {

// Polls `done` every 10 ms for up to `seconds` (five by default); its last answer.
inline bool eventually(const std::function<bool()>& done, double seconds = 5) {
  auto until = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace orvane::testing
