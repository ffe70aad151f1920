// The console's record of how its watchers ended.
//
// Contract:
// - Every watcher launched here is supervised from its launch: it is reaped as soon as it ends,
//   and when it ended without publishing a final state (killed, crashed), the status turns ERROR
//   "Watcher ended unexpectedly (exit status N)" or "(signal N)", with one STATUS audit record.
// - A console that starts finds the watch of an earlier console as that console left it: a
//   watch under way (any state but the idle ones, state::is_idle_state: STARTING, WATCHING,
//   EXCEL_WAIT, STOPPING, ...) whose watcher does not hold the watcher lock ended with its
//   console, unrecorded. It is recorded the same way ("Watcher ended unexpectedly", how
//   unknown).
// - The end is never recorded over an idle state (SENT, DONE, ERROR, STOPPED), a stop under way
//   (STOPPING: the stop writes its own records, also another console's), a record naming another
//   process, or the status of a watcher that holds the lock now.
// - The records of an end are serialised with the stops of this process (watch_records_mutex).
// - Every status update here waits for the status's lock for a bounded time only.
// - A record of the watch control that cannot be written when it is due (the status's lock busy
//   past that wait or unusable, a full disk) is late, never lost: it is written when it can (the
//   supervision tries again a few times, and every status read of the console tries), only over
//   the very record it was due to replace. Until then the console's status answer shows it, and
//   why it is late, instead of a watch under way that has ended.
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

// ---- late records ----

// The STATUS audit record that goes with a late record: name, device_id and watcher_pid.
struct LateAudit {
  std::string name;
  std::string device;
  base::Json watcher_pid;
};

// A record of the watch control that could not be written when it was due.
struct LateRecord {
  state::RuntimeStatus replaces;  // the status as it stood then: the record goes over it only
  state::RuntimeStatus record;    // the record due
  std::optional<LateAudit> audit;
  std::string reason;                 // why it is late (the write's failure)
  std::filesystem::path status_path;  // empty: runtime_status_path()
  std::filesystem::path audit_path;   // empty: audit_path()
  std::filesystem::path lock_path;    // the watcher lock; empty: watcher_lock_path()
};

// Keeps `late` until it is written or the status has changed.
void keep_late_record(LateRecord late);

// Writes the late records of the status `status_path` (empty: this data folder's) over the
// status they replace, with their audit records, in the order they came due (several due over
// the same record go one over the other), and drops those whose status has changed since;
// each waits up to `lock_wait_seconds` for the status's lock. One is written only while no
// watcher holds the watcher lock: a watcher that has taken the folder and not yet published
// writes its own records, and the late one is dropped once it has. The caller holds
// watch_records_mutex(). True when none is left.
bool write_late_records(const std::filesystem::path& status_path = {},
                        double lock_wait_seconds = state::CONSOLE_STATUS_LOCK_WAIT_SECONDS);

// Why the first late record of `status_path` is late; empty when none is.
std::string late_reason(const std::filesystem::path& status_path = {});

// The runtime status as the console shows it: the file's record, after an attempt at the late
// records (skipped while a stop or another record is under way, never waited for). While a late
// record is still due over the file's record, that record instead (the last of them, when several
// are), its last action followed by " (not yet recorded: <why>)".
state::RuntimeStatus status_for_console();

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
