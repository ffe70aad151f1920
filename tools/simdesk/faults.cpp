#include "simdesk/faults.h"

#include <algorithm>

#include "simdesk/dispatch.h"

namespace orvane::simdesk {

void Faults::declare(const std::string& call, std::set<std::string> effects) {
  effects.insert("fail");
  effects_[call].insert(effects.begin(), effects.end());
}

void Faults::drop_expired() {
  const double now = clock_.monotonic();
  std::erase_if(faults_, [&](const Fault& f) {
    return f.remaining == 0 || (f.until.has_value() && now >= *f.until);
  });
}

std::optional<Fault> Faults::take(const std::string& call, std::int64_t target) {
  drop_expired();
  for (auto& f : faults_) {
    if (f.call != call || (f.target != 0 && f.target != target)) continue;
    Fault hit = f;
    if (f.remaining > 0) --f.remaining;
    drop_expired();
    return hit;
  }
  return std::nullopt;
}

std::optional<Fault> Faults::take_effect(const std::string& call, const std::string& effect,
                                         std::int64_t target) {
  drop_expired();
  for (auto& f : faults_) {
    if (f.call != call || f.effect != effect || (f.target != 0 && f.target != target)) continue;
    Fault hit = f;
    if (f.remaining > 0) --f.remaining;
    drop_expired();
    return hit;
  }
  return std::nullopt;
}

namespace {

base::Json fault_json(const Fault& f, double now) {
  base::Json j = base::Json::object();
  j["id"] = f.id;
  j["call"] = f.call;
  j["effect"] = f.effect;
  j["target"] = f.target;
  j["times"] = f.remaining < 0 ? base::Json(nullptr) : base::Json(f.remaining);
  j["seconds_left"] = f.until ? base::Json(*f.until - now) : base::Json(nullptr);
  j["params"] = f.params;
  return j;
}

}  // namespace

void Faults::register_methods(Dispatcher& d) {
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
    f.target = arg_int_or(args, "target", 0);
    const bool timed = args.contains("for_seconds") && !args["for_seconds"].is_null();
    std::int64_t times = arg_int_or(args, "times", timed ? -1 : 1);
    if (times == 0 || times < -1) throw BadRequest("times must be a positive number of calls");
    f.remaining = static_cast<int>(std::min<std::int64_t>(times, 1 << 30));
    if (timed) {
      double seconds = arg_number_or(args, "for_seconds", 0);
      if (!(seconds > 0)) throw BadRequest("for_seconds must be more than 0");
      f.until = clock_.monotonic() + seconds;
    }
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
