/*
 * Fault methods are registered first; each part then registers its own before the world keeps it.
 */
#include "simdesk/world.h"

namespace orvane::simdesk {

World::World(platform::Clock& clock) : clock(clock), faults(clock) {
  faults.register_methods(dispatcher);
  add_parts(*this);
}

void World::add_part(std::unique_ptr<Part> part) {
  part->register_methods(dispatcher);
  parts_.push_back(std::move(part));
}

}  // namespace orvane::simdesk
