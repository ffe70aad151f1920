#include "app/watch/watcher_profile.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/deploy_mode.h"
#include "app/state/paths.h"
#include "app/watch/adapter.h"
#include "app/watch/batch_lines.h"
#include "app/watch/controller.h"
#include "app/watch/pid_stop_flag.h"
#include "app/watch/watcher_claim.h"
#include "base/file.h"
#include "base/format.h"
#include "base/read.h"
#include "base/text.h"
#include "core/logger.h"
#include "core/perf_log.h"
#include "core/trigger.h"
#include "excel/bridge.h"
#include "excel/errors.h"
#include "platform/process_id.h"
#include "platform/stop_signal.h"
#include "send/send.h"
#include "source/reader.h"

namespace fs = std::filesystem;

namespace orvane::app::watch {
namespace {

using core::AppStatus;

// How long the workbook may take over a quote's P&L before the status says that the watch
// waits for it.
constexpr double EXCEL_WAIT_NOTICE_SECONDS = 1.0;

constexpr std::string_view word(AppStatus status) {
  return status.value();
}

// The profile's version as the status shows it: an integer when it reads as one, else absent
// (the version is not validated, and the status must still be written).
std::optional<std::int64_t> version_of(const state::TraderProfile& profile) {
  try {
    return base::read_int(profile.profile_version);
  } catch (const base::Error&) {
    return std::nullopt;
  }
}

std::string text_of(const base::Json& value) {
  return value.is_string() ? value.get<std::string>() : base::quote_value(value);
}

// The audit record's extra fields, in order.
base::Json audit_fields(const std::string& trader_id, const std::string& device_id) {
  base::Json fields = base::Json::object();
  fields["name"] = trader_id;
  fields["device_id"] = device_id;
  fields["engine_version"] = std::string(state::ENGINE_VERSION);
  return fields;
}

void append_status_audit(const std::string& event_detail, base::Json detail,
                         const std::string& trader_id, const std::string& device_id) {
  state::append_audit("STATUS", state::AuditAppend{.event_detail = event_detail,
                                                   .detail = std::move(detail),
                                                   .fields = audit_fields(trader_id, device_id),
                                                   .path = {}});
}

std::string demangled_type(const std::exception& e) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : typeid(e).name();
}

// The error's chain of causes, one "Type: message" line each, innermost first, as the log's
// trace of an unexpected error.
std::string error_trace(const std::exception& e) {
  std::string trace = demangled_type(e) + ": " + e.what();
  const auto* err = dynamic_cast<const base::Error*>(&e);
  while (err && err->cause()) {
    try {
      std::rethrow_exception(err->cause());
    } catch (const std::exception& cause) {
      trace = demangled_type(cause) + ": " + cause.what() +
              "\n\nThe above exception was the direct cause of the following exception:\n\n" +
              trace;
      err = dynamic_cast<const base::Error*>(&cause);
      continue;
    } catch (...) {
    }
    break;
  }
  return "Traceback (most recent call last):\n" + trace;
}

// Thrown at a stop test that finds a console break; on purpose no std::exception, so that no
// error handling on the way takes it for an error.
struct WatchInterrupted {};

// The values a run keeps from start-up to its exit (the exits read them whatever happened).
struct Run {
  Run(WatcherEnvironment& environment, DataFolderClaim& claimed)
      : claim(std::move(claimed.lock)),
        earlier_stop_flag(std::move(claimed.earlier_stop_flag)),
        env(environment),
        desk(env.platform ? *env.platform : platform::default_platform()),
        com(env.com ? *env.com : platform::default_com_runtime()) {}

  std::unique_ptr<platform::FileLock> claim;  // the watcher lock, kept at every heartbeat
  EarlierStopFlag earlier_stop_flag;          // the leftover flag of an earlier stop
  WatcherEnvironment& env;
  platform::Platform& desk;
  platform::ComRuntime& com;
  std::optional<state::TraderProfile> profile;
  double threshold = 0.0;
  std::string trader_id;
  std::string device_id;
  core::Logger* log = nullptr;
  std::optional<std::filesystem::path> pid_path;
  std::unique_ptr<excel::ExcelBridge> excel;
  std::optional<double> last_pnl;
  StatusPublisher publisher{profile, threshold};

  std::optional<config::Config> cfg;
  core::WatcherSession session;
  std::string looking_label;
  std::unique_ptr<source::BaseSourceReader> reader;
  std::optional<excel::InstrumentSlot> slot;
  double poll_sec = 0.0;
  // The quote whose P&L the workbook is working out, while it does.
  struct ExcelWait {
    std::string last_quote;
    std::string pnl_cell;
    double since = 0.0;
    bool published = false;
  };
  std::optional<ExcelWait> excel_wait;
  // The quote being handled from its match until it is skipped or confirmed: an error meanwhile
  // leaves it unconfirmed, and the ERROR status names it as its last quote.
  std::optional<std::string> quote_at_hand;

  bool interrupted() const { return env.interrupted && env.interrupted->load(); }
  void check_interrupted() const {
    if (interrupted()) throw WatchInterrupted{};
  }

  void start_up();
  void note_excel_wait();
  int poll_loop();
  std::optional<int> poll();
  void record_skip(const core::Quote& quote, double pnl);
  std::optional<int> triggered(const source::SourceLine& line, const core::Quote& quote, double pnl,
                               double t0, double excel_ms);

  int stop_exit();
  int error_exit(const std::exception& error, bool expected);
  void final_steps();

  std::string last_quote_text(const core::Quote& quote) const {
    return quote.instrument + " " + quote.raw_token;
  }
  state::RuntimeStatus record(std::string_view state, std::optional<std::string> last_quote,
                              std::optional<double> last_pnl, std::string last_action) const {
    return run_status_record(*profile, threshold, state, std::move(last_quote), last_pnl,
                             std::move(last_action));
  }
  // A lost Excel found after the batch was read reaches the exits as a plain link error.
  template <typename F>
  auto excel_step(F&& step) {
    try {
      return step();
    } catch (const excel::ExcelDisconnected& e) {
      throw excel::ExcelBridgeError(e.what(), std::current_exception());
    }
  }
};

void Run::start_up() {
  profile = state::load_profile();
  auto [machine, device] = identity::load_identity();
  cfg.emplace(config_from_profile(*profile, machine, env.defaults));
  log = &core::setup_logger(cfg->log_path, cfg->log_level);
  session.status = AppStatus::STARTING;
  pid_path = pid_file_path(cfg->stop_flag_path);
  looking_label =
      core::format_looking_for_label(text_of(profile->instrument), text_of(profile->looking_for));
  threshold = base::read_number(profile->threshold);
  trader_id = text_of(profile->profile_name);
  device_id = device.device_id;
  // The console's preflight checked the signature, but the profile file may have changed since,
  // and anyone may start the watcher directly: check it again before anything runs.
  identity::verify_applied_profile_signature(*profile);
  // So is what the watch would fail on only at its first line or quote, after the workbook got
  // its yield: a cell that no worksheet has, a threshold or yield prefix that is not a finite
  // number, a template it cannot fill.
  profile->require_cell_addrs();
  profile->require_finite_numbers();
  sample_message(*profile);

  excel = std::make_unique<excel::ExcelBridge>(
      cfg->excel_workbook, cfg->excel_sheet, excel::CALC_WAIT_TIMEOUT_SECONDS,
      excel::BridgeServices{.com = &com, .clock = &env.clock, .paths = std::nullopt});
  const std::filesystem::path stop_flag = cfg->stop_flag_path;
  // A break during the workbook waits ends them as a stop does; the run then tells the two
  // apart.
  excel->set_stop_check([this, stop_flag] {
    note_excel_wait();
    return interrupted() || stop_requested(stop_flag);
  });
  write_pid_file(*pid_path);
  // Only the flag that was there before the claim: a stop's flag written since is for this run.
  earlier_stop_flag.clear();
  publisher.publish(word(AppStatus::STARTING));
  excel->connect();
  const double prefix = resolve_yield_prefix(*profile, *excel);
  session.status = AppStatus::WATCHING;
  publisher.publish(word(AppStatus::WATCHING), std::nullopt, std::nullopt, "Start Successful");
  log->info("WATCHING | mode={} looking_for={} threshold={} profile_v={}", cfg->mode, looking_label,
            base::format_double(threshold), text_of(profile->profile_version));
  reader = source::create_source_reader(*cfg, desk);
  reader->find_source_window();
  send::ensure_target_window(*cfg, desk);
  reader->initialize_watermark(cfg->process_existing_on_start);
  poll_sec = static_cast<double>(cfg->poll_interval_ms) / 1000.0;
  slot.emplace(slot_from_profile(*profile, prefix));
}

// Called at each of the workbook link's stop tests: a P&L that keeps the watch waiting (a
// formula showing #N/A, a slow recalculation) is published once as EXCEL_WAIT with its quote,
// so that the console can tell what the watch waits for. A quick one publishes nothing.
void Run::note_excel_wait() {
  if (!excel_wait || excel_wait->published) return;
  if (env.clock.monotonic() - excel_wait->since < EXCEL_WAIT_NOTICE_SECONDS) return;
  excel_wait->published = true;
  publisher.publish(word(AppStatus::EXCEL_WAIT), excel_wait->last_quote, std::nullopt,
                    "Waiting for the workbook's P&L in " + excel_wait->pnl_cell);
}

int Run::poll_loop() {
  for (;;) {
    if (std::optional<int> result = poll()) return *result;
    env.clock.sleep(poll_sec);
  }
}

// One poll; a result ends the run.
std::optional<int> Run::poll() {
  check_interrupted();
  if (stop_requested(cfg->stop_flag_path)) {
    session.status = AppStatus::STOPPED;
    publisher.publish(word(AppStatus::STOPPED), std::nullopt, std::nullopt, "Stopped");
    log->info("STOPPED");
    clear_stop_flag(cfg->stop_flag_path);
    return 0;
  }
  // One watcher per data folder: before anything of this poll is acted on, this run must still
  // hold its lock file.
  if (keep_claim(claim))
    log->warning("WATCHER_LOCK | {} was removed or replaced; locked again",
                 state::watcher_lock_path().string());
  publisher.publish(session.status.value());
  const std::vector<source::SourceLine> lines =
      reader->get_new_message_lines(cfg->process_existing_on_start);
  if (lines.empty()) return std::nullopt;

  return excel_step([&]() -> std::optional<int> {
    check_interrupted();
    if (stop_requested(cfg->stop_flag_path)) {
      publisher.publish(word(AppStatus::STOPPED), std::nullopt, std::nullopt, "Stopped");
      return 0;
    }
    log_new_source_lines(*log, cfg->mode, looking_label, threshold, lines);
    const bool mode3 = cfg->mode == 3;
    std::vector<BatchMatch> matches =
        collect_batch_matches(lines, {*slot}, session.processed_fingerprints, mode3);
    if (matches.empty()) return std::nullopt;
    const BatchMatch& match = matches.front();
    if (!mode3) session.processed_fingerprints.insert(match.fingerprint);

    const double t0 = env.clock.monotonic();
    session.status = AppStatus::QUOTE_FOUND;
    const core::Quote& quote = match.quote;
    quote_at_hand = last_quote_text(quote);
    log->info("QUOTE_FOUND | {} | raw_token={} | {:.3f} | {} | raw_line={}", quote.instrument,
              quote.raw_token, quote.yield_value, quote.side, match.line.watermark_key);

    session.status = AppStatus::CALCULATING;
    const double t_excel = env.clock.monotonic();
    excel_wait = ExcelWait{.last_quote = last_quote_text(quote),
                           .pnl_cell = match.slot.pnl_cell,
                           .since = t_excel,
                           .published = false};
    const double pnl =
        excel->write_yield_read_pnl(match.slot.input_cell, match.slot.pnl_cell, quote.yield_value);
    excel_wait.reset();
    const double excel_ms = (env.clock.monotonic() - t_excel) * 1000.0;
    last_pnl = pnl;

    if (core::pnl_outside_sanity_band(pnl, threshold, cfg->sanity_band_pct,
                                      cfg->sanity_abs_floor)) {
      throw excel::ExcelBridgeError("Output " + base::format_double(pnl) + " outside sanity band " +
                                    base::format_double(cfg->sanity_band_pct) + "% / floor " +
                                    base::format_double(cfg->sanity_abs_floor) + " of threshold " +
                                    base::format_double(threshold));
    }
    const std::string op = base::strip(text_of(profile->threshold_op));
    const core::TriggerResult result =
        core::evaluate(quote, pnl, threshold, op.empty() ? "<=" : std::string_view(op));
    if (!result.triggered) {
      session.status = AppStatus::WATCHING;
      log->info("NO_TRIGGER | {}", result.reason);
      // Skipped: not meant to be confirmed, whatever fails in its records.
      quote_at_hand.reset();
      record_skip(quote, pnl);
      return std::nullopt;
    }
    return triggered(match.line, quote, pnl, t0, excel_ms);
  });
}

void Run::record_skip(const core::Quote& quote, double pnl) {
  const std::string skip_action = state::format_last_action("Quote Skipped");
  publisher.publish(word(AppStatus::WATCHING), last_quote_text(quote), pnl, "Quote Skipped");
  append_status_audit(skip_action,
                      state::status_detail(record(word(AppStatus::WATCHING), last_quote_text(quote),
                                                  pnl, skip_action)),
                      trader_id, device_id);
}

std::optional<int> Run::triggered(const source::SourceLine& line, const core::Quote& quote,
                                  double pnl, double t0, double excel_ms) {
  log->info("TRIGGERED");
  const std::string text = core::format_message(cfg->message_template, quote, pnl);
  const double t_send = env.clock.monotonic();
  try {
    env.clock.sleep(env.defaults.perf_pad_seconds);
    send::send_text(text, *cfg, desk);
  } catch (const send::SendError& e) {
    const std::string fail_action = state::format_last_action(std::string("Error: ") + e.what());
    append_status_audit(fail_action,
                        state::status_detail(record(word(AppStatus::ERROR), last_quote_text(quote),
                                                    pnl, fail_action)),
                        trader_id, device_id);
    throw;
  }
  // Sent: whatever fails in its records, this quote was confirmed.
  quote_at_hand.reset();
  const double pad_ms = env.defaults.perf_pad_seconds * 1000.0;
  const double send_ms = (env.clock.monotonic() - t_send) * 1000.0;
  const double total_ms = (env.clock.monotonic() - t0) * 1000.0;
  const std::string& raw_for_log = cfg->mode == 3 ? line.watermark_key : line.text;
  const double kpi_total = std::max(0.0, total_ms - pad_ms);
  const double kpi_send = std::max(0.0, send_ms - pad_ms);
  core::append_sent(core::sent_perf_path(cfg->log_path),
                    core::SentPerfRow{.mode = cfg->mode,
                                      .looking_for = looking_label,
                                      .raw_line = raw_for_log,
                                      .sent_message = text,
                                      .total_ms = kpi_total,
                                      .excel_ms = excel_ms,
                                      .send_ms = kpi_send,
                                      .ts = std::nullopt});
  const std::string sent_action = state::format_last_action("Message Sent: " + text);
  append_status_audit(
      sent_action,
      state::status_detail(record(word(AppStatus::SENT), last_quote_text(quote), pnl, sent_action),
                           state::StatusDetailArgs{.snapshot = nullptr,
                                                   .total_ms = kpi_total,
                                                   .excel_ms = excel_ms,
                                                   .send_ms = kpi_send,
                                                   .mode = cfg->mode,
                                                   .raw_line = raw_for_log,
                                                   .sent_message = text}),
      trader_id, device_id);
  session.status = AppStatus::SENT;
  log->info("SENT");
  publisher.publish(word(AppStatus::SENT), last_quote_text(quote), pnl, "Message Sent: " + text);
  if (cfg->sent_after == "one-shot") {
    log->info("EXIT");
    return 0;
  }
  // Lines that came during the send are taken in without being acted on.
  if (cfg->mode != 3) reader->reseed_watermark_from_visible();
  session.status = AppStatus::WATCHING;
  publisher.publish(word(AppStatus::WATCHING));
  log->info("WATCHING");
  return std::nullopt;
}

int Run::stop_exit() {
  try {
    publisher.publish(word(AppStatus::STOPPED), std::nullopt, std::nullopt, "Stopped");
  } catch (const std::exception& e) {
    return error_exit(e, false);
  }
  return 0;
}

int Run::error_exit(const std::exception& error, bool expected) {
  const std::string message = error.what();
  if (log) {
    if (expected) {
      log->error("ERROR | {}", message);
    } else {
      log->error("ERROR | unexpected: {}\n{}", message, error_trace(error));
    }
  }
  const std::string err_text = "Error: " + message;
  try {
    if (!profile) {
      state::RuntimeStatus minimal;
      minimal.state = word(AppStatus::ERROR);
      minimal.last_action = state::format_last_action(err_text);
      minimal.engine_version = state::ENGINE_VERSION;
      state::write_runtime_status(minimal);
      return 1;
    }
    const state::RuntimeStatus previous = state::read_runtime_status();
    const std::string err_action = state::format_last_action(err_text);
    const state::RuntimeStatus err_status =
        record(word(AppStatus::ERROR), quote_at_hand ? quote_at_hand : previous.last_quote,
               last_pnl ? last_pnl : previous.last_pnl, err_action);
    // The status first: should the audit write fail, the console still sees the error rather
    // than a WATCHING status with a dead process behind it.
    publisher.publish(word(AppStatus::ERROR), quote_at_hand, last_pnl, err_text);
    append_status_audit(err_action, state::status_detail(err_status), trader_id, device_id);
  } catch (const std::exception& e) {
    // Recording the error failed too; the run still ends with status 1 and its final steps.
    if (log) log->error("Failed to record the watcher error: {}", e.what());
  }
  return 1;
}

void Run::final_steps() {
  earlier_stop_flag.put_back();
  if (pid_path) clear_pid_file(*pid_path);
  if (excel) excel->close();
}

}  // namespace

state::RuntimeStatus run_status_record(const state::TraderProfile& profile, double threshold,
                                       std::string_view state,
                                       std::optional<std::string> last_quote,
                                       std::optional<double> last_pnl, std::string last_action) {
  return state::RuntimeStatus{.state = std::string(state),
                              .watcher_pid = std::nullopt,
                              .heartbeat_at = std::nullopt,
                              .instrument = text_of(profile.instrument),
                              .looking_for = text_of(profile.looking_for),
                              .required_qty = base::read_int(profile.required_qty),
                              .last_quote = std::move(last_quote),
                              .last_pnl = last_pnl,
                              .threshold = threshold,
                              .last_action = std::move(last_action),
                              .last_error = std::nullopt,
                              .profile_version = version_of(profile),
                              .engine_version = std::string(state::ENGINE_VERSION)};
}

void StatusPublisher::publish(std::string_view state, std::optional<std::string> last_quote,
                              std::optional<double> last_pnl,
                              std::optional<std::string> last_action) {
  if (path_.empty()) path_ = state::runtime_status_path();
  // Built on the record last written, under the status's lock: a stop that the console records
  // meanwhile is never overwritten unseen, nor does it overwrite this record unseen.
  const auto build =
      [&](const state::RuntimeStatus& previous) -> std::optional<state::RuntimeStatus> {
    if (left_to_ != 0 && previous.watcher_pid == left_to_) return std::nullopt;
    state::RuntimeStatus status = run_status_record(*profile_, threshold_, state,
                                                    last_quote ? last_quote : previous.last_quote,
                                                    last_pnl ? last_pnl : previous.last_pnl, "");
    status.last_action =
        last_action ? state::format_last_action(*last_action) : previous.last_action;
    status.watcher_pid = platform::current_process_id();
    return status;
  };
  // The heartbeat rewrites the file every poll; the temporary files of killed writers are
  // looked for at the run's first write (a killed earlier run left them) and otherwise by the
  // console's own writes.
  state::locked_read_modify_write_status(
      build, path_,
      state::StatusWriteOptions{.replace = {},
                                .clock = nullptr,
                                .sweep_dead_writers = !swept_,
                                .lock_wait_seconds = std::nullopt});
  swept_ = true;
}

int run_watcher_from_profile(WatcherEnvironment& env) {
  DataFolderClaim claim = claim_data_folder();
  if (claim.outcome != DataFolderClaim::Outcome::claimed) {
    std::cerr << "orvane: " << claim.refusal << "\n";
    return 1;
  }
  Run run(env, claim);
  int result = 1;
  try {
    run.start_up();
    result = run.poll_loop();
  } catch (const WatchInterrupted&) {
    result = EXIT_INTERRUPTED;
  } catch (const WatcherClaimError& e) {
    // The status is the watcher's that took the folder now.
    run.publisher.leave_alone(e.holder());
    result = run.error_exit(e, false);
  } catch (const excel::StopRequested&) {
    result = run.interrupted() ? EXIT_INTERRUPTED : run.stop_exit();
  } catch (const excel::ExcelBridgeError& e) {
    result = run.error_exit(e, true);
  } catch (const source::SourceReaderError& e) {
    result = run.error_exit(e, true);
  } catch (const send::SendError& e) {
    result = run.error_exit(e, true);
  } catch (const std::exception& e) {
    result = run.error_exit(e, false);
  }
  run.final_steps();
  return result;
}

int run_watcher_from_profile() {
  if (const std::string reason = platform::desktop_unavailable_reason(); !reason.empty()) {
    std::cerr << "orvane: no desktop to watch: " << reason << "\n";
    return 1;
  }
  std::atomic<bool> interrupted = false;
  const platform::StopSignalWatch break_watch([&interrupted] { interrupted = true; },
                                              platform::StopSignals::console_break);
  WatcherEnvironment env{.clock = platform::real_clock(), .interrupted = &interrupted};
  return run_watcher_from_profile(env);
}

}  // namespace orvane::app::watch
