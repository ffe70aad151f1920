// Time for every wait, retry and poll, injectable so that long waits run instantly in tests.
#pragma once

#include <mutex>

namespace orvane::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic seconds from an arbitrary origin.
  virtual double monotonic() = 0;
  virtual void sleep(double seconds) = 0;
};

// The real monotonic clock and thread sleep.
Clock& real_clock();

// A clock that only moves when slept on or advanced: sleep(s) returns at once after adding s.
// Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(double start = 1000.0) : now_(start) {}
  double monotonic() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void sleep(double seconds) override { advance(seconds); }
  void advance(double seconds) {
    std::lock_guard lock(mu_);
    if (seconds > 0) now_ += seconds;
  }

 private:
  std::mutex mu_;
  double now_;
};

}  // namespace orvane::platform
