#include "app/watch/controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/defaults.h"
#include "app/state/deploy_mode.h"
#include "app/state/field_values.h"
#include "app/state/paths.h"
#include "app/state/runtime_status.h"
#include "app/watch/adapter.h"
#include "app/watch/watcher_lock.h"
#include "base/file.h"
#include "base/format.h"
#include "base/read.h"
#include "base/text.h"
#include "core/logger.h"
#include "excel/bridge.h"
#include "excel/errors.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/platform_error.h"
#include "platform/process_control.h"
#include "platform/process_id.h"
#include "platform/thread_name.h"
#include "send/send.h"
#include "source/reader.h"

namespace orvane::app::watch {

namespace {

namespace fs = std::filesystem;
using platform::ProcessControlHandle;
using platform::ProcessError;

constexpr double STARTUP_CHECK_SECONDS = 0.2;
constexpr double STOP_CHECK_INTERVAL_SECONDS = 0.2;
constexpr double CLAIM_CHECK_INTERVAL_SECONDS = 0.01;
constexpr double TERMINATE_WAIT_SECONDS = 3.0;
constexpr std::string_view JOB_UNAVAILABLE_SUFFIX = " \u00b7 console-close kill unavailable";
// The watcher never signs; the administrator's key stays out of its environment.
constexpr const char* SIGNING_KEY_VARIABLE = "VELMO_SIGNING_PRIVATE_KEY";

// What this console process keeps of its watchers: the kill-on-close job, set up at the first
// start; a handle on the last child it launched, opened while the child could not yet have
// been reaped, so that a stop reaches that very process even if its id is reused later; and the
// threads that supervise the children it launched.
struct Supervisor {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct ControlState {
  std::mutex mu;
  std::unique_ptr<platform::KillOnCloseJob> job;
  int launched_pid = 0;
  std::shared_ptr<ProcessControlHandle> launched;
  std::vector<Supervisor> supervisors;
};

// Joins the threads whose supervision has ended; the caller holds `state.mu`.
void join_ended_supervisors(ControlState& state) {
  std::erase_if(state.supervisors, [](Supervisor& s) {
    if (!*s.done) return false;
    s.thread.join();
    return true;
  });
}

ControlState& control_state() {
  static auto* state = new ControlState;  // never freed: a poller thread may stop at exit
  return *state;
}

std::mutex& stop_mutex() {
  static std::mutex mu;
  return mu;
}

bool is_idle_state(std::string_view state) {
  return state == "SENT" || state == "DONE" || state == "ERROR" || state == "STOPPED";
}

// The refusal of a start while a watcher runs; its id where known.
PreflightResult already_running(int pid) {
  if (pid <= 0) return {false, "Another watcher is running"};
  return {false, "Watcher already running pid=" + std::to_string(pid)};
}

state::RuntimeStatus engine_status(std::string state) {
  state::RuntimeStatus status;
  status.state = std::move(state);
  status.engine_version = std::string(state::ENGINE_VERSION);
  return status;
}

void set_profile_fields(state::RuntimeStatus& status, const state::TraderProfile& profile) {
  status.profile_version = base::read_int(profile.profile_version);
  status.instrument = state::text_form(profile.instrument);
  status.looking_for = state::text_form(profile.looking_for);
  status.required_qty = base::read_int(profile.required_qty);
  status.threshold = base::read_number(profile.threshold);
}

std::string device_id() {
  return identity::load_identity().second.device_id;
}

base::Json pid_json(std::optional<std::int64_t> pid) {
  return pid ? base::Json(*pid) : base::Json(nullptr);
}

// A STATUS audit record: name, device_id, engine_version and, when given, watcher_pid.
void append_status_audit(const std::string& action, const state::RuntimeStatus& status,
                         const std::string& name, const std::string& device,
                         const std::optional<base::Json>& watcher_pid = std::nullopt) {
  base::Json fields = base::Json::object();
  fields["name"] = name;
  fields["device_id"] = device;
  fields["engine_version"] = std::string(state::ENGINE_VERSION);
  if (watcher_pid) fields["watcher_pid"] = *watcher_pid;
  state::append_audit("STATUS", {.event_detail = action,
                                 .detail = state::status_detail(status),
                                 .fields = fields,
                                 .path = {}});
}

// Writes the ERROR status of a failed start and its audit record.
void record_start_error(state::RuntimeStatus status, const std::string& message,
                        const std::string& name,
                        const std::optional<base::Json>& watcher_pid = std::nullopt) {
  status.state = "ERROR";
  status.last_action = state::format_last_action("Error: " + message);
  state::write_runtime_status(status);
  append_status_audit(*status.last_action, status, name, device_id(), watcher_pid);
}

// Writes `next` only while the status file still holds `ours`: a status that the child has
// written meanwhile stays.
void replace_own_status(const state::RuntimeStatus& ours, const state::RuntimeStatus& next) {
  state::update_runtime_status(
      [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
        if (current != ours) return std::nullopt;
        return next;
      });
}

// Ties the child to the life of this process; false when that cannot be done.
bool assign_watcher_to_job(int pid) {
  ControlState& state = control_state();
  std::lock_guard lock(state.mu);
  try {
    if (!state.job) state.job = platform::default_process_control().create_kill_on_close_job();
    state.job->assign(pid);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool has_ended(ProcessControlHandle& handle) {
  return handle.wait(0.0);
}

// Whether the process `pid` holds the watcher lock of the data folder `lock_path` (empty: this
// console's). A lock that cannot be tested proves nothing.
bool holds_watcher_lock(int pid, const fs::path& lock_path = {}) {
  try {
    return watcher_lock_holder(lock_path) == pid;
  } catch (const base::OSError&) {
    return false;
  }
}

// The live child that this console launched last, or 0: a watcher of this folder, even before
// it has taken the watcher lock.
int live_launched_child() {
  ControlState& state = control_state();
  std::lock_guard lock(state.mu);
  if (!state.launched) return 0;
  try {
    return has_ended(*state.launched) ? 0 : state.launched_pid;
  } catch (const ProcessError&) {
    return 0;
  }
}

// Waits, up to `seconds`, while the child runs without holding the watcher lock; false when
// it has ended.
bool await_claim(ProcessControlHandle& child, double seconds) {
  platform::Clock& clock = platform::real_clock();
  const double deadline = clock.monotonic() + seconds;
  for (;;) {
    if (has_ended(child)) return false;
    const std::optional<int> holder = watcher_lock_holder();
    if ((holder && *holder != 0) || clock.monotonic() >= deadline) return true;
    clock.sleep(CLAIM_CHECK_INTERVAL_SECONDS);
  }
}

// A watcher of this data folder under a recorded process id.
struct Watcher {
  int pid = 0;
  std::shared_ptr<ProcessControlHandle> handle;  // null when it could not be opened
  std::optional<ProcessError> open_failure;      // why not (never "no such process")

  // Ended: its handle says so; without a handle, it no longer holds the watcher lock.
  bool ended() const { return handle ? has_ended(*handle) : !holds_watcher_lock(pid); }
};

// The watcher of this data folder that runs under `recorded`, or nullopt when none does: the
// process must be the child this console launched (through the handle kept from the launch) or
// hold the watcher lock, and is never this console itself. A status file may name any process
// (it outlives reboots, and ids are reused): this console, another console, any program.
std::optional<Watcher> find_watcher(std::optional<std::int64_t> recorded) {
  if (!recorded || *recorded <= 0 || *recorded > INT32_MAX) return std::nullopt;
  const int pid = static_cast<int>(*recorded);
  if (pid == platform::current_process_id()) return std::nullopt;
  {
    ControlState& state = control_state();
    std::lock_guard lock(state.mu);
    if (state.launched && state.launched_pid == pid) return Watcher{pid, state.launched, {}};
  }
  if (!holds_watcher_lock(pid)) return std::nullopt;
  Watcher watcher{pid, nullptr, std::nullopt};
  try {
    watcher.handle = platform::default_process_control().open(pid);
  } catch (const ProcessError& e) {
    if (e.code() == ESRCH) return std::nullopt;  // ended since
    watcher.open_failure = e;
    return watcher;
  }
  // Asked again with the process pinned by its handle: the holder may have ended, and its id
  // gone to another process, since the first test.
  if (!holds_watcher_lock(pid)) return std::nullopt;
  return watcher;
}

// Terminates, waits, kills. A process that has already gone counts as ended.
void force_end(ProcessControlHandle& handle) {
  try {
    if (has_ended(handle)) return;
    handle.terminate();
    if (!handle.wait(TERMINATE_WAIT_SECONDS)) handle.kill();
  } catch (const ProcessError& e) {
    if (e.code() != ESRCH) throw;
  }
}

// "(exit status 3)", "(signal 9)"; the codes that Windows gives a crash in hexadecimal.
std::string exit_text(const std::optional<platform::ProcessExit>& how) {
  if (!how) return "";
  if (how->signal != 0) return " (signal " + std::to_string(how->signal) + ")";
  if (how->code < 0)
    return fmt::format(" (exit status 0x{:08X})", static_cast<unsigned>(how->code));
  return " (exit status " + std::to_string(how->code) + ")";
}

// Where a launched watcher's supervision records its end: the files of the data folder as it
// was at the launch.
struct SupervisedFiles {
  fs::path status;
  fs::path audit;
  fs::path lock;
  std::string name;
  std::string device;
};

// Waits for the child `pid` to end (which reaps it at once: no zombie is left behind) and, when
// it ended without publishing a final state (killed, crashed), records that it ended: ERROR
// with "Watcher ended unexpectedly" and how it ended, and one STATUS audit record. A record
// that names another process, a final state, and a stop under way are left alone.
void supervise(std::shared_ptr<ProcessControlHandle> child, int pid, const SupervisedFiles& files) {
  try {
    while (!child->wait(3600.0)) {
    }
    const std::string how = exit_text(child->exit_status());
    // After a stop under way: its own records come first.
    std::lock_guard serial(stop_mutex());
    std::optional<state::RuntimeStatus> written = state::update_runtime_status(
        [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
          if (current.watcher_pid != pid || is_idle_state(current.state) ||
              current.state == "STOPPING")
            return std::nullopt;
          // A watcher of the folder that runs now writes its own record next.
          const std::optional<int> holder = watcher_lock_holder(files.lock);
          if (holder && *holder != pid) return std::nullopt;
          state::RuntimeStatus ended = current;
          ended.state = "ERROR";
          ended.last_action = state::format_last_action("Error: Watcher ended unexpectedly" + how);
          ended.last_error.reset();
          ended.engine_version = std::string(state::ENGINE_VERSION);
          return ended;
        },
        files.status);
    if (!written) return;
    base::Json fields = base::Json::object();
    fields["name"] = files.name;
    fields["device_id"] = files.device;
    fields["engine_version"] = std::string(state::ENGINE_VERSION);
    fields["watcher_pid"] = pid;
    state::append_audit("STATUS", {.event_detail = *written->last_action,
                                   .detail = state::status_detail(*written),
                                   .fields = fields,
                                   .path = files.audit});
  } catch (const std::exception& e) {
    core::program_logger().error("Watcher end not recorded: {}", e.what());
  }
}

void start_supervision(std::shared_ptr<ProcessControlHandle> child, int pid,
                       SupervisedFiles files) {
  ControlState& state = control_state();
  std::lock_guard lock(state.mu);
  // The threads of watchers that have ended are joined as new ones come.
  join_ended_supervisors(state);
  Supervisor supervisor;
  supervisor.thread = std::thread(
      [child = std::move(child), pid, files = std::move(files), done = supervisor.done] {
        platform::set_current_thread_name("watcher-reaper");
        supervise(child, pid, files);
        *done = true;
      });
  state.supervisors.push_back(std::move(supervisor));
}

// Path texts compared as the workbook application compares them: forward slashes made
// backslashes, then lower case. Nothing is trimmed.
std::string path_key(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return base::to_lower(out);
}

// The final component of a backslashed Windows path: what follows the last separator, or the
// drive ("C:") when there is none.
std::string_view final_component(std::string_view path) {
  const std::size_t sep = path.find_last_of('\\');
  if (sep != std::string_view::npos) return path.substr(sep + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(2);
  return path;
}

bool same_workbook(const std::string& profile_path, const std::string& full_name,
                   const excel::PathContext& paths) {
  const std::string p = path_key(profile_path);
  const std::string f = path_key(full_name);
  if (final_component(f) == final_component(p)) return true;
  try {
    // Resolved to its final location: a workbook reached through a link or junction is the
    // same workbook.
    return path_key(platform::final_windows_path(excel::resolved_path(profile_path, paths))) == f;
  } catch (const base::OSError&) {
    return false;
  }
}

PreflightResult failed_with(std::string_view prefix, const std::exception& e) {
  return {false, std::string(prefix) + e.what()};
}

// The Excel part of the preflight: nullopt when it passes. The link is released on every path.
std::optional<PreflightResult> check_excel(const state::TraderProfile& profile,
                                           excel::ExcelBridge& link, platform::ComRuntime& com,
                                           const excel::PathContext& paths) {
  struct Release {
    excel::ExcelBridge& link;
    ~Release() {
      try {
        link.release_workbook();
      } catch (...) {
      }
    }
  } release{link};
  constexpr std::string_view FAILED = "Excel preflight failed: ";
  try {
    const std::string configured = state::text_form(profile.excel_workbook);
    std::string full_name;
    {
      auto workbook = excel::bind_open_workbook(configured, com, paths);
      full_name = excel::workbook_identity(*workbook).second;
    }
    if (auto mismatch = _workbook_mismatch(configured, full_name, paths))
      return PreflightResult{false, *mismatch};
    link.connect();
    link.require_automatic_calculation();
    resolve_yield_prefix(profile, link);
    link.read_cell_text(state::text_form(profile.yield_input_cell));
    link.read_cell_text(state::text_form(profile.pnl_cell));
  } catch (const excel::ExcelBridgeError& e) {
    return failed_with(FAILED, e);
  } catch (const base::OSError& e) {
    return failed_with(FAILED, e);
  } catch (const platform::ComError& e) {  // a failed COM call is the platform's own error
    return failed_with(FAILED, e);
  } catch (const platform::PlatformError& e) {
    return failed_with(FAILED, e);
  } catch (const base::ValueError& e) {
    return failed_with(FAILED, e);
  } catch (const base::TypeError& e) {
    return failed_with(FAILED, e);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> _workbook_mismatch(const std::string& profile_workbook,
                                              const std::string& full_name,
                                              const excel::PathContext& paths) {
  if (same_workbook(profile_workbook, full_name, paths)) return std::nullopt;
  return "Workbook FullName mismatch profile=" + base::quote_text(profile_workbook) +
         " open=" + base::quote_text(full_name);
}

bool _pid_alive(std::optional<std::int64_t> pid) {
  if (!pid || *pid <= 0 || *pid > INT32_MAX) return false;
  try {
    return platform::default_process_control().alive(static_cast<int>(*pid));
  } catch (const std::exception&) {
    return false;
  }
}

PreflightResult preflight(const state::TraderProfile& profile, const ControlServices& services) {
  try {
    state::TraderProfile checked = profile;
    checked.validate();
    checked.require_cell_addrs();
    // What a watch would fail on at its first line or first quote fails the start instead.
    checked.require_finite_numbers();
    sample_message(checked);
  } catch (const state::ProfileError& e) {
    return {false, e.what()};
  }
  const auto [machine, device] = identity::load_identity();
  try {
    identity::verify_applied_profile_signature(profile);
  } catch (const identity::IdentityError& e) {
    state::RuntimeStatus status = engine_status("ERROR");
    status.last_action = state::format_last_action(std::string("Error: ") + e.what());
    set_profile_fields(status, profile);
    append_status_audit(*status.last_action, status, state::text_form(profile.profile_name),
                        device.device_id);
    return {false, e.what()};
  }

  const config::Config cfg = config_from_profile(profile, machine);
  platform::Platform& desk = services.platform ? *services.platform : platform::default_platform();
  platform::ComRuntime& com = services.com ? *services.com : platform::default_com_runtime();
  const excel::PathContext paths = services.paths.value_or(excel::process_path_context());
  excel::ExcelBridge link(cfg.excel_workbook, cfg.excel_sheet, excel::CALC_WAIT_TIMEOUT_SECONDS,
                          {.com = &com, .clock = &desk.clock(), .paths = paths});
  if (auto failed = check_excel(profile, link, com, paths)) return *failed;

  try {
    source::create_source_reader(cfg, desk)->find_source_window();
  } catch (const std::exception& e) {
    return failed_with("Source preflight failed: ", e);
  }
  try {
    send::ensure_target_window(cfg, desk);
  } catch (const std::exception& e) {
    return failed_with("Send target preflight failed: ", e);
  }
  return {true, "ok"};
}

base::Json list_open_workbooks(platform::ComRuntime* runtime) {
  base::Json result = base::Json::array();
  platform::ComRuntime& com = runtime ? *runtime : platform::default_com_runtime();
  if (!com.automation_available()) return result;
  com.initialize();
  std::shared_ptr<platform::ExcelApplication> app;
  try {
    app = com.active_object("Excel.Application");
  } catch (const std::exception&) {
    return result;  // no Excel running
  }
  if (!app) return result;
  const long count = app->workbooks_count();
  for (long i = 1; i <= count; ++i) {
    std::shared_ptr<platform::ExcelWorkbook> workbook = app->workbooks_item(i);
    std::string full_name, name;
    try {
      full_name = workbook->full_name();
      name = workbook->name();
    } catch (const std::exception&) {
      continue;
    }
    base::Json sheets = base::Json::array();
    try {
      const long sheet_count = workbook->worksheets_count();
      for (long k = 1; k <= sheet_count; ++k)
        sheets.push_back(workbook->worksheets_item(k)->name());
    } catch (const std::exception&) {
      sheets = base::Json::array();
    }
    result.push_back({{"name", name}, {"full_name", full_name}, {"sheets", std::move(sheets)}});
  }
  return result;
}

PreflightResult start_watcher_subprocess(const std::optional<std::string>& executable_path,
                                         const ControlServices& services) {
  auto& pc = platform::default_process_control();
  const state::RuntimeStatus current = state::read_runtime_status();
  // Whoever started it, a watcher of this folder holds the watcher lock; the child launched
  // here last may not have taken it yet. What the status says decides nothing.
  if (const std::optional<int> holder = watcher_lock_holder()) return already_running(*holder);
  if (const int child = live_launched_child()) return already_running(child);
  // No watcher runs: a status that says otherwise is stale.
  if (current.state == "STARTING") {
    state::RuntimeStatus cleared = engine_status("STOPPED");
    cleared.last_action = state::format_last_action("Stale STARTING cleared");
    state::write_runtime_status(cleared);
  } else if (current.watcher_pid && *current.watcher_pid != 0) {
    state::RuntimeStatus cleared = engine_status("STOPPED");
    cleared.last_action = state::format_last_action("Stale Pid Cleared");
    state::write_runtime_status(cleared);
  }

  state::TraderProfile profile;
  try {
    profile = state::load_profile();
  } catch (const state::ProfileError& e) {
    record_start_error(engine_status("ERROR"), e.what(), "");
    return {false, e.what()};
  }
  const std::string name = state::text_form(profile.profile_name);
  PreflightResult checked = preflight(profile, services);
  if (!checked.ok) {
    state::RuntimeStatus failed = engine_status("ERROR");
    set_profile_fields(failed, profile);
    record_start_error(failed, checked.message, name);
    return checked;
  }
  const std::string device = device_id();

  std::error_code ignored;
  fs::remove(state::stop_flag_path(), ignored);

  const state::RuntimeStatus before = state::read_runtime_status();
  state::RuntimeStatus starting = engine_status("STARTING");
  set_profile_fields(starting, profile);
  starting.last_quote = before.last_quote;
  starting.last_pnl = before.last_pnl;
  state::RuntimeStatus pre_launch = starting;
  state::write_runtime_status(pre_launch);

  const std::string exe =
      executable_path && !executable_path->empty() ? *executable_path : pc.current_executable();
  const int pid = pc.start(exe, {"--run-profile"}, base::path_from_utf8(exe).parent_path().string(),
                           {SIGNING_KEY_VARIABLE});
  std::shared_ptr<ProcessControlHandle> handle;
  try {
    handle = pc.open(pid);  // not yet reaped, so this is our child
  } catch (const ProcessError&) {
    // Already ended and reaped: the check below finds it gone.
  }
  platform::real_clock().sleep(STARTUP_CHECK_SECONDS);
  const bool ended = !handle || !await_claim(*handle, services.claim_wait_seconds);
  // Another watcher took the folder first (two starts at the same moment): it runs, and the
  // status is its own. A child of ours that has not given way yet will, and is reaped then.
  if (const std::optional<int> holder = watcher_lock_holder(); holder && *holder != pid) {
    if (!ended)
      start_supervision(handle, pid,
                        {state::runtime_status_path(), state::audit_path(),
                         state::watcher_lock_path(), name, device});
    return already_running(*holder);
  }

  state::RuntimeStatus launched = starting;
  launched.watcher_pid = pid;
  if (ended) {
    state::RuntimeStatus failed = launched;
    failed.state = "ERROR";
    failed.last_action = state::format_last_action("Error: watcher exited during startup");
    replace_own_status(pre_launch, failed);
    append_status_audit(*failed.last_action, failed, name, device, base::Json(pid));
    return {false, "Watcher failed to start"};
  }
  replace_own_status(pre_launch, launched);
  {
    ControlState& state = control_state();
    std::lock_guard lock(state.mu);
    state.launched_pid = pid;
    state.launched = handle;
  }
  const bool protected_by_job = assign_watcher_to_job(pid);
  start_supervision(handle, pid,
                    {state::runtime_status_path(), state::audit_path(), state::watcher_lock_path(),
                     name, device});

  state::RuntimeStatus started = starting;
  started.last_action = state::format_last_action("Started");
  append_status_audit(*started.last_action, started, name, device, base::Json(pid));
  std::string message = "started pid=" + std::to_string(pid);
  if (!protected_by_job) message += JOB_UNAVAILABLE_SUFFIX;
  return {true, message};
}

PreflightResult stop_watcher(std::optional<double> soft_wait_seconds, bool audit,
                             platform::Clock* clock) {
  std::lock_guard serial(stop_mutex());
  platform::Clock& time = clock ? *clock : platform::real_clock();
  const double soft_wait = soft_wait_seconds.value_or(state::DEFAULTS.stop_soft_wait_seconds);

  const state::RuntimeStatus initial = state::read_runtime_status();
  const std::optional<std::int64_t> pid = initial.watcher_pid;
  // Only a watcher of this data folder is waited for or ended; any other process under the
  // recorded id counts as no watcher at all.
  const std::optional<Watcher> watcher = find_watcher(pid);
  // Whether the watch was over before this stop, which then records nothing: any live process
  // under the recorded id counts here, watcher or not.
  const bool already_stopped = initial.state == "STOPPED" && !_pid_alive(pid);

  // Both records are built on the status as it is when written: what the watcher publishes
  // meanwhile (a send's quote and P&L) is kept, never overwritten by an older copy.
  const auto carried = [](const state::RuntimeStatus& from, std::string state) {
    state::RuntimeStatus record = engine_status(std::move(state));
    record.profile_version = from.profile_version;
    record.instrument = from.instrument;
    record.looking_for = from.looking_for;
    record.required_qty = from.required_qty;
    record.threshold = from.threshold;
    record.last_quote = from.last_quote;
    record.last_pnl = from.last_pnl;
    return record;
  };
  state::update_runtime_status(
      [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
        state::RuntimeStatus stopping = carried(current, "STOPPING");
        stopping.watcher_pid = pid;
        stopping.last_action = state::format_last_action("Stop Requested");
        return stopping;
      });

  const fs::path flag = state::stop_flag_path();
  base::make_dirs(flag.parent_path());
  base::write_file(flag, "stop\n");

  if (watcher) {
    try {
      const double deadline = time.monotonic() + soft_wait;
      while (time.monotonic() < deadline && !watcher->ended())
        time.sleep(STOP_CHECK_INTERVAL_SECONDS);
      if (!watcher->ended()) {
        if (watcher->open_failure) throw *watcher->open_failure;
        force_end(*watcher->handle);
      }
    } catch (const ProcessError& e) {
      return {false, "Failed to terminate pid=" + std::to_string(*pid) + ": " + e.what()};
    }
  }

  const std::string action = state::format_last_action("Stopped");
  state::update_runtime_status(
      [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
        // A watcher that another start has launched since writes its own records.
        if (current.watcher_pid && current.watcher_pid != pid && find_watcher(current.watcher_pid))
          return std::nullopt;
        state::RuntimeStatus stopped = carried(current, "STOPPED");
        stopped.last_action = action;
        return stopped;
      });
  const state::RuntimeStatus final_status = state::read_runtime_status();

  if (audit && !already_stopped) {
    const std::string device = device_id();
    // The stop is recorded whatever state the profile is in: a profile file that is no longer
    // valid JSON is exactly what the policy poller stops a watch for.
    std::string name;
    try {
      name = state::text_form(state::load_profile().profile_name);
    } catch (const std::exception&) {
    }
    append_status_audit(action, final_status, name, device, pid_json(pid));
  }
  return {true, "stopped"};
}

bool finish_watcher_supervision(double seconds) {
  ControlState& state = control_state();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    {
      std::lock_guard lock(state.mu);
      join_ended_supervisors(state);
      if (state.supervisors.empty()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void _join_watcher_supervisors() {
  ControlState& state = control_state();
  std::vector<Supervisor> supervisors;
  {
    std::lock_guard lock(state.mu);
    supervisors.swap(state.supervisors);
  }
  for (Supervisor& s : supervisors) s.thread.join();
}

double resolve_yield_prefix(const state::TraderProfile& profile,
                            const excel::ExcelBridge& /*excel*/) {
  return base::read_number(profile.yield_prefix);
}

}  // namespace orvane::app::watch
