/*
 * Keeps a list of injected faults and decides, call by call, whether one applies. Calls and their
 * effects are declared first, since fault.add refuses undeclared ones; simulated code then asks
 * through take or take_effect. Both lead to take_if, which compares call, effect, target and the
 * current request's arguments and uses up the selector's counters as it goes. Faults are tried in
 * the order they were added, and a query returns at most one.
 */
#include "simdesk/faults.h"

#include <algorithm>

#include "simdesk/dispatch.h"

namespace orvane::simdesk {

void Faults::declare(const std::string& call, std::set<std::string> effects) {
  effects.insert("fail");
  effects_[call].insert(effects.begin(), effects.end());
}

// Target 0 accepts any target. Each key in match must be present with an equal value; further
// arguments are ignored, so an empty match accepts any arguments.
bool CallSelector::matches(std::int64_t call_target, const Json& args) const {
  if (target != 0 && target != call_target) return false;
  for (auto it = match.begin(); it != match.end(); ++it) {
    auto a = args.find(it.key());
    if (a == args.end() || *a != it.value()) return false;
  }
  return true;
}

// Call this once per matching call, since it changes the counters. With nth 3 and times 2, skip
// starts at 2: calls 1 and 2 return false, calls 3 and 4 return true and bring remaining to 0. A
// negative remaining is never lowered and means no limit.
bool CallSelector::count() {
  if (skip > 0) {
    --skip;
    return false;
  }
  if (remaining > 0) --remaining;
  return true;
}

void CallSelector::describe(Json& out, double now) const {
  out["target"] = target;
  out["match"] = match;
  out["calls_before"] = skip;
  out["times"] = remaining < 0 ? Json(nullptr) : Json(remaining);
  out["seconds_left"] = until ? Json(*until - now) : Json(nullptr);
}

CallSelector read_selector(const Json& args, double now) {
  CallSelector s;
  s.target = arg_int_or(args, "target", 0);
  if (args.contains("match") && !args["match"].is_null()) {
    if (!args["match"].is_object()) throw BadRequest("match must be a JSON object");
    s.match = args["match"];
  }
  std::int64_t nth = arg_int_or(args, "nth", 1);
  if (nth < 1 || nth > (1 << 30)) throw BadRequest("nth must be 1 or more");
  s.skip = static_cast<int>(nth - 1);
  const bool timed = args.contains("for_seconds") && !args["for_seconds"].is_null();
  // A timed fault without times gets -1, so time alone ends it; an untimed one strikes once.
  std::int64_t times = arg_int_or(args, "times", timed ? -1 : 1);
  if (times == 0 || times < -1) throw BadRequest("times must be a positive number of calls");
  s.remaining = static_cast<int>(std::min<std::int64_t>(times, 1 << 30));
  if (timed) {
    double seconds = arg_number_or(args, "for_seconds", 0);
    // Written as a negation so that NaN is refused too.
    if (!(seconds > 0)) throw BadRequest("for_seconds must be more than 0");
    s.until = now + seconds;
  }
  return s;
}

void Faults::drop_expired() {
  const double now = clock_.monotonic();
  std::erase_if(faults_, [&](const Fault& f) { return f.selector.expired(now); });
}

std::optional<Fault> Faults::take_if(const std::string& call, const std::string* effect,
                                     std::int64_t target) {
  drop_expired();
  static const Json NO_ARGS = Json::object();
  const Json& args = dispatcher_ != nullptr ? dispatcher_->current_args() : NO_ARGS;
  for (auto& f : faults_) {
    // count() must come last: the short circuit keeps calls that do not match from using up the
    // fault's skip or remaining.
    if (f.call != call || (effect != nullptr && f.effect != *effect) ||
        !f.selector.matches(target, args) || !f.selector.count())
      continue;
    // Copied first, because drop_expired may erase the element f refers to.
    Fault hit = f;
    drop_expired();
    return hit;
  }
  return std::nullopt;
}

std::optional<Fault> Faults::take(const std::string& call, std::int64_t target) {
  return take_if(call, nullptr, target);
}

std::optional<Fault> Faults::take_effect(const std::string& call, const std::string& effect,
                                         std::int64_t target) {
  return take_if(call, &effect, target);
}

namespace {

base::Json fault_json(const Fault& f, double now) {
  base::Json j = base::Json::object();
  j["id"] = f.id;
  j["call"] = f.call;
  j["effect"] = f.effect;
  f.selector.describe(j, now);
  j["params"] = f.params;
  return j;
}

}  // namespace

void Faults::register_methods(Dispatcher& d) {
  dispatcher_ = &d;
  d.add("fault.add", Access::write, [this](const Json& args) {
    Fault f;
    f.call = arg_string(args, "call");
    auto known = effects_.find(f.call);
    if (known == effects_.end()) throw BadRequest("No fault can be injected into " + f.call);
    f.effect = arg_string_or(args, "effect", "fail");
    if (!known->second.contains(f.effect)) {
      std::string list;
      for (const auto& e : known->second) list += (list.empty() ? "" : ", ") + e;
      throw BadRequest("Unknown effect " + f.effect + " for " + f.call + " (known: " + list + ")");
    }
    f.selector = read_selector(args, clock_.monotonic());
    if (args.contains("params") && !args["params"].is_null()) {
      if (!args["params"].is_object()) throw BadRequest("params must be a JSON object");
      f.params = args["params"];
    }
    f.id = next_id_++;
    faults_.push_back(f);
    Json r = Json::object();
    r["id"] = f.id;
    return r;
  });
  d.add("fault.clear", Access::write, [this](const Json& args) {
    std::string call = arg_string_or(args, "call", "");
    auto before = faults_.size();
    if (call.empty())
      faults_.clear();
    else
      std::erase_if(faults_, [&](const Fault& f) { return f.call == call; });
    Json r = Json::object();
    r["cleared"] = before - faults_.size();
    return r;
  });
  d.add("fault.list", Access::read, [this](const Json&) {
    drop_expired();
    Json out = Json::array();
    for (const auto& f : faults_) out.push_back(fault_json(f, clock_.monotonic()));
    return out;
  });
  d.add("fault.effects", Access::read, [this](const Json&) {
    Json out = Json::object();
    for (const auto& [call, effects] : effects_) {
      Json list = Json::array();
      for (const auto& e : effects) list.push_back(e);
      out[call] = list;
    }
    return out;
  });
  // The state is copied when the snapshot is taken, and the returned function puts it back. The id
  // counter goes with the list, so ids continue as they did at that point.
  d.add_snapshot([this] {
    auto saved = faults_;
    auto saved_id = next_id_;
    return [this, saved, saved_id] {
      faults_ = saved;
      next_id_ = saved_id;
    };
  });
}

}  // namespace orvane::simdesk
