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
#include "app/watch/watcher_claim.h"
#include "app/watch/watcher_lock.h"
#include "app/watch/watcher_supervision.h"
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
constexpr double TERMINATE_WAIT_SECONDS = 3.0;
// After the kill: how long its end may take to free the watcher lock, and how often it is tested.
constexpr double KILLED_END_WAIT_SECONDS = 2.0;
constexpr double END_CHECK_INTERVAL_SECONDS = 0.01;
constexpr std::string_view JOB_UNAVAILABLE_SUFFIX = " \u00b7 console-close kill unavailable";
// The watcher never signs; the administrator's key stays out of its environment.
constexpr const char* SIGNING_KEY_VARIABLE = "VELMO_SIGNING_PRIVATE_KEY";

// The kill-on-close job, set up at the first start.
struct WatcherJob {
  std::mutex mu;
  std::unique_ptr<platform::KillOnCloseJob> job;
};

WatcherJob& watcher_job() {
  static auto* job = new WatcherJob;  // never freed: the job lives as long as the console
  return *job;
}

// The refusal of a start while a watcher runs; its id where known.
PreflightResult already_running(int pid) {
  if (pid <= 0) return {false, "Watcher already running"};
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

// ---- the start ----

// What a start knows of the watch it launches.
struct WatchStart {
  state::TraderProfile profile;
  std::string name;    // the profile's name, for the audit records
  std::string device;  // the device id, for the audit records
  // STARTING as written before the launch: the start's later records replace only it.
  state::RuntimeStatus starting;
};

// No watcher runs (the caller made sure): a status that says otherwise is stale.
void clear_stale_status(const state::RuntimeStatus& current) {
  std::string action;
  if (current.state == "STARTING") {
    action = "Stale STARTING cleared";
  } else if (current.watcher_pid && *current.watcher_pid != 0) {
    action = "Stale Pid Cleared";
  } else {
    return;
  }
  state::RuntimeStatus cleared = engine_status("STOPPED");
  cleared.last_action = state::format_last_action(action);
  state::write_runtime_status(cleared);
}

// Writes the ERROR status of a start refused before its launch and its audit record.
void record_start_error(state::RuntimeStatus status, const std::string& message,
                        const std::string& name) {
  status.state = "ERROR";
  status.last_action = state::format_last_action("Error: " + message);
  state::write_runtime_status(status);
  append_watch_status_audit(*status.last_action, status, name, device_id());
}

// The applied profile and its preflight; on a refusal, its ERROR status and record written.
std::optional<PreflightResult> check_before_launch(WatchStart& start,
                                                   const ControlServices& services) {
  try {
    start.profile = state::load_profile();
  } catch (const state::ProfileError& e) {
    record_start_error(engine_status("ERROR"), e.what(), "");
    return PreflightResult{false, e.what()};
  }
  start.name = state::text_form(start.profile.profile_name);
  PreflightResult checked = preflight(start.profile, services);
  if (!checked.ok) {
    state::RuntimeStatus failed = engine_status("ERROR");
    set_profile_fields(failed, start.profile);
    record_start_error(failed, checked.message, start.name);
    return checked;
  }
  start.device = device_id();
  return std::nullopt;
}

// The STARTING record before the launch: the profile's fields, and the last quote and P&L
// carried over.
void write_starting(WatchStart& start) {
  const state::RuntimeStatus before = state::read_runtime_status();
  start.starting = engine_status("STARTING");
  set_profile_fields(start.starting, start.profile);
  start.starting.last_quote = before.last_quote;
  start.starting.last_pnl = before.last_pnl;
  state::write_runtime_status(start.starting);
}

// Replaces the start's own STARTING record with `next`; a status that the child has written
// meanwhile stays, and so does any status while the lock stays busy (the child's writes, or
// the next start, replace it).
void replace_starting(const WatchStart& start, const state::RuntimeStatus& next) {
  try {
    state::locked_read_modify_write_status(
        [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
          if (current != start.starting) return std::nullopt;
          return next;
        },
        {}, state::console_status_update());
  } catch (const state::StatusLockTimeout& e) {
    core::program_logger().error("start not recorded in the status: {}", e.what());
  }
}

// The launched child: its id, and a handle opened while it could not yet have been reaped
// (null when it has already ended).
struct LaunchedChild {
  int pid = 0;
  std::shared_ptr<ProcessControlHandle> handle;
};

LaunchedChild launch(const std::optional<std::string>& executable_path) {
  auto& pc = platform::default_process_control();
  const std::string exe =
      executable_path && !executable_path->empty() ? *executable_path : pc.current_executable();
  LaunchedChild child;
  child.pid = pc.start(exe, {"--run-profile"}, base::path_from_utf8(exe).parent_path().string(),
                       {SIGNING_KEY_VARIABLE});
  try {
    child.handle = pc.open(child.pid);  // not yet reaped, so this is our child
  } catch (const ProcessError&) {
    // Already ended and reaped: the start finds it gone.
  }
  return child;
}

// Ties the child to the life of this process; false when that cannot be done.
bool assign_watcher_to_job(int pid) {
  WatcherJob& tie = watcher_job();
  std::lock_guard lock(tie.mu);
  try {
    if (!tie.job) tie.job = platform::default_process_control().create_kill_on_close_job();
    tie.job->assign(pid);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void supervise_launched(const WatchStart& start, const LaunchedChild& child) {
  start_supervision(child.handle, child.pid,
                    {state::runtime_status_path(), state::audit_path(), state::watcher_lock_path(),
                     start.name, start.device});
}

// A child that ended before it claimed the data folder: ERROR with why, as far as this console
// can tell (the folder or its lock file refuses a watcher), and its audit record.
PreflightResult record_failed_start(const WatchStart& start, int pid) {
  const std::optional<std::string> why = data_folder_refusal();
  const std::string reason = why ? ": " + *why : "";
  state::RuntimeStatus failed = start.starting;
  failed.watcher_pid = pid;
  failed.state = "ERROR";
  failed.last_action = state::format_last_action("Error: watcher exited during startup" + reason);
  replace_starting(start, failed);
  append_watch_status_audit(*failed.last_action, failed, start.name, start.device, base::Json(pid));
  return {false, "Watcher failed to start" + reason};
}

// The launched child after its 0.2 s: gone, given way to another watcher, or running.
PreflightResult conclude_start(const WatchStart& start, const LaunchedChild& child,
                               const ControlServices& services) {
  platform::real_clock().sleep(STARTUP_CHECK_SECONDS);
  const bool ended = !child.handle || !await_claim(*child.handle, services.claim_wait_seconds);
  // Another watcher took the folder first (two starts at the same moment): it runs, and the
  // status is its own. A child of ours that has not given way yet will, and is reaped then.
  // A lock that cannot be tested names no other watcher: the child's own end decides.
  std::optional<int> holder;
  try {
    holder = watcher_lock_holder();
  } catch (const base::OSError& e) {
    core::program_logger().warning("start: the watcher lock cannot be tested: {}", e.what());
  }
  if (holder && *holder != child.pid) {
    if (!ended) supervise_launched(start, child);
    return already_running(*holder);
  }
  if (ended) return record_failed_start(start, child.pid);

  // The watcher runs: a record of it that cannot be written is logged, never answered as a
  // failed start.
  const auto recorded = [](const char* what, const auto& write) {
    try {
      write();
    } catch (const std::exception& e) {
      core::program_logger().error("start not recorded in the {}: {}", what, e.what());
    }
  };
  state::RuntimeStatus launched = start.starting;
  launched.watcher_pid = child.pid;
  recorded("status", [&] { replace_starting(start, launched); });
  remember_launched_watcher(child.pid, child.handle);
  const bool protected_by_job = assign_watcher_to_job(child.pid);
  supervise_launched(start, child);

  state::RuntimeStatus started = start.starting;
  started.heartbeat_at.reset();
  started.last_action = state::format_last_action("Started");
  recorded("audit log", [&] {
    append_watch_status_audit(*started.last_action, started, start.name, start.device,
                              base::Json(child.pid));
  });
  std::string message = "started pid=" + std::to_string(child.pid);
  if (!protected_by_job) message += JOB_UNAVAILABLE_SUFFIX;
  return {true, message};
}

// ---- the stop ----

// A stop that did not do what it was asked, with why.
PreflightResult failed_stop(const std::exception& e) {
  return {false, std::string("Failed to stop: ") + e.what()};
}

// STOPPING and STOPPED are built on the status as it is when written: what the watcher
// publishes meanwhile (a send's quote and P&L) is kept, never overwritten by an older copy.
state::RuntimeStatus carried(const state::RuntimeStatus& from, std::string state) {
  state::RuntimeStatus record = engine_status(std::move(state));
  record.profile_version = from.profile_version;
  record.instrument = from.instrument;
  record.looking_for = from.looking_for;
  record.required_qty = from.required_qty;
  record.threshold = from.threshold;
  record.last_quote = from.last_quote;
  record.last_pnl = from.last_pnl;
  return record;
}

// Asks the watcher to end: STOPPING and the stop flag. A status lock that stays busy (a watcher
// frozen in the middle of its status write) leaves STOPPING out, and the stop goes on to end
// that watcher. A failure ends the stop with its reason; STOPPING, if written, is taken back,
// so that the status claims no stop that did not happen.
std::optional<PreflightResult> request_stop(std::optional<std::int64_t> pid) {
  std::optional<state::RuntimeStatus> replaced, stopping;
  try {
    stopping = state::locked_read_modify_write_status(
        [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
          replaced = current;
          state::RuntimeStatus record = carried(current, "STOPPING");
          record.watcher_pid = pid;
          record.last_action = state::format_last_action("Stop Requested");
          return record;
        },
        {}, state::console_status_update());
  } catch (const state::StatusLockTimeout& e) {
    core::program_logger().error("STOPPING not recorded: {}", e.what());
  } catch (const base::OSError& e) {
    return failed_stop(e);
  }
  try {
    const fs::path flag = state::stop_flag_path();
    base::make_dirs(flag.parent_path());
    base::write_file(flag, "stop\n");
  } catch (const base::OSError& e) {
    if (stopping) {
      try {
        state::locked_read_modify_write_status(
            [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
              if (current != *stopping) return std::nullopt;
              return *replaced;
            },
            {}, state::console_status_update());
      } catch (const std::exception& undo) {
        core::program_logger().error("STOPPING not taken back: {}", undo.what());
      }
    }
    return failed_stop(e);
  }
  return std::nullopt;
}

// Waits, on the real clock, up to KILLED_END_WAIT_SECONDS for a watcher ended by force to have
// gone and let go of the watcher lock; whether it has.
bool await_end(const Watcher& watcher) {
  platform::Clock& clock = platform::real_clock();
  const double deadline = clock.monotonic() + KILLED_END_WAIT_SECONDS;
  while (!watcher.ended()) {
    if (clock.monotonic() >= deadline) return false;
    clock.sleep(END_CHECK_INTERVAL_SECONDS);
  }
  return true;
}

// Terminates, waits, kills. A process that has already gone counts as ended.
void force_end(ProcessControlHandle& handle) {
  try {
    if (handle.wait(0.0)) return;
    handle.terminate();
    if (!handle.wait(TERMINATE_WAIT_SECONDS)) handle.kill();
  } catch (const ProcessError& e) {
    if (e.code() != ESRCH) throw;
  }
}

// The soft wait for the watcher to end on the flag, then the forced end, then a short wait for its
// end to free the watcher lock. A process-control failure ends the stop ("Failed to terminate
// pid=N: error"), and so does a watcher that still holds the lock after all that.
std::optional<PreflightResult> end_watcher(const Watcher& watcher, double soft_wait,
                                           platform::Clock& time) {
  try {
    const double deadline = time.monotonic() + soft_wait;
    while (time.monotonic() < deadline && !watcher.ended()) time.sleep(STOP_CHECK_INTERVAL_SECONDS);
    if (!watcher.ended()) {
      if (watcher.cannot_end) throw *watcher.cannot_end;
      force_end(*watcher.handle);
      if (!await_end(watcher))
        throw ProcessError(EBUSY, "it still holds the watcher lock after it was killed");
    }
  } catch (const ProcessError& e) {
    return PreflightResult{
        false, "Failed to terminate pid=" + std::to_string(watcher.pid) + ": " + e.what()};
  }
  return std::nullopt;
}

// The STOPPED record's STATUS audit record, or nullopt when there is none (without `audit`, or
// when the watch was over before the stop). Raises what the identity load raises.
std::optional<LateAudit> stop_audit(std::optional<std::int64_t> pid, bool already_stopped,
                                    bool audit) {
  if (!audit || already_stopped) return std::nullopt;
  LateAudit record{.name = "", .device = device_id(), .watcher_pid = pid_json(pid)};
  // The stop is recorded whatever state the profile is in: a profile file that is no longer
  // valid JSON is exactly what the policy poller stops a watch for.
  try {
    record.name = state::text_form(state::load_profile().profile_name);
  } catch (const std::exception&) {
  }
  return record;
}

// STOPPED and the stop's audit record (with `audit`, unless the watch was over before). "stopped"
// only once STOPPED is written; never over the record of a watcher that runs now, started
// meanwhile by another console or by hand (it holds the lock, or has yet to take it). A STOPPED
// that cannot be written now is kept as a late record, written once it can be.
PreflightResult record_stop(std::optional<std::int64_t> pid, bool already_stopped, bool audit) {
  const std::string action = state::format_last_action("Stopped");
  std::optional<int> newer;
  std::optional<state::RuntimeStatus> seen, written;
  const auto stopped_over = [&](const state::RuntimeStatus& current) {
    state::RuntimeStatus stopped = carried(current, "STOPPED");
    stopped.last_action = action;
    return stopped;
  };
  try {
    written = state::locked_read_modify_write_status(
        [&](const state::RuntimeStatus& current) -> std::optional<state::RuntimeStatus> {
          seen = current;
          try {
            if ((newer = running_watcher(0.0))) return std::nullopt;
          } catch (const base::OSError&) {
            // A lock that cannot be tested names no newer watcher.
          }
          return stopped_over(current);
        },
        {}, state::console_status_update());
  } catch (const std::exception& e) {
    const std::string why = e.what();
    try {
      const state::RuntimeStatus current = seen ? *seen : state::read_runtime_status();
      keep_late_record({.replaces = current,
                        .record = stopped_over(current),
                        .audit = stop_audit(pid, already_stopped, audit),
                        .reason = why,
                        .status_path = {},
                        .audit_path = {},
                        .lock_path = {}});
    } catch (const std::exception& late) {
      core::program_logger().error("STOPPED not kept for later: {}", late.what());
    }
    return {false, "Watcher stopped, but STOPPED could not be written: " + why};
  }
  if (newer) {
    if (*newer <= 0) return {false, "A watcher started meanwhile is running"};
    return {false, "A watcher started meanwhile is running pid=" + std::to_string(*newer)};
  }
  try {
    if (const std::optional<LateAudit> record = stop_audit(pid, already_stopped, audit))
      append_watch_status_audit(action, *written, record->name, record->device,
                                record->watcher_pid);
  } catch (const std::exception& e) {
    return {false, std::string("Stopped, but the stop could not be recorded: ") + e.what()};
  }
  return {true, "stopped"};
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
    append_watch_status_audit(*status.last_action, status, state::text_form(profile.profile_name),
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
  {
    std::lock_guard serial(watch_records_mutex());
    write_late_records();
  }
  const state::RuntimeStatus current = state::read_runtime_status();
  // Whoever started it, a watcher of this folder holds the watcher lock; the child launched
  // here last may not have taken it yet. What the status says decides nothing.
  try {
    if (const std::optional<int> running = running_watcher()) return already_running(*running);
  } catch (const base::OSError& e) {
    return {false, "Watcher failed to start: cannot tell whether a watcher runs: " +
                       std::string(e.what())};
  }
  clear_stale_status(current);

  WatchStart start;
  if (std::optional<PreflightResult> refused = check_before_launch(start, services))
    return *refused;
  std::error_code ignored;
  fs::remove(state::stop_flag_path(), ignored);
  write_starting(start);
  const LaunchedChild child = launch(executable_path);
  return conclude_start(start, child, services);
}

PreflightResult stop_watcher(std::optional<double> soft_wait_seconds, bool audit,
                             platform::Clock* clock) {
  std::lock_guard serial(watch_records_mutex());
  platform::Clock& time = clock ? *clock : platform::real_clock();
  const double soft_wait = soft_wait_seconds.value_or(state::DEFAULTS.stop_soft_wait_seconds);
  write_late_records();

  // A watcher lock that cannot be tested leaves unknown which watcher runs: nothing is asked.
  try {
    watcher_lock_holder();
  } catch (const base::OSError& e) {
    return failed_stop(e);
  }
  const state::RuntimeStatus initial = state::read_runtime_status();
  const std::optional<std::int64_t> pid = initial.watcher_pid;
  if (std::optional<PreflightResult> failed = request_stop(pid)) return *failed;
  // The watcher is the one that runs on this data folder, whatever the status names, and it is
  // looked for only now that the flag is written: one that claims the folder from now on keeps
  // the flag (a watcher's start-up clears only a flag written before its claim) and ends on it.
  std::optional<Watcher> watcher;
  try {
    watcher = find_running_watcher();
  } catch (const base::OSError& e) {
    return failed_stop(e);
  }
  // Whether the watch was over before this stop, which then records nothing: any live process
  // under the recorded id counts here, watcher or not.
  const bool already_stopped = initial.state == "STOPPED" && !_pid_alive(pid) && !watcher;
  if (watcher) {
    if (std::optional<PreflightResult> failed = end_watcher(*watcher, soft_wait, time))
      return *failed;
  }
  return record_stop(pid, already_stopped, audit);
}

double resolve_yield_prefix(const state::TraderProfile& profile,
                            const excel::ExcelBridge& /*excel*/) {
  return base::read_number(profile.yield_prefix);
}

}  // namespace orvane::app::watch
