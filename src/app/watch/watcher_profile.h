// The watcher run: the `--run-profile` role. It loads the applied profile, checks its
// administrator signature, binds the workbook, the chat source and the send target, and polls
// the chat until the stop flag, a one-shot send or an error ends it.
//
// Everything it tells the console goes through files of the data folder: the runtime status
// (STARTING, WATCHING, SENT, STOPPED, ERROR; a heartbeat every poll), the pid file, the audit
// log, the watcher log and the send-timing table. The console asks it to stop through the stop
// flag, which it tests at the top of each poll, once more when a poll brought lines, and (through
// the Excel link's stop check) while the workbook is written and read.
//
// A console break (Ctrl+C where the watcher runs in a console window) takes none of the exits:
// the run ends at its next stop test (or at once in the workbook waits) with its final steps
// only, the pid file removed and the workbook released, and no status, audit record or log
// line. A send already triggered, with its records, still runs to its end first.
//
// Exit statuses: 0 after a stop or a one-shot send, 1 after any error (a data folder that cannot
// be written, or another watcher on it, included), EXIT_INTERRUPTED after a console break. Reader,
// Excel and send errors log "ERROR | <message>"; any other error logs "ERROR | unexpected:
// <message>" with its chain of causes. Either way the status becomes ERROR with "Error: <message>"
// as last action and a STATUS audit record is written (none when the profile itself did not load).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/state/defaults.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/file_lock.h"
#include "platform/platform.h"

namespace orvane::app::watch {

// What a run works through besides the data folder: the desktop (windows, processes, input,
// clipboard; null: the process's own), the workbook application's COM runtime (null: the
// process's own), the clock of the poll period, the pad before a send, the workbook waits and
// every measurement, and the engine's tuning values (the program passes DEFAULTS; tests and
// benchmarks shorten the pauses).
struct WatcherEnvironment {
  platform::Clock& clock;
  platform::Platform* platform = nullptr;
  platform::ComRuntime* com = nullptr;
  const state::DeveloperDefaults& defaults = state::DEFAULTS;
  // Set, from any thread, by a console break (null: the run is never interrupted).
  const std::atomic<bool>* interrupted = nullptr;
};

// The exit status of a run ended by a console break: 128 plus the interrupt signal's number,
// as the shells report a process that the break ended.
inline constexpr int EXIT_INTERRUPTED = 130;

// The run on the platform of this build: the simulated desktop named by ORVANE_SIMDESK_SOCKET.
// Without it (and with no Windows backend in this build) it prints one line to standard error
// and returns 1, touching nothing. Console breaks are watched for while it runs.
int run_watcher_from_profile();

// The run on a given environment. Before anything else it claims the data folder
// (watcher_claim.h); refused, it prints why to standard error ("orvane: cannot write the data
// folder <folder>: <reason>", or "orvane: Another watcher is running pid=<holder>", the pid
// where known) and returns 1, having written nothing and touched neither the workbook nor the
// chat. At every heartbeat it keeps the claim: its lock file removed or replaced is locked
// again (a WARNING "WATCHER_LOCK | ..." in the log), and a run whose folder another watcher
// took meanwhile ends in the generic error exit, its ERROR published only while the status is
// not the other watcher's.
int run_watcher_from_profile(WatcherEnvironment& env);

// The status publisher of a run: writes the runtime status with the run's profile fields and
// threshold, this process's id, and the three carried values (last quote, last P&L, last
// action), each either given here or taken over from the status file just read (the read and the
// write under the status's lock: locked_read_modify_write_status). A given last action is stamped
// with the time of day. Never sets last_error. The status file's path is resolved at the first
// publication and kept: the data folder does not move during a run. Only the first successful
// publication sweeps the killed writers' temporary files.
class StatusPublisher {
 public:
  StatusPublisher(const std::optional<state::TraderProfile>& profile, const double& threshold)
      : profile_(profile), threshold_(threshold) {}

  void publish(std::string_view state, std::optional<std::string> last_quote = std::nullopt,
               std::optional<double> last_pnl = std::nullopt,
               std::optional<std::string> last_action = std::nullopt);

  // From now on, writes nothing over a status that names the watcher `pid` (one that has taken
  // the data folder from this run); 0 changes nothing.
  void leave_alone(int pid) { left_to_ = pid; }

 private:
  const std::optional<state::TraderProfile>& profile_;
  const double& threshold_;
  int left_to_ = 0;
  std::filesystem::path path_;
  bool swept_ = false;
};

// The status record of a moment of the run, as the audit details describe it (not written to
// the status file): the profile's fields, the threshold and the given values; no pid, no
// heartbeat.
state::RuntimeStatus run_status_record(const state::TraderProfile& profile, double threshold,
                                       std::string_view state,
                                       std::optional<std::string> last_quote,
                                       std::optional<double> last_pnl, std::string last_action);

}  // namespace orvane::app::watch
