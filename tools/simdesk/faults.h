// Fault injection for the simulated desktop's calls.
//
// A fault names a call ("window.rect", "process.write", ...) and an effect. The call
// declares which effects it supports (declare); "fail" makes the call fail the way the real
// call fails (0, false, an error). Which calls a fault hits is chosen by:
//   target        the object the call is about: a window handle, process id or process handle
//                 (0 or left out: any);
//   match         {argument: value, ...}: only calls whose request carries each of these
//                 arguments with an equal value (numbers compare by value; an argument the
//                 request leaves out never matches);
//   nth           the n-th call that matches target and match, counted from when the fault is
//                 added, is the first one hit (default 1: the next one); earlier ones succeed;
//   times         how many calls it hits from then on (default 1: one-shot);
//   for_seconds   how long it lasts on the world's clock; a timed fault without `times` hits
//                 every matching call until it ends.
// Each fault counts its own matching calls; when two faults are live for one call, the first
// added that hits decides.
//
// Examples, as fault.add arguments (the request arguments of each call are those the sim
// platform sends, src/platform/sim/sim_platform.cpp):
//   the 2nd WriteProcessMemory of a call sequence (the zeroed buffer of a tail read, after the
//   record):                        {"call": "process.write", "nth": 2}
//   the detaching AttachThreadInput, the attaching one succeeding:
//                                   {"call": "window.attach_thread_input",
//                                    "match": {"attach": false}}
//   the not-topmost SetWindowPos, the topmost one succeeding:
//                                   {"call": "window.set_topmost", "match": {"topmost": false}}
//   one window's GetWindowRect:      {"call": "window.rect", "target": <hwnd>}
//   every WM_GETTEXTLENGTH for 2 s:  {"call": "message.get_text_length", "for_seconds": 2}
// The workbook application has its own fault list with the same selection (excel.fault.add,
// excel_model.h); the workbook's Name read on the second call (the bind's read succeeds, the
// connection log line's read fails): {"op": "wb.name", "nth": 2}.
//
// Methods (added by World): fault.add {call, effect?, target?, match?, nth?, times?,
// for_seconds?, params?} -> {"id"}; fault.clear {call?} -> {"cleared"}; fault.list -> [...];
// fault.effects -> {call: [effects]}. The command line: `fault add --call C [--nth N]
// [--match JSON] ...`.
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

// Which calls a fault hits and for how long; shared by every fault list of the desktop.
struct CallSelector {
  std::int64_t target = 0;                  // 0: any object
  base::Json match = base::Json::object();  // arguments the call must carry
  int skip = 0;                             // matching calls still to let through (nth - 1)
  int remaining = 1;                        // calls left to hit; -1: no limit
  std::optional<double> until;              // clock reading at which the fault ends

  bool expired(double now) const { return remaining == 0 || (until && now >= *until); }
  // Whether a call on `target` with the request arguments `args` is one this fault is about.
  bool matches(std::int64_t call_target, const base::Json& args) const;
  // Counts one matching call: true when the fault hits it (one of its calls is used up).
  bool count();
  // The selector's members as fault.list shows them.
  void describe(base::Json& out, double now) const;
};

// Reads target, match, nth, times and for_seconds from a fault request. Throws BadRequest for a
// value of the wrong kind or out of range.
CallSelector read_selector(const base::Json& args, double now);

struct Fault {
  int id = 0;
  std::string call;
  std::string effect = "fail";
  base::Json params = base::Json::object();
  CallSelector selector;
};

class Faults {
 public:
  explicit Faults(platform::Clock& clock) : clock_(clock) {}

  // Declares the effects a method supports ("fail" is implied).
  void declare(const std::string& call, std::set<std::string> effects = {});

  // The fault that hits this call of `call` on `target`, if any; the request's arguments are
  // those of the dispatcher's current request. Uses up one of its calls.
  std::optional<Fault> take(const std::string& call, std::int64_t target = 0);
  // Like take, but only for the given effect.
  std::optional<Fault> take_effect(const std::string& call, const std::string& effect,
                                   std::int64_t target = 0);

  void register_methods(Dispatcher& dispatcher);

 private:
  std::optional<Fault> take_if(const std::string& call, const std::string* effect,
                               std::int64_t target);
  void drop_expired();

  platform::Clock& clock_;
  Dispatcher* dispatcher_ = nullptr;
  std::map<std::string, std::set<std::string>> effects_;
  std::vector<Fault> faults_;
  int next_id_ = 1;
};

}  // namespace orvane::simdesk
