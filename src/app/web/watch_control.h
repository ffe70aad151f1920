// The console's starts and stops of the watcher: the start and stop endpoints, the policy
// poller's stop of a watch whose profile no longer verifies, and the stop at shutdown all go
// through these two calls.
//
// One lock orders them: a stop never interleaves with a start or another stop, whichever
// thread asks (request handlers, the policy-poller thread, the shutdown routine). The lock is
// taken after the console's request lock, never before it.
//
// A start whose launch of the watcher fails (the operation raises instead of answering) leaves
// no "STARTING" behind: the runtime status turns "ERROR" with "Error: " and the failure's text
// before the failure goes on to the caller, so edits are not blocked by a watch that never
// began.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/watch/controller.h"

namespace orvane::app::web {

// Whether whoever asked still waits for the outcome (empty: always). A request whose client
// has given up while it waited for the lock is not acted on: it answers ABANDONED instead.
using StillWanted = std::function<bool()>;
inline const std::string ABANDONED = "Not done: the request was given up while it waited";

// `start` (empty: start_watcher_subprocess() as the console calls it) under the lock.
watch::PreflightResult start_watcher_serialized(
    const std::function<watch::PreflightResult()>& start = {}, const StillWanted& wanted = {});

// watch::stop_watcher(soft_wait_seconds, audit, clock) under the lock.
watch::PreflightResult stop_watcher_serialized(
    std::optional<double> soft_wait_seconds = std::nullopt, bool audit = true,
    platform::Clock* clock = nullptr, const StillWanted& wanted = {});

}  // namespace orvane::app::web
