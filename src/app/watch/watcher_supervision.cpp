#include "app/watch/watcher_supervision.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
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

struct Supervisor {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct Supervisors {
  std::mutex mu;
  std::vector<Supervisor> list;
};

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

bool is_final_state(std::string_view state) {
  return state == "SENT" || state == "DONE" || state == "ERROR" || state == "STOPPED";
}

// A state a watch is under way in: any state a watcher publishes while it runs (STARTING,
// WATCHING, EXCEL_WAIT, CALCULATING, ...), and a stop's STOPPING.
bool is_active_state(std::string_view state) {
  return !state.empty() && state != "IDLE" && !is_final_state(state);
}

// "(exit status 3)", "(signal 9)"; the codes that Windows gives a crash in hexadecimal.
std::string exit_text(const std::optional<platform::ProcessExit>& how) {
  if (!how) return "";
  if (how->signal != 0) return " (signal " + std::to_string(how->signal) + ")";
  if (how->code < 0)
    return fmt::format(" (exit status 0x{:08X})", static_cast<unsigned>(how->code));
  return " (exit status " + std::to_string(how->code) + ")";
}

// Records that the watcher `pid` (as the status names it) ended: ERROR "Watcher ended
// unexpectedly<how>" and one STATUS audit record, when `ended_here(current)` holds for the
// status as it stands and no watcher holds the lock (one that runs writes its own records).
// Whether it recorded. Throws state::StatusLockTimeout while the status's lock stays busy.
template <class Applies>
bool record_end(std::optional<std::int64_t> pid, const std::string& how,
                const SupervisedFiles& files, Applies ended_here) {
  std::lock_guard serial(watch_records_mutex());
  std::optional<state::RuntimeStatus> written = state::locked_read_modify_write_status(
      [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
        if (current.watcher_pid != pid || !ended_here(current)) return std::nullopt;
        if (watcher_lock_holder(files.lock)) return std::nullopt;
        state::RuntimeStatus ended = current;
        ended.state = "ERROR";
        ended.last_action = state::format_last_action("Error: Watcher ended unexpectedly" + how);
        ended.last_error.reset();
        ended.engine_version = std::string(state::ENGINE_VERSION);
        return ended;
      },
      files.status, state::console_status_update());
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
    for (int attempt = 1;; ++attempt) {
      try {
        record_end(pid, how, files, [](const state::RuntimeStatus& current) {
          return !is_final_state(current.state) && current.state != "STOPPING";
        });
        return;
      } catch (const state::StatusLockTimeout&) {
        if (attempt == RECORD_ATTEMPTS) throw;
        std::this_thread::sleep_for(RECORD_RETRY_PAUSE);
      }
    }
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
    if (!is_active_state(found.state)) return false;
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
      return is_active_state(current.state);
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
