// The window side of the simulated desktop (being built).
#pragma once

#include "simdesk/cli.h"
#include "simdesk/world.h"

namespace orvane::simdesk {

class Desktop : public Part {
 public:
  Desktop(platform::Clock& clock, Faults& faults) : clock_(clock), faults_(faults) {}
  void register_methods(Dispatcher& dispatcher) override;

 private:
  platform::Clock& clock_;
  Faults& faults_;
};

void add_desktop_commands(CommandRegistry& registry);

}  // namespace orvane::simdesk
