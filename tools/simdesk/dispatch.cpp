/*
 * Routes JSON requests to named handlers and turns their results or exceptions into JSON
 * responses. A wire line is decoded by call_line and passed to call, which locks, journals and
 * maps exceptions to error kinds; call_locked then finds the method, publishes its arguments, runs
 * the hooks and invokes the handler. Methods that write are bracketed by the registered snapshots,
 * and a batch sends its steps back through call_locked under the same lock. The arg helpers let
 * handlers read their arguments and reject wrong ones with BadRequest.
 */
#include "simdesk/dispatch.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace orvane::simdesk {
namespace {

std::string type_name(const Json& v) {
  return v.type_name();
}

// The object is static because current_args_ points at it whenever no request is running;
// current_args() thus yields an empty object instead of following a null pointer.
const Json& no_args() {
  static const Json none = Json::object();
  return none;
}

// Makes a request's arguments the current ones while its handler runs.
class CurrentArgs {
 public:
  // Both members are initialised from the slot before the body overwrites it. Because the old
  // pointer is put back on destruction, also after an exception, a batch gets its own arguments
  // back after each step.
  CurrentArgs(const Json*& slot, const Json& args) : slot_(slot), saved_(slot) { slot = &args; }
  ~CurrentArgs() { slot_ = saved_; }
  CurrentArgs(const CurrentArgs&) = delete;
  CurrentArgs& operator=(const CurrentArgs&) = delete;

 private:
  const Json*& slot_;
  const Json* saved_;
};

}  // namespace

Dispatcher::Dispatcher() : current_args_(&no_args()) {
  add("methods", Access::read, [this](const Json&) {
    Json names = Json::array();
    for (const auto& [name, method] : methods_) names.push_back(name);
    return names;
  });
  add("stats", Access::read, [this](const Json&) {
    Json out = Json::object();
    for (const auto& [section, stats] : stats_) out[section] = stats();
    // Written last, so the built-in count wins over a registered section that is also named
    // "calls".
    out["calls"] = calls_;
    return out;
  });
  add("journal.start", Access::read, [this](const Json&) {
    // call() journals a request before its handler runs, so clearing here also removes a repeated
    // "journal.start" from the new record.
    journal_.clear();
    journal_on_ = true;
    return Json(true);
  });
  add("journal.take", Access::read, [this](const Json&) {
    Json calls = Json::array();
    // With the journal on, the list ends with this "journal.take" request itself. Recording
    // continues afterwards.
    for (const auto& [at, method] : journal_) calls.push_back(Json{{"at", at}, {"method", method}});
    journal_.clear();
    return calls;
  });
  // Runs {"steps": [{"method": ..., "args": ...}, ...]} as one transaction: all or nothing.
  add("batch", Access::write, [this](const Json& args) { return run_batch(args); });
}

void Dispatcher::add(const std::string& name, Access access, Handler handler) {
  std::lock_guard lock(mu_);
  // emplace keeps the first handler when the name is taken. The names added by the constructor are
  // therefore reserved.
  if (!methods_.emplace(name, Method{access, std::move(handler)}).second)
    throw std::logic_error("simdesk method added twice: " + name);
}

void Dispatcher::add_snapshot(Snapshot snapshot) {
  std::lock_guard lock(mu_);
  snapshots_.push_back(std::move(snapshot));
}

void Dispatcher::add_before_call(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  before_call_.push_back(std::move(hook));
}

void Dispatcher::add_stats(const std::string& section, Stats stats) {
  std::lock_guard lock(mu_);
  stats_.emplace_back(section, std::move(stats));
}

std::vector<std::string> Dispatcher::method_names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, method] : methods_) names.push_back(name);
  return names;
}

Json Dispatcher::call(const Json& request) {
  std::lock_guard lock(mu_);
  if (journal_on_) {
    const auto method = request.is_object() ? request.find("method") : request.end();
    const double at =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Malformed requests are recorded too, with an empty name. Steps of a batch get no entries of
    // their own, because they enter at call_locked.
    journal_.emplace_back(at, method != request.end() && method->is_string()
                                  ? method->get<std::string>()
                                  : std::string());
    if (journal_.size() > JOURNAL_LIMIT) journal_.pop_front();
  }
  // Reset once per outer request, so delays of batch steps add up: two steps of 0.5 give 1.0.
  delay_ = 0;
  try {
    Json r = call_locked(request);
    if (delay_ > 0) r["delay_seconds"] = delay_;
    return r;
  } catch (const CallFailed& e) {
    return error_response(e.kind(), e.what(), e.extra());
  } catch (const BadRequest& e) {
    return error_response("bad_request", e.what());
  } catch (const std::exception& e) {
    return error_response("internal", e.what());
  }
}

std::string Dispatcher::call_line(std::string_view line) {
  Json request;
  try {
    request = decode_wire(line);
  } catch (const std::exception& e) {
    return encode_wire(
        error_response("bad_request", std::string("Malformed request: ") + e.what()));
  }
  try {
    // Encoding has its own error answer because the handler has already run by then; its changes
    // stay even when the result cannot be sent.
    return encode_wire(call(request));
  } catch (const std::exception& e) {
    return encode_wire(error_response("internal", std::string("Unsendable answer: ") + e.what()));
  }
}

Json Dispatcher::call_locked(const Json& request) {
  if (!request.is_object()) throw BadRequest("Request must be a JSON object");
  auto m = request.find("method");
  if (m == request.end() || !m->is_string()) throw BadRequest("Request needs a \"method\" text");
  const std::string name = m->get<std::string>();
  auto it = methods_.find(name);
  if (it == methods_.end()) throw BadRequest("Unknown method: " + name);
  // Counted after the name is known to exist but before the arguments are checked, so a call with
  // bad args counts and an unknown method does not.
  if (name != "stats") ++calls_[name];
  Json args = Json::object();
  if (auto a = request.find("args"); a != request.end() && !a->is_null()) {
    if (!a->is_object()) throw BadRequest("\"args\" must be a JSON object");
    args = *a;
  }
  // Declared after args, so the pointer is put back before args is destroyed.
  CurrentArgs current(current_args_, args);
  for (auto& hook : before_call_) hook();
  if (it->second.access == Access::read) return ok_response(it->second.handler(args));

  std::vector<std::function<void()>> restore;
  for (auto& snap : snapshots_) restore.push_back(snap());
  try {
    return ok_response(it->second.handler(args));
  } catch (const BadRequest&) {
    // Other exceptions, CallFailed among them, pass by without a rollback.
    for (auto& r : restore) r();
    throw;
  }
}

Json Dispatcher::run_batch(const Json& args) {
  const Json& steps = arg(args, "steps");
  if (!steps.is_array()) throw BadRequest("\"steps\" must be a list");
  // The batch needs snapshots of its own because a step's snapshots cover that step alone: if step
  // 3 fails, steps 1 and 2 have to be undone as well.
  std::vector<std::function<void()>> restore;
  for (auto& snap : snapshots_) restore.push_back(snap());
  Json results = Json::array();
  std::size_t index = 0;
  try {
    for (const Json& step : steps) {
      ++index;
      results.push_back(call_locked(step).at("result"));
    }
  } catch (const std::exception& e) {
    for (auto& r : restore) r();
    std::string where = "Step " + std::to_string(index);
    if (index > 0 && steps[index - 1].is_object() && steps[index - 1].contains("method") &&
        steps[index - 1]["method"].is_string())
      where += " (" + steps[index - 1]["method"].get<std::string>() + ")";
    // Any failure of a step, a CallFailed included, becomes a BadRequest here; its kind and extra
    // members are not carried over, its message is. The index is already 1-based, so a failing
    // third step reads "Step 3 (name): message".
    throw BadRequest(where + ": " + e.what());
  }
  return results;
}

// Null counts as missing. The result refers into args and lives no longer than it.
const Json& arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) throw BadRequest(std::string("Missing argument: ") + name);
  return *it;
}

std::string arg_string(const Json& args, const char* name) {
  const Json& v = arg(args, name);
  if (!v.is_string())
    throw BadRequest(std::string("Argument ") + name + " must be a text, not " + type_name(v));
  return v.get<std::string>();
}

// The fallback covers a missing or null member; a member of the wrong type still throws.
std::string arg_string_or(const Json& args, const char* name, const std::string& fallback) {
  return args.contains(name) && !args[name].is_null() ? arg_string(args, name) : fallback;
}

std::int64_t arg_int(const Json& args, const char* name) {
  const Json& v = arg(args, name);
  // Range and wholeness are checked before converting: converting a value outside the 64-bit
  // range (or NaN) is undefined, and a large unsigned one would wrap.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  } else if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    // A float must be whole: 3.0 is taken, 3.5 refused. The upper bound is exclusive because 2^63
    // itself does not fit, whereas -2^63 does. NaN fails the comparisons.
    if (d >= -LIMIT && d < LIMIT && std::trunc(d) == d) return static_cast<std::int64_t>(d);
  }
  throw BadRequest(std::string("Argument ") + name + " must be an integer");
}

std::int64_t arg_int_or(const Json& args, const char* name, std::int64_t fallback) {
  return args.contains(name) && !args[name].is_null() ? arg_int(args, name) : fallback;
}

double arg_number_or(const Json& args, const char* name, double fallback) {
  if (!args.contains(name) || args[name].is_null()) return fallback;
  const Json& v = args[name];
  if (!v.is_number()) throw BadRequest(std::string("Argument ") + name + " must be a number");
  return v.get<double>();
}

bool arg_bool_or(const Json& args, const char* name, bool fallback) {
  if (!args.contains(name) || args[name].is_null()) return fallback;
  const Json& v = args[name];
  if (!v.is_boolean()) throw BadRequest(std::string("Argument ") + name + " must be true or false");
  return v.get<bool>();
}

Json ok_response(Json result) {
  Json r = Json::object();
  r["ok"] = true;
  r["result"] = std::move(result);
  return r;
}

Json error_response(const std::string& kind, const std::string& message, const Json& extra) {
  Json err = Json::object();
  err["kind"] = kind;
  err["message"] = message;
  // Extra members land beside kind and message, so {"code": 5} becomes error.code. They are merged
  // last and replace a member of the same name.
  for (auto it = extra.begin(); it != extra.end(); ++it) err[it.key()] = it.value();
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = std::move(err);
  return r;
}

}  // namespace orvane::simdesk
