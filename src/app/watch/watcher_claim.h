// One watcher per data folder: the rule, and everything that enforces it.
//
// The rule: at most one watcher runs on a data folder at a time, whoever starts it (this
// console, a second console, the trader by hand). A watcher holds the watcher lock
// (watcher_lock.h) for its whole run, with its process id as the lock's note.
//
// The watcher's side:
// - claim_data_folder(): before anything else a run makes sure that the folder takes new files
//   and takes the lock; refused, it writes and touches nothing.
// - keep_claim(): at each heartbeat the run makes sure that its lock file is still the one it
//   locked. A lock file removed or replaced under a running watcher would let a second one
//   start (the lock belongs to the file, not to its name): the run takes the lock again, or,
//   when another watcher has taken the folder meanwhile, ends (WatcherClaimError) and leaves
//   that watcher's records alone. (On Windows a held lock file cannot be removed or replaced.)
//
// The console's side: which process is the watcher of this folder. The status file may name any
// process (it outlives reboots, and process ids are reused): only the holder of the lock counts,
// or the child this console launched last, through the handle kept from its launch, before it
// has taken the lock; never the console itself.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/file_lock.h"
#include "platform/process_control.h"

namespace orvane::app::watch {

// ---- the watcher's side ----

// A stop flag that was there before a run's claim of the data folder, set aside (renamed) just
// before the lock was taken: only that one is the leftover of an earlier stop. A flag written
// from then on, by a stop that may have found this run holding the lock, stays where it is and
// ends the run at its first poll.
struct EarlierStopFlag {
  std::optional<std::filesystem::path> set_aside;  // where it went; nullopt: there was none
  std::exception_ptr failure;                      // why it could not be set aside (base::OSError)

  // Removes it; raises the failure that kept it from being set aside or removed (a leftover
  // flag that cannot be removed aborts the start).
  void clear();
  // Puts back a flag not cleared (the claim was refused, or the run ended before it cleared the
  // flag): it stays for the next start, as it would have without being set aside.
  void put_back() const noexcept;
};

// The outcome of a run's claim of the data folder.
struct DataFolderClaim {
  enum class Outcome { claimed, held, cannot_write };
  Outcome outcome = Outcome::cannot_write;
  std::unique_ptr<platform::FileLock> lock;  // claimed: the watcher lock, held for the run
  int holder = 0;                            // held: the holder's process id, 0 while unknown
  std::string refusal;  // held or cannot_write: why, as the run prints it after "orvane: "
  EarlierStopFlag earlier_stop_flag;  // claimed: for the run's start-up to clear
};

// Makes the data folder when missing, sets aside a stop flag that is there (EarlierStopFlag),
// takes the watcher lock for this process and makes sure that the folder takes new files (the
// lock file may be writable in a folder that is not). The refusals: "Another watcher is running
// pid=<holder>" (the pid where known) and "cannot write the data folder <folder>: <the system's
// reason>"; the stop flag is then put back, and nothing else is written.
DataFolderClaim claim_data_folder();

// A run's claim that could not be kept.
class WatcherClaimError : public base::Error {
 public:
  WatcherClaimError(const std::string& message, int holder, std::exception_ptr cause = nullptr)
      : base::Error(message, std::move(cause)), holder_(holder) {}
  // The watcher that took the folder; 0 when none did (the lock could not be taken again).
  int holder() const noexcept { return holder_; }

 private:
  int holder_;
};

// At each heartbeat of a run: makes sure that `lock`, the run's claim, still holds the lock file
// at its path. When that file has been removed or replaced, takes the lock again (on the file
// now there, or a new one) and returns true. Throws WatcherClaimError "The watcher lock file
// <path> was removed while this watcher ran, and another watcher took the data folder (pid=N)"
// when another holds it now, or "... was removed while this watcher ran and cannot be taken
// again: <reason>".
bool keep_claim(std::unique_ptr<platform::FileLock>& lock);

// ---- the console's side ----

// Why no watcher can claim the data folder now, as claim_data_folder() says it ("cannot write
// the data folder <folder>: <reason>"); nullopt when the folder takes new files and its lock
// file can be opened. Takes no lock. For a start whose watcher gave up before its claim.
std::optional<std::string> data_folder_refusal();

// Whether the process `pid` holds the watcher lock of the folder whose lock file is `lock_path`
// (empty: this console's): the lock is held and its note names `pid`. A lock that cannot be
// tested proves nothing.
bool holds_watcher_lock(int pid, const std::filesystem::path& lock_path = {});

// The watcher that runs on this data folder, whoever started it: the holder of the lock (its id
// waited for, up to `note_wait_seconds`, while the note names no process yet: the moment between
// the lock and its note), or the live child launched here last, which may not have taken the lock
// yet. nullopt when none runs; 0 when the holder's note names no process even after the wait.
std::optional<int> running_watcher(double note_wait_seconds = 1.0);

// Remembers the child this console has just launched, by the handle opened while it could not
// yet have been reaped (so the handle reaches that very process even once its id is reused).
void remember_launched_watcher(int pid, std::shared_ptr<platform::ProcessControlHandle> handle);

// Waits, up to `seconds`, while `child` runs and does not hold the watcher lock under its own
// note: only its claim tells whether it runs or gives way to another watcher (then it ends).
// False when it has ended; true at once, while it runs, when the lock cannot be tested.
bool await_claim(platform::ProcessControlHandle& child, double seconds);

// A watcher of this data folder, as a stop finds it.
struct Watcher {
  int pid = 0;  // 0: a holder of the lock whose note names no process
  std::shared_ptr<platform::ProcessControlHandle> handle;  // null when it could not be opened
  // Why it cannot be ended by force (its open failed otherwise than by its end; no process
  // named; this console itself).
  std::optional<platform::ProcessError> cannot_end;

  // Ended: its handle says so (when it has one), and it no longer holds the watcher lock. A lock
  // that cannot be tested proves nothing: the handle alone decides, and without one the watcher
  // has not ended.
  bool ended() const;
};

// The watcher that runs on this data folder now, as running_watcher() finds it (the holder of
// the lock, or the live child launched here last), with a handle to end it by; nullopt when none
// runs. Raises base::OSError when the lock cannot be tested.
std::optional<Watcher> find_running_watcher(double note_wait_seconds = 1.0);

}  // namespace orvane::app::watch
