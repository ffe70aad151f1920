#include "app/watch/watcher_claim.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "app/state/paths.h"
#include "app/watch/watcher_lock.h"
#include "base/file.h"
#include "platform/clock.h"
#include "platform/process_id.h"

namespace fs = std::filesystem;

namespace orvane::app::watch {
namespace {

constexpr double NOTE_CHECK_INTERVAL_SECONDS = 0.01;
constexpr double CLAIM_CHECK_INTERVAL_SECONDS = 0.01;

std::string cannot_write(const fs::path& folder, const base::OSError& e) {
  return "cannot write the data folder " + folder.string() + ": " +
         std::generic_category().message(e.code());
}

// A new file can be made in the folder of the lock file: the run's status, pid file and records
// are new files there.
void probe_new_file() {
  const fs::path probe = base::unique_temp_sibling(state::watcher_lock_path());
  base::write_file(probe, "");
  std::error_code ignored;
  fs::remove(probe, ignored);
}

// The child this console launched last.
struct LastLaunched {
  std::mutex mu;
  int pid = 0;
  std::shared_ptr<platform::ProcessControlHandle> handle;
};

LastLaunched& launched() {
  static auto* state = new LastLaunched;  // never freed: a poller thread may stop at exit
  return *state;
}

bool has_ended(platform::ProcessControlHandle& handle) {
  return handle.wait(0.0);
}

// The live child that this console launched last, or 0.
int live_launched_watcher() {
  LastLaunched& last = launched();
  std::lock_guard lock(last.mu);
  if (!last.handle) return 0;
  try {
    return has_ended(*last.handle) ? 0 : last.pid;
  } catch (const platform::ProcessError&) {
    return 0;
  }
}

}  // namespace

DataFolderClaim claim_data_folder() {
  const fs::path folder = state::data_dir_location();
  DataFolderClaim claim;
  try {
    base::make_dirs(folder);
    claim.lock = take_watcher_lock();
    if (claim.lock) probe_new_file();
  } catch (const base::OSError& e) {
    claim.lock.reset();
    claim.outcome = DataFolderClaim::Outcome::cannot_write;
    claim.refusal = cannot_write(folder, e);
    return claim;
  }
  if (claim.lock) {
    claim.outcome = DataFolderClaim::Outcome::claimed;
    return claim;
  }
  claim.outcome = DataFolderClaim::Outcome::held;
  try {
    claim.holder = watcher_lock_holder().value_or(0);
  } catch (const base::OSError&) {
    // Held, by an unknown watcher: the refusal goes without a pid.
  }
  claim.refusal = "Another watcher is running";
  if (claim.holder > 0) claim.refusal += " pid=" + std::to_string(claim.holder);
  return claim;
}

bool keep_claim(std::unique_ptr<platform::FileLock>& lock) {
  if (lock->still_in_place()) return false;
  const fs::path path = state::watcher_lock_path();
  const std::string removed =
      "The watcher lock file " + path.string() + " was removed while this watcher ran";
  std::unique_ptr<platform::FileLock> again;
  try {
    again = take_watcher_lock(path);
  } catch (const base::OSError& e) {
    throw WatcherClaimError(removed + " and cannot be taken again: " + e.what(), 0,
                            std::current_exception());
  }
  if (!again) {
    int holder = 0;
    try {
      holder = watcher_lock_holder(path).value_or(0);
    } catch (const base::OSError&) {
    }
    throw WatcherClaimError(
        removed + ", and another watcher took the data folder (pid=" + std::to_string(holder) + ")",
        holder);
  }
  lock = std::move(again);
  return true;
}

std::optional<std::string> data_folder_refusal() {
  const fs::path folder = state::data_dir_location();
  try {
    base::make_dirs(folder);
    // Opened as the lock opens it, writable and made when missing, but neither locked nor
    // changed.
    base::append_file(state::watcher_lock_path(), "");
    probe_new_file();
  } catch (const base::OSError& e) {
    return cannot_write(folder, e);
  }
  return std::nullopt;
}

bool holds_watcher_lock(int pid, const fs::path& lock_path) {
  try {
    return watcher_lock_holder(lock_path) == pid;
  } catch (const base::OSError&) {
    return false;
  }
}

std::optional<int> running_watcher(double note_wait_seconds) {
  platform::Clock& clock = platform::real_clock();
  const double deadline = clock.monotonic() + note_wait_seconds;
  for (;;) {
    const std::optional<int> holder = watcher_lock_holder();
    if (!holder) break;
    if (*holder > 0 || clock.monotonic() >= deadline) return holder;
    clock.sleep(NOTE_CHECK_INTERVAL_SECONDS);
  }
  if (const int child = live_launched_watcher()) return child;
  return std::nullopt;
}

void remember_launched_watcher(int pid, std::shared_ptr<platform::ProcessControlHandle> handle) {
  LastLaunched& last = launched();
  std::lock_guard lock(last.mu);
  last.pid = pid;
  last.handle = std::move(handle);
}

bool await_claim(platform::ProcessControlHandle& child, double seconds) {
  platform::Clock& clock = platform::real_clock();
  const double deadline = clock.monotonic() + seconds;
  for (;;) {
    if (has_ended(child)) return false;
    // Its own note, not just any: for the moment between the child's lock and its note, the
    // file still holds the note of the watcher before it, which may have ended a moment ago.
    if (watcher_lock_holder() == child.pid() || clock.monotonic() >= deadline) return true;
    clock.sleep(CLAIM_CHECK_INTERVAL_SECONDS);
  }
}

bool Watcher::ended() const {
  return handle ? has_ended(*handle) : !holds_watcher_lock(pid);
}

std::optional<Watcher> find_watcher(std::optional<std::int64_t> recorded) {
  if (!recorded || *recorded <= 0 || *recorded > INT32_MAX) return std::nullopt;
  const int pid = static_cast<int>(*recorded);
  if (pid == platform::current_process_id()) return std::nullopt;
  {
    LastLaunched& last = launched();
    std::lock_guard lock(last.mu);
    if (last.handle && last.pid == pid) return Watcher{pid, last.handle, {}};
  }
  if (!holds_watcher_lock(pid)) return std::nullopt;
  Watcher watcher{pid, nullptr, std::nullopt};
  try {
    watcher.handle = platform::default_process_control().open(pid);
  } catch (const platform::ProcessError& e) {
    if (e.code() == ESRCH) return std::nullopt;  // ended since
    watcher.open_failure = e;
    return watcher;
  }
  // Asked again with the process pinned by its handle: the holder may have ended, and its id
  // gone to another process, since the first test.
  if (!holds_watcher_lock(pid)) return std::nullopt;
  return watcher;
}

}  // namespace orvane::app::watch
