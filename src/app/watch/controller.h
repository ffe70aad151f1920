// The watcher control: start and stop of the watcher child process from the console process,
// the checks made before a start, the list of open workbooks for the console page, and the
// yield prefix shared with the watcher run.
//
// Contract:
// - The start and the stop report their expected outcomes in a PreflightResult; failures they
//   do not expect (a failed status or audit write of a start, an identity load failure, a
//   profile load failing otherwise than with ProfileError, a failed launch) are raised to the
//   caller. A stop answers every failure in its result, with the reason.
// - One watcher per data folder (app/watch/watcher_claim.h): a start is refused while a watcher
//   of this folder runs, whatever the status file says, and only a watcher of this folder is
//   ever waited for, terminated or killed; a pid read from the status file alone never decides
//   a signal.
// - Every watcher launched here is supervised (app/watch/watcher_supervision.h).
// - The stop's records are built on the status as it stands when each is written (under the
//   status's lock), so what the watcher published after the stop began is kept. The console's
//   waits for that lock are bounded: a watcher frozen while it holds it holds up neither a start
//   nor a stop, which goes on to end it.
// - Stops, and the records of a watcher's end, are serialised within the process.
#pragma once

#include <optional>
#include <string>

#include "app/state/profile.h"
#include "base/json.h"
#include "excel/workbook_binding.h"

namespace orvane::excel {
class ExcelBridge;
}

namespace orvane::platform {
class Clock;
class ComRuntime;
class Platform;
}  // namespace orvane::platform

namespace orvane::app::watch {

// The result record of the start, the stop and the preflight.
struct PreflightResult {
  bool ok = false;
  std::string message;
};

// The longest a start waits for its child to claim the data folder; a real watcher claims it
// as soon as it runs, before anything else.
inline constexpr double CLAIM_WAIT_SECONDS = 5.0;

// What the checks reach the desktop through; each left null takes the process's own.
struct ControlServices {
  platform::Platform* platform = nullptr;   // default_platform(): windows, UI Automation, clock
  platform::ComRuntime* com = nullptr;      // default_com_runtime()
  std::optional<excel::PathContext> paths;  // process_path_context()
  // How long a start waits, past its 0.2 s check, for a child that still runs to claim the
  // data folder (take the watcher lock) or give way; tests of stand-in programs that take no
  // lock shorten it.
  double claim_wait_seconds = CLAIM_WAIT_SECONDS;
};

// The checks that a start needs before it launches a watcher, in this order, the first failure
// ending the call with its one-line reason:
//   1. the profile's validation, cell addresses, finite threshold and yield prefix, and a
//      template that can be filled (the ProfileError's message);
//   2. the signature check of the applied profile, skipped in the dev deploy mode without an
//      admin URL (the IdentityError's message, and a STATUS audit record);
//   3. the workbook: bound among the open ones and its FullName compared with the profile's
//      path ("Workbook FullName mismatch profile='...' open='...'"), then the worksheet,
//      automatic calculation, the yield prefix and both cells readable ("Excel preflight
//      failed: <error>"); the link is released on every path;
//   4. the chat source window ("Source preflight failed: <error>");
//   5. the send-target window ("Send target preflight failed: <error>").
// Success is {true, "ok"}. Writes no status and no log line. Failures it does not expect (an
// identity load, the audit append, another kind of error) are raised.
PreflightResult preflight(const state::TraderProfile& profile,
                          const ControlServices& services = {});

// Starts the watcher: this program's own executable (or `executable_path` when given and not
// empty) with --run-profile, in its own folder, without VELMO_SIGNING_PRIVATE_KEY in its
// environment. Refuses with "Watcher already running pid=N" while a watcher of this folder
// runs, whatever the status says (a holder whose id cannot be read even after a moment's wait:
// "Watcher already running"); a status that names a process which is no watcher of this folder
// is cleared as stale.
// "Watcher failed to start: cannot tell whether a watcher runs: <reason>" when the watcher lock
// cannot be tested.
// "Watcher failed to start" when the child is gone after 0.2 s, followed by ": " and why when
// the data folder refuses a watcher ("cannot write the data folder ...: <reason>", in the ERROR
// status too), unless another watcher took the folder first (two starts at the same moment):
// then "Watcher already running pid=N" too. A child that runs after 0.2 s but has not claimed
// the folder yet is waited for, up to `services.claim_wait_seconds` more, until it holds the
// watcher lock or ends: only its claim tells whether it runs or gives way to another watcher.
// Success: "started pid=N", plus " · console-close kill unavailable" when the child could not
// be tied to the life of this process.
// `services` reach the preflight.
PreflightResult start_watcher_subprocess(const std::optional<std::string>& executable_path = {},
                                         const ControlServices& services = {});

// Stops the watcher: STOPPING and the stop flag, a soft wait (default 8 s, checked every
// 0.2 s), then terminate, 3 s, kill; then STOPPED and, with `audit` and unless the watch was
// already over, a STATUS audit record. The watcher is the one that runs on this data folder
// (running_watcher(): the holder of the watcher lock, or the child launched here last), found
// once the flag is written, whatever process the status names. "stopped" only when the flag and
// STOPPED have been written and the watcher has ended and let go of the lock; otherwise, with
// nothing further done:
// - "Failed to stop: <reason>" when the watcher lock cannot be tested (nothing is written), or
//   STOPPING or the flag cannot be written (STOPPING, if written, is taken back);
// - "Failed to terminate pid=N: error" when the watcher cannot be ended (it cannot be opened for
//   another reason than having ended, its lock names no process, it still holds the lock 2 s
//   after the kill); the status stays STOPPING;
// - "Watcher stopped, but STOPPED could not be written: <reason>": STOPPED is then a late record
//   (watcher_supervision.h), written with its audit record as soon as it can be;
// - "A watcher started meanwhile is running pid=N": STOPPED is not written over the record of a
//   watcher that runs now, started since the stop began (by another console, or by hand);
// - "Stopped, but the stop could not be recorded: <reason>" (the audit record).
// A status lock that stays busy leaves STOPPING out and the stop goes on. STOPPING and STOPPED
// carry the instrument, quote and P&L of the status as it stands when each is written.
// `clock` paces the soft wait (null: the real clock).
PreflightResult stop_watcher(std::optional<double> soft_wait_seconds = std::nullopt,
                             bool audit = true, platform::Clock* clock = nullptr);

// The preflight's workbook identity test: nullopt when the open workbook's FullName is the file
// that the profile names (the same file name in any folder, case and slash direction ignored,
// or the profile's path made absolute the Windows way equal to it), else the mismatch message
// "Workbook FullName mismatch profile='...' open='...'". Links are not followed: the path is
// resolved as text.
std::optional<std::string> _workbook_mismatch(const std::string& profile_workbook,
                                              const std::string& full_name,
                                              const excel::PathContext& paths);

// Whether a process with this id exists; false for an absent or non-positive id and when the
// test fails. Does not ask which program it runs.
bool _pid_alive(std::optional<std::int64_t> pid);

// The workbooks open in the running Excel, in the order of its collection, each as
// {"name", "full_name", "sheets": [worksheet names in order]}. No COM automation or no running
// Excel gives an empty list; a workbook whose Name or FullName cannot be read is left out, one
// whose worksheets cannot be listed gets no sheets. A failing COM initialisation, workbook
// count or workbook lookup is raised (platform::ComError).
base::Json list_open_workbooks(platform::ComRuntime* com = nullptr);

// The yield prefix of a run: the profile's yield_prefix read as a number (a number as it is, a
// text parsed with blanks around it allowed). A value that is no number raises the reading's
// base::ValueError / base::TypeError. The Excel link is accepted and never consulted.
double resolve_yield_prefix(const state::TraderProfile& profile, const excel::ExcelBridge& excel);

}  // namespace orvane::app::watch
