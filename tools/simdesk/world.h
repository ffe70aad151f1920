// The simulated desktop as one object: its clock, its fault table, its dispatcher and its model
// parts (the window side in desktop.h; further parts such as the workbook application add
// themselves in parts.cpp).
//
// To add a part:
//   1. derive from Part, keep the part's state in it, and in register_methods() add its methods
//      (dispatcher.add), its stats section (add_stats) and a snapshot of its state
//      (add_snapshot, so that a failing changing call or scenario changes nothing);
//   2. add one line to add_parts() in parts.cpp, and its command-line commands to
//      add_commands() there (cli.h).
// Parts may find each other with world.part<T>() (for example to reach the desktop's processes
// and windows). Time comes only from world.clock; faults from world.faults.
#pragma once

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "simdesk/dispatch.h"
#include "simdesk/faults.h"

namespace orvane::simdesk {

class World;

class Part {
 public:
  virtual ~Part() = default;
  virtual void register_methods(Dispatcher& dispatcher) = 0;
};

class World {
 public:
  // Builds every part of parts.cpp and registers their methods.
  explicit World(platform::Clock& clock);
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  platform::Clock& clock;
  Faults faults;
  Dispatcher dispatcher;

  template <class T>
  T& part() {
    for (auto& p : parts_)
      if (auto* t = dynamic_cast<T*>(p.get())) return *t;
    throw std::logic_error("simdesk part missing");
  }
  void add_part(std::unique_ptr<Part> part);

 private:
  std::vector<std::unique_ptr<Part>> parts_;
};

// The list of parts (parts.cpp).
void add_parts(World& world);

}  // namespace orvane::simdesk
