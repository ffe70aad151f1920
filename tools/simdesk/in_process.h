// The in-process transport: the sim platform classes talk to a Dispatcher in the same process,
// through the same request/response shape as over the socket (each request goes through the
// wire's text form, so both transports see exactly the same messages).
#pragma once

#include "platform/sim/transport.h"
#include "simdesk/dispatch.h"

namespace orvane::simdesk {

class InProcessTransport : public platform::sim::Transport {
 public:
  explicit InProcessTransport(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  Json call(const Json& request) override {
    return decode_wire(dispatcher_.call_line(encode_wire(request)));
  }

 private:
  Dispatcher& dispatcher_;
};

}  // namespace orvane::simdesk
