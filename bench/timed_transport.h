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
  base::Json call(const base::Json& request) override {
    const std::string line = platform::sim::encode_wire(request);
    const auto start = Steady::now();
    std::string answer = dispatcher_.call_line(line);
    desktop_ += Steady::now() - start;
    return platform::sim::decode_wire(answer);
  }
  // The desktop's time so far.
  Steady::duration desktop() const { return desktop_; }

 private:
  simdesk::Dispatcher& dispatcher_;
  Steady::duration desktop_{};
};

}  // namespace orvane::bench
