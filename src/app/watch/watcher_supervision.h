// The console's record of how its watchers ended.
//
// Contract:
// - Every watcher launched here is supervised from its launch: it is reaped as soon as it ends,
//   and when it ended without publishing a final state (killed, crashed), the status turns ERROR
//   "Watcher ended unexpectedly (exit status N)" or "(signal N)", with one STATUS audit record.
// - A console that starts finds the watch of an earlier console as that console left it: an
//   active state (STARTING, WATCHING or any other that a running watcher publishes, such as
//   EXCEL_WAIT; or STOPPING) whose watcher does not hold the watcher lock ended with its
//   console, unrecorded. It is recorded the same way ("Watcher ended unexpectedly", how
//   unknown).
// - The end is never recorded over a final state (SENT, DONE, ERROR, STOPPED), a stop under way
//   (STOPPING: the stop writes its own records, also another console's), a record naming another
//   process, or the status of a watcher that holds the lock now.
// - The records of an end are serialised with the stops of this process (watch_records_mutex).
// - Every status update here waits for the status's lock for a bounded time only; the
//   supervision tries again a few times when it is busy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/state/runtime_status.h"
#include "base/json.h"
#include "platform/process_control.h"

namespace orvane::app::watch {

// Held by a stop from its first record to its last, and by the recording of a watcher's end.
std::mutex& watch_records_mutex();

// A STATUS audit record of the watch control (its start, stop or end) for `status`: the fields
// name, device_id, engine_version and, when given, watcher_pid, in that order. `audit` empty:
// the data folder's audit log.
void append_watch_status_audit(const std::string& action, const state::RuntimeStatus& status,
                               const std::string& name, const std::string& device,
                               const std::optional<base::Json>& watcher_pid = std::nullopt,
                               const std::filesystem::path& audit = {});
// A watcher_pid field: the pid, or null without one.
base::Json pid_json(std::optional<std::int64_t> pid);

// Where a launched watcher's supervision records its end: the files of the data folder as it
// was at the launch, and the audit record's name and device id.
struct SupervisedFiles {
  std::filesystem::path status;
  std::filesystem::path audit;
  std::filesystem::path lock;
  std::string name;
  std::string device;
};

// Supervises the launched child `pid` on a thread of its own until it ends and its end is
// recorded.
void start_supervision(std::shared_ptr<platform::ProcessControlHandle> child, int pid,
                       SupervisedFiles files);

// At console start: records the end of a watch that an earlier console left active, as the
// supervision would have (see above). True when it recorded one. Failures to record are logged.
bool record_orphaned_watch();

// Waits up to `seconds` until the supervision of every watcher launched here has ended (it ends
// once its watcher has ended and that end is recorded) and joins those threads. The console calls
// it at shutdown, after stopping its watcher, so that no record is still being written while the
// process exits. True when no supervision is left running.
bool finish_watcher_supervision(double seconds);

// Waits until the supervision of each watcher launched here has ended, which it does once its
// watcher has ended and been recorded. For tests, after they have ended their watchers.
void _join_watcher_supervisors();

}  // namespace orvane::app::watch
