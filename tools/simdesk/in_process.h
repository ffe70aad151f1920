// The in-process transport: the sim platform classes talk to a Dispatcher in the same process,
// through the same request/response shape as over the socket (each request goes through the
// wire's text form, so both transports see exactly the same messages).
#pragma once

#include <string>
#include <string_view>

#include "platform/sim/transport.h"
#include "simdesk/dispatch.h"

namespace orvane::simdesk {

class InProcessTransport : public platform::sim::Transport {
 public:
  explicit InProcessTransport(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

 protected:
  std::string_view exchange(std::string_view line) override {
    answer_ = dispatcher_.call_line(line.substr(0, line.size() - 1));  // without the line feed
    return answer_;
  }

 private:
  Dispatcher& dispatcher_;
  std::string answer_;
};

}  // namespace orvane::simdesk
