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

// Sets aside the stop flag that is there now, a regular file (or a link to one); anything else
// at its path is no flag and stays.
EarlierStopFlag set_aside_stop_flag() {
  EarlierStopFlag earlier;
  const fs::path flag = state::stop_flag_path();
  try {
    std::error_code ec;
    const fs::file_status found = fs::status(flag, ec);
    if (found.type() == fs::file_type::not_found) return earlier;
    if (ec) throw base::OSError::from_errno(ec.value(), flag.string());
    if (found.type() != fs::file_type::regular) return earlier;
    const fs::path aside = base::unique_temp_sibling(flag);
    base::replace_file(flag, aside);
    earlier.set_aside = aside;
  } catch (const base::OSError& e) {
    if (!e.is_not_found()) earlier.failure = std::current_exception();  // gone meanwhile: none
  }
  return earlier;
}

}  // namespace

void EarlierStopFlag::clear() {
  if (failure) std::rethrow_exception(failure);
  if (!set_aside) return;
  std::error_code ec;
  fs::remove(*set_aside, ec);
  if (ec) throw base::OSError::from_errno(ec.value(), set_aside->string());
  set_aside.reset();
}

void EarlierStopFlag::put_back() const noexcept {
  if (!set_aside) return;
  try {
    base::replace_file(*set_aside, state::stop_flag_path());
  } catch (const std::exception&) {
    // Left under its other name: the next start's claim finds no flag, as after its removal.
  }
}

DataFolderClaim claim_data_folder() {
  const fs::path folder = state::data_dir_location();
  DataFolderClaim claim;
  try {
    base::make_dirs(folder);
    claim.earlier_stop_flag = set_aside_stop_flag();
    claim.lock = take_watcher_lock();
    if (claim.lock) probe_new_file();
  } catch (const base::OSError& e) {
    claim.lock.reset();
    claim.earlier_stop_flag.put_back();
    claim.outcome = DataFolderClaim::Outcome::cannot_write;
    claim.refusal = cannot_write(folder, e);
    return claim;
  }
  if (claim.lock) {
    claim.outcome = DataFolderClaim::Outcome::claimed;
    return claim;
  }
  claim.earlier_stop_flag.put_back();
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
    // A lock that cannot be tested shows no claim: the child that runs counts as running.
    std::optional<int> holder;
    try {
      holder = watcher_lock_holder();
    } catch (const base::OSError&) {
      return true;
    }
    if (holder == child.pid() || clock.monotonic() >= deadline) return true;
    clock.sleep(CLAIM_CHECK_INTERVAL_SECONDS);
  }
}

bool Watcher::ended() const {
  if (handle && !has_ended(*handle)) return false;
  try {
    const std::optional<int> holder = watcher_lock_holder();
    // A watcher known by no pid has ended once the lock is free.
    return !holder || (pid > 0 && *holder != pid);
  } catch (const base::OSError&) {
    // Only its handle can tell then; without one, nothing shows that it has ended.
    return handle != nullptr;
  }
}

std::optional<Watcher> find_running_watcher(double note_wait_seconds) {
  const std::optional<int> found = running_watcher(note_wait_seconds);
  if (!found) return std::nullopt;
  Watcher watcher{*found, nullptr, std::nullopt};
  if (watcher.pid <= 0) {
    watcher.cannot_end = platform::ProcessError(ESRCH, "the watcher lock names no process");
    return watcher;
  }
  if (watcher.pid == platform::current_process_id()) {
    watcher.cannot_end = platform::ProcessError(EPERM, "the watcher lock names this console");
    return watcher;
  }
  {
    LastLaunched& last = launched();
    std::lock_guard lock(last.mu);
    if (last.handle && last.pid == watcher.pid) {
      watcher.handle = last.handle;
      return watcher;
    }
  }
  try {
    watcher.handle = platform::default_process_control().open(watcher.pid);
  } catch (const platform::ProcessError& e) {
    if (e.code() == ESRCH) return std::nullopt;  // ended since
    watcher.cannot_end = e;
    return watcher;
  }
  // Asked again with the process pinned by its handle: the holder may have ended, and its id
  // gone to another process, since the first test.
  if (!holds_watcher_lock(watcher.pid)) return std::nullopt;
  return watcher;
}

}  // namespace orvane::app::watch
