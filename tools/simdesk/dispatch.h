// The simulated desktop's one entry point: a request (JSON) in, a response (JSON) out.
//
// Wire shape, used alike by the socket server and the in-process transport:
//   request   {"method": "window.get_text", "args": {...}}          (args may be omitted)
//   success   {"ok": true, "result": <any JSON>}
//   failure   {"ok": false, "error": {"kind": "<kind>", "message": "<text>", ...extra}}
//
// A model part adds its named methods with `add`; a handler takes the request's args and returns
// the result. Handlers signal failures by throwing:
//   - BadRequest: the request itself is wrong (unknown window, missing argument, ...). The call
//     changes nothing: the state of every part that registered a snapshot is restored.
//   - CallFailed: the simulated platform call fails (a fault, a refused focus change, ...). This is
//     an answer of the desktop, not a mistake of the caller, so state changes made on the way (a
//     one-shot fault used up) stay. `kind` and the extra members tell the client which platform
//     error to raise (for example kind "platform" with "operation" and "code").
// Every handler runs under one mutex: the model needs no locking of its own.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/sim/transport.h"

namespace orvane::simdesk {

using base::Json;

class BadRequest : public base::Error {
 public:
  using Error::Error;
};

class CallFailed : public base::Error {
 public:
  CallFailed(std::string kind, const std::string& message, Json extra = Json::object())
      : Error(message), kind_(std::move(kind)), extra_(std::move(extra)) {}
  const std::string& kind() const noexcept { return kind_; }
  const Json& extra() const noexcept { return extra_; }

 private:
  std::string kind_;
  Json extra_;
};

// How a method is run. `write` runs as a transaction: the registered snapshots are taken first
// and put back when the handler throws BadRequest. `read` skips the snapshots (they copy the
// whole model): use it for queries, including those that only use up a fault or apply one, as
// long as the handler throws BadRequest only before it changes anything.
enum class Access { read, write };

class Dispatcher {
 public:
  using Handler = std::function<Json(const Json& args)>;
  // Saves a part's state and returns the action that puts it back.
  using Snapshot = std::function<std::function<void()>()>;
  using Stats = std::function<Json()>;

  Dispatcher();

  // Adds a method; a second method of the same name is a programming error (std::logic_error).
  void add(const std::string& name, Access access, Handler handler);
  // Lets the part's state be rolled back when a changing call fails with BadRequest.
  void add_snapshot(Snapshot snapshot);
  // Runs before every call, ahead of its snapshot (what it changes stays): a part plays the
  // events of its clock whose time has come, so that every call sees the desktop of now.
  void add_before_call(std::function<void()> hook);
  // Adds a section to the answer of the built-in method "stats". Its section "calls" counts the
  // requests of each method since the desktop began (the steps of a batch each count, "stats"
  // itself does not), so that a test can tell how many calls an operation made.
  void add_stats(const std::string& section, Stats stats);

  // Handles one request; never throws.
  Json call(const Json& request);
  // Same for one wire line (a JSON text); the answer is one line without the line feed.
  std::string call_line(std::string_view line);

  std::vector<std::string> method_names() const;

  // Built-in methods "journal.start" and "journal.take" keep a record of the calls handled
  // (each call's method and the time it was handled, in seconds of the system's monotonic
  // clock), for measurements taken from outside: "journal.start" empties the record and starts
  // it, "journal.take" answers the calls since and empties it again; at most JOURNAL_LIMIT calls
  // are kept, the newest. Nothing is recorded until "journal.start".
  static constexpr std::size_t JOURNAL_LIMIT = 100000;

  // From inside a handler: the answer takes this long (a busy target). The response carries
  // "delay_seconds"; the client waits that long on its own clock, so the model stays unlocked.
  void delay_answer(double seconds) { delay_ += seconds; }
  // From inside a handler: the arguments of the request being handled (faults select by them).
  const Json& current_args() const { return *current_args_; }

 private:
  struct Method {
    Access access;
    Handler handler;
  };
  Json call_locked(const Json& request);
  Json run_batch(const Json& args);

  mutable std::recursive_mutex mu_;
  std::map<std::string, Method> methods_;
  std::vector<Snapshot> snapshots_;
  std::vector<std::function<void()>> before_call_;
  std::vector<std::pair<std::string, Stats>> stats_;
  std::map<std::string, std::uint64_t> calls_;
  bool journal_on_ = false;
  std::deque<std::pair<double, std::string>> journal_;
  double delay_ = 0;
  const Json* current_args_;
};

// Helpers for handlers reading their args; each throws BadRequest naming the argument.
const Json& arg(const Json& args, const char* name);
std::string arg_string(const Json& args, const char* name);
std::string arg_string_or(const Json& args, const char* name, const std::string& fallback);
std::int64_t arg_int(const Json& args, const char* name);
std::int64_t arg_int_or(const Json& args, const char* name, std::int64_t fallback);
double arg_number_or(const Json& args, const char* name, double fallback);
bool arg_bool_or(const Json& args, const char* name, bool fallback);

// The wire's text form (platform/sim/transport.h).
using platform::sim::decode_wire;
using platform::sim::encode_wire;

Json ok_response(Json result);
Json error_response(const std::string& kind, const std::string& message,
                    const Json& extra = Json::object());

}  // namespace orvane::simdesk
