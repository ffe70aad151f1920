/*
 * Runs a background thread that pulls the profile and stops the watcher once the applied profile
 * no longer verifies. run() owns the loop and hands each round to run_cycle(), which reads the
 * runtime state, calls the check and passes its reason on to the log, the audit and the stop.
 * start(), stop() and the loop share stop_requested_ and running_ under mu_, while pulls and
 * checks run without that lock. The free functions at the end keep one poller for the process
 * behind their own mutex.
 */
#include "app/admin/policy_poller.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "app/admin/approved_profile_pull.h"
#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "core/logger.h"
#include "platform/environment.h"
#include "platform/thread_name.h"

namespace orvane::app::admin {

namespace {

// SENT counts as active because a loop-mode watcher keeps running after it.
constexpr std::array<std::string_view, 4> ACTIVE_STATES = {"SENT", "STARTING", "WATCHING",
                                                           "EXCEL_WAIT"};
constexpr std::string_view UNNAMED_FAILURE = "Profile check failed";

bool is_active(const std::string& state) {
  for (std::string_view active : ACTIVE_STATES)
    if (state == active) return true;
  return false;
}

// Writes only to the audit log and leaves the runtime status as it is; `state` is the active state
// in which the check failed, not a stopped one.
void record_revoke(const std::string& state, const std::string& action) {
  state::RuntimeStatus status;
  status.state = state;
  status.last_action = action;
  base::Json fields = base::Json::object();
  fields["source"] = "policy_poll";
  state::AuditAppend record;
  record.event_detail = action;
  record.detail = state::status_detail(status);
  record.fields = std::move(fields);
  state::append_audit("STATUS", record);
}

}  // namespace

std::optional<std::string> check_policy_or_stop() {
  try {
    identity::verify_applied_profile_signature(state::load_profile());
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string();
  }
}

PolicyPoller::PolicyPoller(Options options) : options_(std::move(options)) {
  if (!options_.pull) options_.pull = try_pull_approved_profile;
  if (!options_.check) options_.check = check_policy_or_stop;
}

PolicyPoller::~PolicyPoller() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void PolicyPoller::start() {
  std::lock_guard lock(mu_);
  if (running_) return;
  // Assigning to a joinable std::thread would terminate the program. Joining under mu_ cannot
  // deadlock, since run() clears running_ under the same lock as its last act.
  if (thread_.joinable()) thread_.join();  // a thread that has ended
  stop_requested_ = false;
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void PolicyPoller::stop() {
  {
    std::lock_guard lock(mu_);
    stop_requested_ = true;
  }
  cv_.notify_all();
}

bool PolicyPoller::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void PolicyPoller::pull_logged(const char* what) {
  try {
    options_.pull();
  } catch (const std::exception& e) {
    core::program_logger().info("{}: {}", what, e.what());
  }
}

void PolicyPoller::run() {
  platform::set_current_thread_name(POLICY_POLLER_THREAD_NAME);
  pull_logged("initial profile pull");
  const auto period = std::chrono::duration<double>(options_.period_seconds);
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // The predicate is tested before sleeping, so a stop requested during a cycle ends the loop
      // without another wait. A timeout gives false, and the next cycle runs.
      if (cv_.wait_for(lock, period, [this] { return stop_requested_; })) break;
    }
    try {
      run_cycle();
    } catch (const std::exception& e) {
      core::program_logger().error("policy poll failed: {}", e.what());
    }
  }
  std::lock_guard lock(mu_);
  running_ = false;
}

void PolicyPoller::run_cycle() {
  pull_logged("profile pull error");
  const std::string state = state::read_runtime_status().state;
  if (!is_active(state)) return;
  std::optional<std::string> reason = options_.check();
  if (!reason) return;
  // A failure without a message is still a failure: the watch is stopped.
  if (reason->empty()) reason = std::string(UNNAMED_FAILURE);
  core::program_logger().warning("policy poll revoke: {}", *reason);
  const std::string action = state::format_last_action("Error: " + *reason);
  try {
    record_revoke(state, action);
  } catch (const std::exception& e) {
    // The watch is stopped all the same: a profile that no longer verifies never keeps running.
    core::program_logger().error("policy poll audit failed: {}", e.what());
  }
  // A failed stop is only logged; while the state stays active, the next cycle checks again and
  // can retry it.
  try {
    if (options_.stop_watcher) options_.stop_watcher();
  } catch (const std::exception& e) {
    core::program_logger().error("policy soft stop failed: {}", e.what());
  }
}

namespace {

// Created once and never destroyed: the thread may run until the process ends.
PolicyPoller* console_poller = nullptr;
std::mutex console_poller_mutex;

// The console poller's period: the default, or ORVANE_POLICY_POLL_SECONDS when it holds a
// positive number (end-to-end tests watch a revoke without waiting a minute).
double console_poll_period() {
  const auto value = platform::environment_variable("ORVANE_POLICY_POLL_SECONDS");
  if (!value || value->empty()) return state::DEFAULTS.policy_poll_seconds;
  char* end = nullptr;
  const double seconds = std::strtod(value->c_str(), &end);
  // strtod also accepts "inf" and "nan", hence the finite test, and it stops at the first
  // character it cannot use: "2.5" gives 2.5, while "30s" leaves `end` at the "s" and falls back
  // to the default.
  if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0)
    return state::DEFAULTS.policy_poll_seconds;
  return seconds;
}

}  // namespace

void start_policy_poller(std::function<void()> stop_watcher) {
  std::lock_guard lock(console_poller_mutex);
  // Only the first call reads the period and keeps its `stop_watcher`; later calls drop theirs and
  // start the same poller again if its thread has ended.
  if (console_poller == nullptr) {
    PolicyPoller::Options options;
    options.period_seconds = console_poll_period();
    options.stop_watcher = std::move(stop_watcher);
    console_poller = new PolicyPoller(std::move(options));
  }
  console_poller->start();
}

void stop_policy_poller() {
  std::lock_guard lock(console_poller_mutex);
  if (console_poller != nullptr) console_poller->stop();
}

}  // namespace orvane::app::admin
