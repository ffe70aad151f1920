// Fault injection for the simulated desktop's calls.
//
// A fault names a method ("window.get_rect"), optionally a target (the window handle, process
// id or handle the call is about; 0 = any) and an effect. The method declares which effects it
// supports (declare); "fail" makes the call fail the way the real call fails (0, false, an
// error). A fault lasts for a number of calls (`times`, default 1: one-shot), for a time
// (`for_seconds` on the world's clock), or both; a timed fault without `times` hits every call
// until it ends.
//
// Methods (added by World): fault.add {call, effect?, target?, times?, for_seconds?, params?}
// -> {"id"}; fault.clear {call?} -> {"cleared"}; fault.list -> [...]; fault.effects -> {call:
// [effects]}.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/clock.h"

namespace orvane::simdesk {

class Dispatcher;

struct Fault {
  int id = 0;
  std::string call;
  std::int64_t target = 0;
  std::string effect = "fail";
  base::Json params = base::Json::object();
  int remaining = 1;            // calls left; -1: no limit
  std::optional<double> until;  // clock reading at which the fault ends
};

class Faults {
 public:
  explicit Faults(platform::Clock& clock) : clock_(clock) {}

  // Declares the effects a method supports ("fail" is implied).
  void declare(const std::string& call, std::set<std::string> effects = {});

  // Takes the first live fault for `call` whose target is 0 or `target`, using one of its calls.
  std::optional<Fault> take(const std::string& call, std::int64_t target = 0);
  // Like take, but only for the given effect.
  std::optional<Fault> take_effect(const std::string& call, const std::string& effect,
                                   std::int64_t target = 0);

  void register_methods(Dispatcher& dispatcher);

 private:
  void drop_expired();

  platform::Clock& clock_;
  std::map<std::string, std::set<std::string>> effects_;
  std::vector<Fault> faults_;
  int next_id_ = 1;
};

}  // namespace orvane::simdesk
