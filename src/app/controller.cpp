#include "app/controller.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/adapter.h"
#include "app/audit.h"
#include "app/defaults.h"
#include "app/deploy_mode.h"
#include "app/field_values.h"
#include "app/identity.h"
#include "app/paths.h"
#include "app/runtime_status.h"
#include "base/file.h"
#include "base/format.h"
#include "base/read.h"
#include "base/text.h"
#include "excel/bridge.h"
#include "excel/errors.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/platform.h"
#include "platform/platform_error.h"
#include "platform/process_control.h"
#include "send/send.h"
#include "source/reader.h"

namespace orvane::app {

namespace {

namespace fs = std::filesystem;
using platform::ProcessControlHandle;
using platform::ProcessError;

constexpr double STARTUP_CHECK_SECONDS = 0.2;
constexpr double STOP_CHECK_INTERVAL_SECONDS = 0.2;
constexpr double TERMINATE_WAIT_SECONDS = 3.0;
constexpr std::string_view JOB_UNAVAILABLE_SUFFIX = " \u00b7 console-close kill unavailable";
// The watcher never signs; the administrator's key stays out of its environment.
constexpr const char* SIGNING_KEY_VARIABLE = "VELMO_SIGNING_PRIVATE_KEY";

// What this console process keeps of its watchers: the kill-on-close job, set up at the first
// start, and a handle on the last child it launched, opened while the child could not yet have
// been reaped, so the stop reaches that very process even if its id is reused later.
struct ControlState {
  std::mutex mu;
  std::unique_ptr<platform::KillOnCloseJob> job;
  int launched_pid = 0;
  std::shared_ptr<ProcessControlHandle> launched;
};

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

RuntimeStatus engine_status(std::string state) {
  RuntimeStatus status;
  status.state = std::move(state);
  status.engine_version = std::string(ENGINE_VERSION);
  return status;
}

void set_profile_fields(RuntimeStatus& status, const TraderProfile& profile) {
  status.profile_version = base::read_int(profile.profile_version);
  status.instrument = text_form(profile.instrument);
  status.looking_for = text_form(profile.looking_for);
  status.required_qty = base::read_int(profile.required_qty);
  status.threshold = base::read_number(profile.threshold);
}

std::string device_id() {
  return load_identity().second.device_id;
}

base::Json pid_json(std::optional<std::int64_t> pid) {
  return pid ? base::Json(*pid) : base::Json(nullptr);
}

// A STATUS audit record: name, device_id, engine_version and, when given, watcher_pid.
void append_status_audit(const std::string& action, const RuntimeStatus& status,
                         const std::string& name, const std::string& device,
                         const std::optional<base::Json>& watcher_pid = std::nullopt) {
  base::Json fields = base::Json::object();
  fields["name"] = name;
  fields["device_id"] = device;
  fields["engine_version"] = std::string(ENGINE_VERSION);
  if (watcher_pid) fields["watcher_pid"] = *watcher_pid;
  append_audit(
      "STATUS",
      {.event_detail = action, .detail = status_detail(status), .fields = fields, .path = {}});
}

// Writes the ERROR status of a failed start and its audit record.
void record_start_error(RuntimeStatus status, const std::string& message, const std::string& name,
                        const std::optional<base::Json>& watcher_pid = std::nullopt) {
  status.state = "ERROR";
  status.last_action = format_last_action("Error: " + message);
  write_runtime_status(status);
  append_status_audit(*status.last_action, status, name, device_id(), watcher_pid);
}

// Writes `next` only while the status file still holds `ours`: a status that the child has
// written meanwhile stays.
void replace_own_status(const RuntimeStatus& ours, RuntimeStatus next) {
  if (read_runtime_status() == ours) write_runtime_status(next);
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

// A handle on the watcher that the status names, or null when no process of ours has that id:
// the child this process launched, or a live process that runs this program's own executable.
std::shared_ptr<ProcessControlHandle> open_own_watcher(std::optional<std::int64_t> pid) {
  if (!pid || *pid <= 0 || *pid > INT32_MAX) return nullptr;
  const int id = static_cast<int>(*pid);
  {
    ControlState& state = control_state();
    std::lock_guard lock(state.mu);
    if (state.launched && state.launched_pid == id) return state.launched;
  }
  auto& pc = platform::default_process_control();
  try {
    // Opened first, checked second: the handle pins the process whose program is checked.
    std::shared_ptr<ProcessControlHandle> handle = pc.open(id);
    if (pc.executable_path(id) != pc.current_executable()) return nullptr;
    return handle;
  } catch (const ProcessError&) {
    return nullptr;
  }
}

bool has_ended(ProcessControlHandle& handle) {
  return handle.wait(0.0);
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
    return path_key(excel::resolved_path(profile_path, paths)) == f;
  } catch (const base::OSError&) {
    return false;
  }
}

PreflightResult failed_with(std::string_view prefix, const std::exception& e) {
  return {false, std::string(prefix) + e.what()};
}

// The Excel part of the preflight: nullopt when it passes. The link is released on every path.
std::optional<PreflightResult> check_excel(const TraderProfile& profile, excel::ExcelBridge& link,
                                           platform::ComRuntime& com,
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
    const std::string configured = text_form(profile.excel_workbook);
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
    link.read_cell_text(text_form(profile.yield_input_cell));
    link.read_cell_text(text_form(profile.pnl_cell));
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

PreflightResult preflight(const TraderProfile& profile, const ControlServices& services) {
  try {
    TraderProfile checked = profile;
    checked.validate();
    checked.require_cell_addrs();
  } catch (const ProfileError& e) {
    return {false, e.what()};
  }
  const auto [machine, device] = load_identity();
  try {
    verify_applied_profile_signature(profile);
  } catch (const IdentityError& e) {
    RuntimeStatus status = engine_status("ERROR");
    status.last_action = format_last_action(std::string("Error: ") + e.what());
    set_profile_fields(status, profile);
    append_status_audit(*status.last_action, status, text_form(profile.profile_name),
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
  RuntimeStatus current = read_runtime_status();
  const bool alive = _pid_alive(current.watcher_pid);
  if (alive) {
    // An idle state does not prove the watcher gone (a loop-mode watcher keeps running after
    // SENT), so a live process of our own blocks the start whatever the state says.
    const bool running =
        !is_idle_state(current.state) || open_own_watcher(current.watcher_pid) != nullptr;
    if (running)
      return {false, "Watcher already running pid=" + std::to_string(*current.watcher_pid)};
  }
  if (current.state == "STARTING" && !alive) {
    RuntimeStatus cleared = engine_status("STOPPED");
    cleared.last_action = format_last_action("Stale STARTING cleared");
    write_runtime_status(cleared);
  } else if (current.watcher_pid && *current.watcher_pid != 0 && !alive) {
    RuntimeStatus cleared = engine_status("STOPPED");
    cleared.last_action = format_last_action("Stale Pid Cleared");
    write_runtime_status(cleared);
  }

  TraderProfile profile;
  try {
    profile = load_profile();
  } catch (const ProfileError& e) {
    record_start_error(engine_status("ERROR"), e.what(), "");
    return {false, e.what()};
  }
  const std::string name = text_form(profile.profile_name);
  PreflightResult checked = preflight(profile, services);
  if (!checked.ok) {
    RuntimeStatus failed = engine_status("ERROR");
    set_profile_fields(failed, profile);
    record_start_error(failed, checked.message, name);
    return checked;
  }
  const std::string device = device_id();

  std::error_code ignored;
  fs::remove(stop_flag_path(), ignored);

  const RuntimeStatus before = read_runtime_status();
  RuntimeStatus starting = engine_status("STARTING");
  set_profile_fields(starting, profile);
  starting.last_quote = before.last_quote;
  starting.last_pnl = before.last_pnl;
  RuntimeStatus pre_launch = starting;
  write_runtime_status(pre_launch);

  const std::string exe =
      executable_path && !executable_path->empty() ? *executable_path : pc.current_executable();
  const int pid = pc.start(exe, {"--run-profile"}, base::path_from_utf8(exe).parent_path().string(),
                           {SIGNING_KEY_VARIABLE});
  std::unique_ptr<ProcessControlHandle> handle;
  try {
    handle = pc.open(pid);  // not yet reaped, so this is our child
  } catch (const ProcessError&) {
    // Already ended and reaped: the check below finds it gone.
  }
  platform::real_clock().sleep(STARTUP_CHECK_SECONDS);

  RuntimeStatus launched = starting;
  launched.watcher_pid = pid;
  if (!handle || has_ended(*handle)) {
    RuntimeStatus failed = launched;
    failed.state = "ERROR";
    failed.last_action = format_last_action("Error: watcher exited during startup");
    replace_own_status(pre_launch, failed);
    append_status_audit(*failed.last_action, failed, name, device, base::Json(pid));
    return {false, "Watcher failed to start"};
  }
  replace_own_status(pre_launch, launched);
  {
    ControlState& state = control_state();
    std::lock_guard lock(state.mu);
    state.launched_pid = pid;
    state.launched = std::move(handle);
  }
  const bool protected_by_job = assign_watcher_to_job(pid);

  RuntimeStatus started = starting;
  started.last_action = format_last_action("Started");
  append_status_audit(*started.last_action, started, name, device, base::Json(pid));
  std::string message = "started pid=" + std::to_string(pid);
  if (!protected_by_job) message += JOB_UNAVAILABLE_SUFFIX;
  return {true, message};
}

PreflightResult stop_watcher(std::optional<double> soft_wait_seconds, bool audit,
                             platform::Clock* clock) {
  std::lock_guard serial(stop_mutex());
  platform::Clock& time = clock ? *clock : platform::real_clock();
  const double soft_wait = soft_wait_seconds.value_or(DEFAULTS.stop_soft_wait_seconds);

  const RuntimeStatus initial = read_runtime_status();
  const bool already_stopped = initial.state == "STOPPED" && !_pid_alive(initial.watcher_pid);
  const std::optional<std::int64_t> pid = initial.watcher_pid;

  RuntimeStatus stopping = engine_status("STOPPING");
  stopping.watcher_pid = pid;
  stopping.profile_version = initial.profile_version;
  stopping.instrument = initial.instrument;
  stopping.looking_for = initial.looking_for;
  stopping.required_qty = initial.required_qty;
  stopping.threshold = initial.threshold;
  stopping.last_quote = initial.last_quote;
  stopping.last_pnl = initial.last_pnl;
  stopping.last_action = format_last_action("Stop Requested");
  write_runtime_status(stopping);

  const fs::path flag = stop_flag_path();
  base::make_dirs(flag.parent_path());
  base::write_file(flag, "stop\n");

  // A live process under the recorded id that is not our watcher is left alone: it counts as
  // no watcher at all.
  std::shared_ptr<ProcessControlHandle> watcher = open_own_watcher(pid);
  try {
    if (watcher) {
      const double deadline = time.monotonic() + soft_wait;
      while (time.monotonic() < deadline && !has_ended(*watcher))
        time.sleep(STOP_CHECK_INTERVAL_SECONDS);
      force_end(*watcher);
    }
  } catch (const ProcessError& e) {
    return {false, "Failed to terminate pid=" + std::to_string(*pid) + ": " + e.what()};
  }

  RuntimeStatus stopped = stopping;
  stopped.state = "STOPPED";
  stopped.watcher_pid.reset();
  const std::string action = format_last_action("Stopped");
  stopped.last_action = action;
  write_runtime_status(stopped);
  const RuntimeStatus final_status = read_runtime_status();

  if (audit && !already_stopped) {
    const std::string device = device_id();
    std::string name;
    try {
      name = text_form(load_profile().profile_name);
    } catch (const ProfileError&) {
    }
    append_status_audit(action, final_status, name, device, pid_json(pid));
  }
  return {true, "stopped"};
}

double resolve_yield_prefix(const TraderProfile& profile, const excel::ExcelBridge& /*excel*/) {
  return base::read_number(profile.yield_prefix);
}

}  // namespace orvane::app
