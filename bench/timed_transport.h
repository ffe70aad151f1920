// The in-process transport to the simulated desktop, timing the desktop's side of each call (the
// dispatch, not the client's encoding and decoding of the wire text): in a real run another
// process does that work (the messenger, the workbook application), so the benchmarks report
// the time spent in this process without it as well.
#pragma once

#include <chrono>
#include <string>

#include "platform/sim/transport.h"
#include "simdesk/dispatch.h"

namespace orvane::bench {

class TimedTransport : public platform::sim::Transport {
 public:
  using Steady = std::chrono::steady_clock;
  explicit TimedTransport(simdesk::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  // The desktop's time so far.
  Steady::duration desktop() const { return desktop_; }

 protected:
  std::string_view exchange(std::string_view line) override {
    const auto start = Steady::now();
    answer_ = dispatcher_.call_line(line.substr(0, line.size() - 1));  // without the line feed
    desktop_ += Steady::now() - start;
    return answer_;
  }

 private:
  simdesk::Dispatcher& dispatcher_;
  Steady::duration desktop_{};
  std::string answer_;
};

}  // namespace orvane::bench
