// The runtime status: the one small record through which the watcher and the console tell each
// other what the watcher is doing, kept in runtime_status.json.
//
// Both processes, and several console threads, read and write the file. Every write goes to a
// temporary file of its own (unique per writer) that then replaces the target in one rename, so
// a reader only ever sees a whole record and needs no lock. A writer that builds its record on
// the current one (locked_read_modify_write_status) holds the status's lock from its read to its
// replace. Reading never fails: a missing, unreadable or malformed file gives a default record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/clock.h"

namespace orvane::app::state {

// A mutable record; every field has a default and nothing is checked. The field order is the
// key order of the file and of to_dict().
struct RuntimeStatus {
  std::string state = "STOPPED";
  std::optional<std::int64_t> watcher_pid;
  std::optional<std::string> heartbeat_at;  // set by write_runtime_status
  std::string instrument;
  std::string looking_for;
  std::optional<std::int64_t> required_qty;
  std::optional<std::string> last_quote;
  std::optional<double> last_pnl;
  std::optional<double> threshold;
  std::optional<std::string> last_action;
  std::optional<std::string> last_error;  // only the corrupt-file read fills it
  std::optional<std::int64_t> profile_version;
  std::string engine_version;

  // All thirteen fields in order; an absent value is null.
  base::Json to_dict() const;
  // Keys that name a field set it; other keys are ignored. A null, or a value whose JSON type
  // does not fit the field, leaves that field at its default (integers accept whole numbers
  // only; doubles accept any number).
  static RuntimeStatus from_dict(const base::Json& data);

  bool operator==(const RuntimeStatus&) const = default;
};

// The states in which no watch is under way: the empty text, "SENT", "DONE", "STOPPED" and
// "ERROR". Every other state counts as a watch under way: those a running watcher publishes
// ("STARTING", "WATCHING", "EXCEL_WAIT", ...), a stop's "STOPPING", and "IDLE", which no watcher
// publishes. The console's profile edits, the approved-profile pull and the console's records of
// a watcher's end all decide by this one rule.
inline constexpr std::array<std::string_view, 5> IDLE_STATES = {"", "SENT", "DONE", "STOPPED",
                                                                "ERROR"};
constexpr bool is_idle_state(std::string_view state) {
  for (std::string_view idle : IDLE_STATES)
    if (state == idle) return true;
  return false;
}

inline constexpr int REPLACE_RETRY_COUNT = 20;
inline constexpr double REPLACE_RETRY_DELAY_SECONDS = 0.05;

// The current local time, "2025-03-14T09:26:53+09:00".
std::string _now_iso();
// "(HH:MM:SS) " + text, with the current local time of day.
std::string format_last_action(std::string_view text);
// Ten fields: state, instrument, looking_for, required_qty, threshold, last_quote, last_pnl,
// last_action, profile_version, engine_version.
base::Json status_snapshot(const RuntimeStatus& status);

// The rename that puts the temporary file in place; tests inject failures through it.
using ReplaceFunction =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct StatusWriteOptions {
  ReplaceFunction replace;           // empty: base::replace_volatile_file
  platform::Clock* clock = nullptr;  // paces the retries; null: the real clock
  // Whether the write ends by removing the temporary files of killed writers (see
  // base::remove_dead_writers_temp_files); a writer that rewrites the file several times a
  // second sweeps once and leaves the rest to the other writers.
  bool sweep_dead_writers = true;
  // How long a locked read-modify-write waits for the status's lock: nullopt, as long as it
  // takes (the watcher); the console bounds it (CONSOLE_STATUS_LOCK_WAIT_SECONDS), since a
  // watcher frozen while it holds the lock (suspended, in a debugger, on a stalled disk) must
  // not hold up the console.
  std::optional<double> lock_wait_seconds;
};

// The console's bound on a wait for the status's lock: a writer holds it for one small write.
inline constexpr double CONSOLE_STATUS_LOCK_WAIT_SECONDS = 2.0;

// The options of the console's locked status updates: the lock waited for that long at most.
inline StatusWriteOptions console_status_update() {
  StatusWriteOptions options;
  options.lock_wait_seconds = CONSOLE_STATUS_LOCK_WAIT_SECONDS;
  return options;
}

// The status's lock was not free within StatusWriteOptions::lock_wait_seconds: another writer
// holds it. Nothing was read or written.
class StatusLockTimeout : public base::Error {
 public:
  using base::Error::Error;
};

// Sets status.heartbeat_at (kept whatever happens next), writes the record to a temporary
// sibling and replaces `path` (empty: runtime_status_path()) with it. A replace refused with a
// permission error is tried up to REPLACE_RETRY_COUNT times, pausing
// REPLACE_RETRY_DELAY_SECONDS after each failure; any other failure is raised at once, and
// after the last attempt the last permission error is raised. On failure the target keeps its
// previous content and the temporary file is removed. Failures are base::OSError.
void write_runtime_status(RuntimeStatus& status, const std::filesystem::path& path = {},
                          const StatusWriteOptions& options = {});

// A locked read-modify-write: replaces the record in `path` (empty: runtime_status_path()) with
// the one that `next` makes of the current record, or leaves the file as it is when `next` gives
// nullopt; returns what it wrote. The status's lock (runtime_status_lock_path(path)) is held from
// the read to the replace, so among the writers that go through here (the watcher's publisher,
// the console's start, stop and supervision) each builds on the record last written, and none
// overwrites another's unseen: a compare-and-swap. StatusLockTimeout when the lock is not free
// within options.lock_wait_seconds; other failures are those of the two calls and of the lock
// (base::OSError).
std::optional<RuntimeStatus> locked_read_modify_write_status(
    const std::function<std::optional<RuntimeStatus>(const RuntimeStatus& current)>& next,
    const std::filesystem::path& path = {}, const StatusWriteOptions& options = {});

// The largest status file that is read; a larger one reads as corrupt.
inline constexpr std::size_t STATUS_FILE_MAX_BYTES = 1024 * 1024;

// The record in `path` (empty: runtime_status_path()). Not a regular file: the default record.
// A read error, a file larger than STATUS_FILE_MAX_BYTES, text that is not valid UTF-8 or not
// JSON: the default record with last_error "corrupt runtime_status.json". JSON that is not an
// object: the default record.
RuntimeStatus read_runtime_status(const std::filesystem::path& path = {});

}  // namespace orvane::app::state
