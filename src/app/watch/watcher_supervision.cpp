#include "app/watch/watcher_supervision.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/field_values.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "app/watch/watcher_lock.h"
#include "core/logger.h"
#include "platform/thread_name.h"

namespace orvane::app::watch {
namespace {

// How often, and how far apart, the record of an end is tried while the status's lock is busy.
constexpr int RECORD_ATTEMPTS = 5;
constexpr auto RECORD_RETRY_PAUSE = std::chrono::milliseconds(500);
// How long a status read waits for the status's lock to write a late record.
constexpr double LATE_RECORD_READ_WAIT_SECONDS = 0.1;

struct Supervisor {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct Supervisors {
  std::mutex mu;
  std::vector<Supervisor> list;
};

// The late records, in the order they became late.
struct LateRecords {
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, LateRecord>> list;
  std::uint64_t next_id = 1;
};

LateRecords& late_records() {
  static auto* state = new LateRecords;  // never freed: a supervision thread may run at exit
  return *state;
}

std::filesystem::path status_file(const std::filesystem::path& path) {
  return path.empty() ? state::runtime_status_path() : path;
}

// Two records the same as written: every field, NaN or not, and the heartbeat's stamp.
bool same_record(const state::RuntimeStatus& a, const state::RuntimeStatus& b) {
  return base::dump_state_file(a.to_dict()) == base::dump_state_file(b.to_dict());
}

std::vector<std::pair<std::uint64_t, LateRecord>> late_records_of(
    const std::filesystem::path& status) {
  LateRecords& all = late_records();
  std::lock_guard lock(all.mu);
  std::vector<std::pair<std::uint64_t, LateRecord>> found;
  for (const auto& entry : all.list)
    if (entry.second.status_path == status) found.push_back(entry);
  return found;
}

// The late records of `status` still due over `replaced` are due over `written` now: it is the
// record that replaced it, and the earliest of them, so that those due after it go over it.
void retarget_late_records(const std::filesystem::path& status,
                           const state::RuntimeStatus& replaced,
                           const state::RuntimeStatus& written) {
  LateRecords& all = late_records();
  std::lock_guard lock(all.mu);
  for (auto& entry : all.list)
    if (entry.second.status_path == status && same_record(entry.second.replaces, replaced))
      entry.second.replaces = written;
}

// Forgets the late record `id`, or notes why it is still late.
void settle_late_record(std::uint64_t id, const std::optional<std::string>& still_late) {
  LateRecords& all = late_records();
  std::lock_guard lock(all.mu);
  for (auto it = all.list.begin(); it != all.list.end(); ++it) {
    if (it->first != id) continue;
    if (still_late) {
      it->second.reason = *still_late;
    } else {
      all.list.erase(it);
    }
    return;
  }
}

Supervisors& supervisors() {
  static auto* state = new Supervisors;  // never freed: a poller thread may stop at exit
  return *state;
}

// Joins the threads whose supervision has ended; the caller holds `all.mu`.
void join_ended(Supervisors& all) {
  std::erase_if(all.list, [](Supervisor& s) {
    if (!*s.done) return false;
    s.thread.join();
    return true;
  });
}

// Whether the end of the watcher `pid` is recorded over `current`: the status names it, shows
// its watch under way (`ended_here`), and no watcher holds the lock (one that runs writes its own
// records). The record: ERROR "Watcher ended unexpectedly<how>".
template <class Applies>
std::optional<state::RuntimeStatus> end_record(const state::RuntimeStatus& current,
                                               std::optional<std::int64_t> pid,
                                               const std::string& how, const SupervisedFiles& files,
                                               Applies ended_here) {
  if (current.watcher_pid != pid || !ended_here(current)) return std::nullopt;
  if (watcher_lock_holder(files.lock)) return std::nullopt;
  state::RuntimeStatus ended = current;
  ended.state = "ERROR";
  ended.last_action = state::format_last_action("Error: Watcher ended unexpectedly" + how);
  ended.last_error.reset();
  ended.engine_version = std::string(state::ENGINE_VERSION);
  return ended;
}

// "(exit status 3)", "(signal 9)"; the codes that Windows gives a crash in hexadecimal.
std::string exit_text(const std::optional<platform::ProcessExit>& how) {
  if (!how) return "";
  if (how->signal != 0) return " (signal " + std::to_string(how->signal) + ")";
  if (how->code < 0)
    return fmt::format(" (exit status 0x{:08X})", static_cast<unsigned>(how->code));
  return " (exit status " + std::to_string(how->code) + ")";
}

// Records that the watcher `pid` (as the status names it) ended, when end_record() says so, with
// one STATUS audit record. Whether it recorded. A record that cannot be written now (the status's
// lock busy past the console's wait or unusable, a full disk) is kept as a late record
// (keep_late_record) and the failure raised.
template <class Applies>
bool record_end(std::optional<std::int64_t> pid, const std::string& how,
                const SupervisedFiles& files, Applies ended_here) {
  std::lock_guard serial(watch_records_mutex());
  std::optional<state::RuntimeStatus> seen;
  std::optional<state::RuntimeStatus> written;
  try {
    written = state::locked_read_modify_write_status(
        [&](const state::RuntimeStatus& current) {
          seen = current;
          return end_record(current, pid, how, files, ended_here);
        },
        files.status, state::console_status_update());
  } catch (const std::exception& e) {
    const state::RuntimeStatus current = seen ? *seen : state::read_runtime_status(files.status);
    if (std::optional<state::RuntimeStatus> due = end_record(current, pid, how, files, ended_here))
      keep_late_record({.replaces = current,
                        .record = *due,
                        .audit = LateAudit{files.name, files.device, pid_json(pid)},
                        .reason = e.what(),
                        .status_path = files.status,
                        .audit_path = files.audit,
                        .lock_path = files.lock});
    throw;
  }
  if (!written) return false;
  append_watch_status_audit(*written->last_action, *written, files.name, files.device,
                            pid_json(pid), files.audit);
  return true;
}

// Waits for the child `pid` to end (which reaps it at once: no zombie is left behind) and, when
// it ended without publishing a final state, records its end. A stop under way (STOPPING) writes
// its own records.
void supervise(std::shared_ptr<platform::ProcessControlHandle> child, int pid,
               const SupervisedFiles& files) {
  try {
    while (!child->wait(3600.0)) {
    }
    const std::string how = exit_text(child->exit_status());
    try {
      record_end(pid, how, files, [](const state::RuntimeStatus& current) {
        return !state::is_idle_state(current.state) && current.state != "STOPPING";
      });
      return;
    } catch (const std::exception& e) {
      core::program_logger().warning("Watcher end not recorded yet: {}", e.what());
    }
    // Late: tried again a few times here, and at every status read of the console after.
    for (int attempt = 1; attempt <= RECORD_ATTEMPTS; ++attempt) {
      std::this_thread::sleep_for(RECORD_RETRY_PAUSE);
      std::lock_guard serial(watch_records_mutex());
      if (write_late_records(files.status)) return;
    }
    core::program_logger().error("Watcher end not recorded: {}", late_reason(files.status));
  } catch (const std::exception& e) {
    core::program_logger().error("Watcher end not recorded: {}", e.what());
  }
}

}  // namespace

std::mutex& watch_records_mutex() {
  static std::mutex mu;
  return mu;
}

void append_watch_status_audit(const std::string& action, const state::RuntimeStatus& status,
                               const std::string& name, const std::string& device,
                               const std::optional<base::Json>& watcher_pid,
                               const std::filesystem::path& audit) {
  base::Json fields = base::Json::object();
  fields["name"] = name;
  fields["device_id"] = device;
  fields["engine_version"] = std::string(state::ENGINE_VERSION);
  if (watcher_pid) fields["watcher_pid"] = *watcher_pid;
  state::append_audit("STATUS", {.event_detail = action,
                                 .detail = state::status_detail(status),
                                 .fields = fields,
                                 .path = audit});
}

base::Json pid_json(std::optional<std::int64_t> pid) {
  return pid ? base::Json(*pid) : base::Json(nullptr);
}

void keep_late_record(LateRecord late) {
  late.status_path = status_file(late.status_path);
  if (late.audit_path.empty()) late.audit_path = state::audit_path();
  LateRecords& all = late_records();
  std::lock_guard lock(all.mu);
  // One due over another record of the same status can no longer be written: that record has
  // been replaced since.
  std::erase_if(all.list, [&](const auto& entry) {
    return entry.second.status_path == late.status_path &&
           !same_record(entry.second.replaces, late.replaces);
  });
  all.list.emplace_back(all.next_id++, std::move(late));
}

bool write_late_records(const std::filesystem::path& status_path, double lock_wait_seconds) {
  const std::filesystem::path status = status_file(status_path);
  state::StatusWriteOptions options = state::console_status_update();
  options.lock_wait_seconds = lock_wait_seconds;
  bool none_left = true;
  // In the order they came due: several due over the same record go one over the other.
  auto found = late_records_of(status);
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto& [id, late] = found[i];
    std::optional<state::RuntimeStatus> written;
    try {
      if (watcher_lock_holder(late.lock_path)) {
        settle_late_record(id, late.reason);  // kept: a watcher runs, its records come first
        none_left = false;
        continue;
      }
    } catch (const base::OSError&) {
      // A lock that cannot be tested names no watcher.
    }
    try {
      written = state::locked_read_modify_write_status(
          [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
            // Anything written since (a newer start, a watcher's own record) is newer than it.
            if (!same_record(current, late.replaces)) return std::nullopt;
            return late.record;
          },
          status, options);
    } catch (const std::exception& e) {
      settle_late_record(id, e.what());
      none_left = false;
      continue;
    }
    settle_late_record(id, std::nullopt);
    if (!written) continue;
    retarget_late_records(status, late.replaces, *written);
    for (std::size_t j = i + 1; j < found.size(); ++j)
      if (same_record(found[j].second.replaces, late.replaces)) found[j].second.replaces = *written;
    if (!late.audit) continue;
    try {
      append_watch_status_audit(*written->last_action, *written, late.audit->name,
                                late.audit->device, late.audit->watcher_pid, late.audit_path);
    } catch (const std::exception& e) {
      core::program_logger().error("late status record written, its audit record not: {}",
                                   e.what());
    }
  }
  return none_left;
}

std::string late_reason(const std::filesystem::path& status_path) {
  const auto found = late_records_of(status_file(status_path));
  return found.empty() ? std::string() : found.front().second.reason;
}

state::RuntimeStatus status_for_console() {
  const std::filesystem::path status = state::runtime_status_path();
  {
    // A status read is never held up: the attempt is left to the stop or record under way.
    std::unique_lock serial(watch_records_mutex(), std::try_to_lock);
    if (serial.owns_lock()) write_late_records(status, LATE_RECORD_READ_WAIT_SECONDS);
  }
  const state::RuntimeStatus current = state::read_runtime_status(status);
  // The last of those due over it: the others go before it.
  std::optional<state::RuntimeStatus> shown;
  for (const auto& [id, late] : late_records_of(status)) {
    if (!same_record(current, late.replaces)) continue;
    shown = late.record;
    shown->last_action =
        shown->last_action.value_or("") + " (not yet recorded: " + late.reason + ")";
  }
  return shown ? *shown : current;
}

void start_supervision(std::shared_ptr<platform::ProcessControlHandle> child, int pid,
                       SupervisedFiles files) {
  Supervisors& all = supervisors();
  std::lock_guard lock(all.mu);
  // The threads of watchers that have ended are joined as new ones come.
  join_ended(all);
  Supervisor supervisor;
  supervisor.thread = std::thread(
      [child = std::move(child), pid, files = std::move(files), done = supervisor.done] {
        platform::set_current_thread_name("watcher-reaper");
        supervise(child, pid, files);
        *done = true;
      });
  all.list.push_back(std::move(supervisor));
}

bool record_orphaned_watch() {
  try {
    const state::RuntimeStatus found = state::read_runtime_status();
    if (state::is_idle_state(found.state)) return false;
    SupervisedFiles files{.status = state::runtime_status_path(),
                          .audit = state::audit_path(),
                          .lock = state::watcher_lock_path(),
                          .name = "",
                          .device = ""};
    try {
      files.name = state::text_form(state::load_profile().profile_name);
    } catch (const state::ProfileError&) {
    }
    files.device = identity::load_identity().second.device_id;
    return record_end(found.watcher_pid, "", files, [](const state::RuntimeStatus& current) {
      return !state::is_idle_state(current.state);
    });
  } catch (const std::exception& e) {
    core::program_logger().error("Watcher end not recorded: {}", e.what());
    return false;
  }
}

bool finish_watcher_supervision(double seconds) {
  Supervisors& all = supervisors();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    {
      std::lock_guard lock(all.mu);
      join_ended(all);
      if (all.list.empty()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void _join_watcher_supervisors() {
  Supervisors& all = supervisors();
  std::vector<Supervisor> list;
  {
    std::lock_guard lock(all.mu);
    list.swap(all.list);
  }
  for (Supervisor& s : list) s.thread.join();
}

}  // namespace orvane::app::watch
