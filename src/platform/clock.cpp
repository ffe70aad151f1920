/*
 * Provides the real clock from the standard library's steady clock and thread sleep, as one
 * instance shared by every caller.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace orvane::platform {
namespace {

class RealClock : public Clock {
 public:
  double monotonic() override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    // Zero or negative waits return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

}  // namespace orvane::platform
