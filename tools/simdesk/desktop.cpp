#include "simdesk/desktop.h"

namespace orvane::simdesk {

void Desktop::register_methods(Dispatcher& d) {
  d.add("desktop.clock", Access::read, [this](const Json&) {
    Json r = Json::object();
    r["monotonic"] = clock_.monotonic();
    return r;
  });
  faults_.declare("desktop.clock");
}

void add_desktop_commands(CommandRegistry&) {}

}  // namespace orvane::simdesk
