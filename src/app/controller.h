// The watcher control: start and stop of the watcher child process from the console process,
// the checks made before a start, and the yield prefix shared with the watcher run.
//
// Contract:
// - The start and the stop report their expected outcomes in a PreflightResult; failures they
//   do not expect (a failed status or audit write, an identity load failure, a profile load
//   failing otherwise than with ProfileError, a failed launch) are raised to the caller.
// - Only our own watcher is ever terminated: the child launched by this process through the
//   handle kept from its launch, any other recorded pid only after checking that it runs this
//   program's own executable. A pid read from the status file alone never decides a kill.
// - Stops are serialised within the process.
#pragma once

#include <optional>
#include <string>

#include "app/profile.h"

namespace orvane::excel {
class ExcelBridge;
}

namespace orvane::platform {
class Clock;
}

namespace orvane::app {

// The result record of the start, the stop and the preflight.
struct PreflightResult {
  bool ok = false;
  std::string message;
};

// The checks that a start needs before it launches a watcher: the profile's validation and
// cell addresses, then the signature check of the applied profile (skipped in the dev deploy
// mode without an admin URL; a failure appends a STATUS audit record). First failure wins;
// success is {true, "ok"}.
PreflightResult preflight(const TraderProfile& profile);

// Starts the watcher: this program's own executable (or `executable_path` when given and not
// empty) with --run-profile, in its own folder, without VELMO_SIGNING_PRIVATE_KEY in its
// environment. Refuses with "Watcher already running pid=N" while the recorded watcher lives,
// whatever its recorded state; "Watcher failed to start" when the child is gone after 0.2 s.
// Success: "started pid=N", plus " · console-close kill unavailable" when the child could not
// be tied to the life of this process.
PreflightResult start_watcher_subprocess(const std::optional<std::string>& executable_path = {});

// Stops the watcher: STOPPING and the stop flag, a soft wait (default 8 s, checked every
// 0.2 s), then terminate, 3 s, kill; then STOPPED and, with `audit` and unless the watcher was
// already stopped, a STATUS audit record. "stopped", or "Failed to terminate pid=N: error".
// `clock` paces the soft wait (null: the real clock).
PreflightResult stop_watcher(std::optional<double> soft_wait_seconds = std::nullopt,
                             bool audit = true, platform::Clock* clock = nullptr);

// Whether a process with this id exists; false for an absent or non-positive id and when the
// test fails. Does not ask which program it runs.
bool _pid_alive(std::optional<std::int64_t> pid);

// The yield prefix of a run: the profile's yield_prefix read as a number (a number as it is, a
// text parsed with blanks around it allowed). A value that is no number raises the reading's
// base::ValueError / base::TypeError. The Excel link is accepted and never consulted.
double resolve_yield_prefix(const TraderProfile& profile, const excel::ExcelBridge& excel);

}  // namespace orvane::app
