#include "app/web/watch_control.h"

#include <exception>
#include <mutex>

#include "app/state/runtime_status.h"
#include "app/web/server.h"
#include "core/logger.h"

namespace orvane::app::web {

namespace {

std::mutex& watch_lock() {
  static std::mutex lock;
  return lock;
}

// After a start that raised: a "STARTING" without a process id is the start's own record from
// before the launch, and nothing will ever replace it. It turns "ERROR" with the failure.
void record_failed_launch(const std::string& failure) {
  try {
    state::RuntimeStatus status = state::read_runtime_status();
    if (status.state != "STARTING" || status.watcher_pid) return;
    status.state = "ERROR";
    status.last_action = state::format_last_action("Error: " + failure);
    state::write_runtime_status(status);
  } catch (const std::exception& e) {
    core::program_logger().error("failed start not recorded: {}", e.what());
  }
}

Answer result_answer(const watch::PreflightResult& result) {
  if (!result.ok) throw HttpError(result.message);
  base::Json body = base::Json::object();
  body["ok"] = true;
  body["message"] = result.message;
  return json_answer(body);
}

}  // namespace

watch::PreflightResult start_watcher_serialized(
    const std::function<watch::PreflightResult()>& start, const StillWanted& wanted) {
  std::lock_guard hold(watch_lock());
  if (wanted && !wanted()) return {false, ABANDONED};
  try {
    return start ? start() : watch::start_watcher_subprocess();
  } catch (const std::exception& e) {
    record_failed_launch(e.what());
    throw;
  }
}

watch::PreflightResult stop_watcher_serialized(std::optional<double> soft_wait_seconds, bool audit,
                                               platform::Clock* clock, const StillWanted& wanted) {
  std::lock_guard hold(watch_lock());
  if (wanted && !wanted()) return {false, ABANDONED};
  return watch::stop_watcher(soft_wait_seconds, audit, clock);
}

// The endpoints act only for a client that still waits: one that gave up while its request
// waited behind another (a stop under way) would never learn what was done.
Answer ConsoleApp::api_start(const HttpRequest& req) {
  return result_answer(options_.services.start_watcher([&req] { return !req.client_gone(); }));
}

Answer ConsoleApp::api_stop(const HttpRequest& req) {
  return result_answer(
      options_.services.stop_watcher(std::nullopt, true, [&req] { return !req.client_gone(); }));
}

}  // namespace orvane::app::web
