// The parts of the simulated desktop and their command-line commands: one line each.
#include "simdesk/cli.h"
#include "simdesk/desktop.h"
#include "simdesk/excel_part.h"
#include "simdesk/world.h"

namespace orvane::simdesk {

void add_parts(World& world) {
  world.add_part(std::make_unique<Desktop>(world.clock, world.faults));
  world.add_part(std::make_unique<ExcelPart>(world.clock));
}

void add_commands(CommandRegistry& registry) {
  add_desktop_commands(registry);
  add_excel_commands(registry);
}

}  // namespace orvane::simdesk
