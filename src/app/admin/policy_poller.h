// The policy poller: the console's "policy-poller" thread.
//
// It pulls the approved profile at once when it starts, then every period (60 s) it waits,
// pulls again (the pull itself does nothing while a watch runs), and while a watch is active
// (runtime state "SENT", "STARTING", "WATCHING" or "EXCEL_WAIT") re-verifies the applied
// profile's administrator signature. When that check fails it logs a warning, appends a STATUS
// audit record (source "policy_poll") and stops the watcher through the watcher control; the
// stop's own audit record follows. The period is measured from the end of a cycle's work.
//
// The poller never fails open: every failure of the check is a reason to stop, and a failure
// without a message stops with "Profile check failed". A failed audit write is logged and the
// stop still happens.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/state/defaults.h"

namespace orvane::app::admin {

inline constexpr const char* POLICY_POLLER_THREAD_NAME = "policy-poller";

// The stop reason of the applied profile, or nullopt when it passes: no check at all in the dev
// deploy mode without an admin URL; otherwise the profile must load and its stored signature
// verify. The reason is the failure's message, which may be empty. Never throws.
std::optional<std::string> check_policy_or_stop();

class PolicyPoller {
 public:
  struct Options {
    double period_seconds = state::DEFAULTS.policy_poll_seconds;
    // Stops the running watcher with the watcher control's defaults (soft wait, audit record);
    // its result is not examined.
    std::function<void()> stop_watcher;
    // One approved-profile pull; try_pull_approved_profile unless replaced.
    std::function<void()> pull;
    // The re-check of an active watch; check_policy_or_stop unless replaced.
    std::function<std::optional<std::string>()> check;
  };

  explicit PolicyPoller(Options options);
  // Asks the thread to end and waits for it.
  ~PolicyPoller();
  PolicyPoller(const PolicyPoller&) = delete;
  PolicyPoller& operator=(const PolicyPoller&) = delete;

  // Starts the thread, unless one is still running (then nothing changes, not even a pending
  // stop request). Returns without waiting for the first pull.
  void start();
  // Asks the thread to end at its next wait; does not wait for it.
  void stop();
  bool running() const;

  // One cycle's work after its wait: pull, then the re-check and stop of an active watch.
  void run_cycle();

 private:
  void run();
  void pull_logged(const char* what);

  Options options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_requested_ = false;
  bool running_ = false;
  std::thread thread_;
};

// The console's one poller; `stop_watcher` is the watcher control's stop. Both functions are
// safe to call more than once; the thread lives as long as the process.
void start_policy_poller(std::function<void()> stop_watcher);
void stop_policy_poller();

}  // namespace orvane::app::admin
