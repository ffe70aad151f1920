/*
 * Reads and writes cells of a workbook that is already open in Excel, chiefly to write a yield,
 * wait for the recalculation and read the P&L it produces. The public cell operations start with
 * ensure(), which connects when no connection is held. The workbook, sheet and application
 * references are bound together by connect() and dropped together by release_workbook(), so after
 * a lost Excel the next operation can bind afresh. COM initialization is tracked apart from them
 * and lasts across reconnects until close().
 */
#include "excel/bridge.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "base/format.h"
#include "base/text.h"
#include "core/logger.h"
#include "excel/cell_value.h"

namespace orvane::excel {

using platform::ComValue;

// Nothing in Excel is touched here; binding waits for connect(). A missing COM runtime or clock is
// replaced by the platform's own, a missing path context by the process's at each bind.
ExcelBridge::ExcelBridge(std::string_view workbook_name, std::string_view sheet_name,
                         double calc_wait_timeout_seconds, BridgeServices services)
    : workbook_name_(base::strip(workbook_name)),
      sheet_name_(base::strip(sheet_name)),
      calc_wait_timeout_seconds_(calc_wait_timeout_seconds),
      com_(services.com ? *services.com : platform::default_com_runtime()),
      clock_(services.clock ? *services.clock : platform::real_clock()),
      paths_(std::move(services.paths)) {}

void ExcelBridge::set_stop_check(std::function<bool()> fn) {
  should_stop_ = std::move(fn);
}

// Runs `attempt` until it succeeds, repeating it only when Excel reports busy, at most
// COM_BUSY_RETRY_COUNT times. Since it may run more than once, `attempt` must bear being started
// again from the beginning. Any other failure ends the loop at once.
void ExcelBridge::gate(const std::function<void()>& attempt, bool check_stop) {
  std::exception_ptr last_busy;
  std::string last_message;
  for (int n = 0; n < COM_BUSY_RETRY_COUNT; ++n) {
    // Asked before each attempt, so a stop also ends a series of busy retries, but does not
    // interrupt a call already under way.
    if (check_stop && should_stop_ && should_stop_()) throw StopRequested();
    try {
      attempt();
      return;
    } catch (const StopRequested&) {
      throw;
    } catch (const ExcelDisconnected&) {
      throw;
    } catch (const std::exception& e) {
      if (is_excel_busy(e)) {
        // Kept beyond the handler so that the final error can carry the last busy failure as its
        // cause.
        last_busy = std::current_exception();
        last_message = e.what();
        clock_.sleep(COM_BUSY_RETRY_DELAY_SECONDS);
        continue;
      }
      if (is_excel_gone(e)) {
        // Dropping the dead references also clears connected_, without which ensure() would go on
        // using them.
        release_workbook();
        throw ExcelDisconnected(not_open_message(workbook_name_), std::current_exception());
      }
      throw;
    }
  }
  throw ExcelBridgeError(
      fmt::format("Excel busy after {} retries: {}", COM_BUSY_RETRY_COUNT, last_message),
      last_busy);
}

std::shared_ptr<platform::ExcelWorkbook> ExcelBridge::bind_workbook() {
  return bind_open_workbook(workbook_name_, com_, paths_ ? *paths_ : process_path_context());
}

std::shared_ptr<platform::ExcelWorksheet> ExcelBridge::resolve_worksheet(
    platform::ExcelWorkbook& wb) {
  // Without a sheet name, the sheet active at connect time is taken. It stays in ws_ until
  // release, and is not looked up again for each cell.
  if (sheet_name_.empty()) {
    auto sheet = wb.active_sheet();
    if (!sheet) throw ExcelBridgeError("No ActiveSheet available");
    return sheet;
  }
  try {
    return wb.worksheets(sheet_name_);
  } catch (const std::exception& e) {
    auto cause = std::current_exception();
    // Tested before the missing sheet, so that a closed Excel is reported as a disconnect and not
    // as a wrong sheet name.
    if (is_excel_gone(e)) throw ExcelDisconnected(not_open_message(workbook_name_), cause);
    if (is_sheet_missing(e)) {
      throw ExcelBridgeError("Worksheet '" + sheet_name_ + "' not found", cause);
    }
    throw ExcelBridgeError(
        "Excel worksheet bind failed (" + base::quote_text(sheet_name_) + "): " + e.what(), cause);
  }
}

void ExcelBridge::connect() {
  if (connected_) return;
  if (!com_.automation_available()) {
    throw ExcelBridgeError("COM automation support is required for Excel");
  }
  // A reconnect after release_workbook() finds the flag set and does not initialize again, so the
  // single uninitialize in close() balances it.
  if (!com_initialized_) {
    com_.initialize();  // a failure passes through, and leaves nothing to undo
    com_initialized_ = true;
  }
  try {
    // A pending stop request does not break off the binding.
    wb_ = call_excel([this] { return bind_workbook(); }, /*check_stop=*/false);
    app_ = wb_->application();
    ws_ = resolve_worksheet(*wb_);
  } catch (const ExcelBridgeError&) {
    release_workbook();
    throw;
  } catch (const std::exception& e) {
    release_workbook();
    if (is_excel_gone(e)) {
      throw ExcelDisconnected(not_open_message(workbook_name_), std::current_exception());
    }
    throw ExcelBridgeError(
        std::string("Failed to connect to running Excel.Application: ") + e.what(),
        std::current_exception());
  }
  // Set only once all three references are held.
  connected_ = true;
  // The names serve the log line only, so a failure to read one shows "?" and does not undo a
  // working connection.
  auto name_or_unknown = [](auto& object) {
    try {
      return object.name();
    } catch (const std::exception&) {
      return std::string("?");
    }
  };
  core::program_logger().info("EXCEL_CONNECTED | workbook={} sheet={}", name_or_unknown(*wb_),
                              name_or_unknown(*ws_));
}

// Resetting an empty pointer does nothing, so failure paths may call this at any stage of
// connecting. COM itself stays initialized.
void ExcelBridge::release_workbook() {
  connected_ = false;
  // Each reset releases that COM reference now.
  app_.reset();
  wb_.reset();
  ws_.reset();
}

void ExcelBridge::close() {
  // The references must go before COM is uninitialized, since releasing an interface afterwards is
  // not allowed.
  release_workbook();
  if (!com_initialized_) return;
  try {
    com_.uninitialize();
  } catch (const std::exception& e) {
    core::program_logger().error(std::string("Excel CoUninitialize failed: ") + e.what());
  }
  // Cleared even when uninitialize failed: the failure is logged, and a second close() does not
  // try again.
  com_initialized_ = false;
}

void ExcelBridge::ensure() {
  if (connected_ && ws_ && app_) return;
  connect();
}

// Turns a missing sheet into an exception instead of a null dereference. The reference is good
// only until release_workbook(), so callers fetch it anew for each call.
platform::ExcelWorksheet& ExcelBridge::worksheet() {
  if (!ws_) throw std::logic_error("Excel bridge holds no worksheet after connecting");
  return *ws_;
}

platform::ExcelApplication& ExcelBridge::application() {
  if (!app_) throw std::logic_error("Excel bridge holds no Application after connecting");
  return *app_;
}

ComValue ExcelBridge::read_cell(const std::string& addr) {
  return call_excel([&] { return worksheet().range_value(addr); });
}

void ExcelBridge::write_cell(const std::string& addr, double value) {
  // The trader's workbook computes with what it is given: a NaN or an infinity would stand in
  // the yield cell and spoil every formula that reads it.
  if (!std::isfinite(value)) {
    throw ExcelBridgeError("Refusing to write " + base::format_double(value) + " into " + addr +
                           ": not a finite number");
  }
  call_excel([&] { worksheet().set_range_value(addr, ComValue::real(value)); });
}

// Remembers both cells, writes the yield, confirms it by reading back, then polls until Excel has
// finished and the P&L is a number. A failure after the write leaves the new yield in the cell;
// the old one is not restored.
double ExcelBridge::write_yield_read_pnl(const std::string& input_cell, const std::string& pnl_cell,
                                         double yield_value) {
  ensure();
  // These two calls only check that the references exist, before anything is written.
  worksheet();
  application();
  const double target = yield_value;
  // Both must be read before the write, as they are the baseline for the stale check at the end.
  // If either has no number, that check is skipped.
  const std::optional<double> old_input = try_float(read_cell(input_cell));
  const std::optional<double> old_output = try_float(read_cell(pnl_cell));
  write_cell(input_cell, target);
  core::program_logger().info("EXCEL_WRITE | {}={}", input_cell, base::format_double(yield_value));

  const double written = to_float(read_cell(input_cell));
  if (std::fabs(written - target) > FLOAT_EPS) {
    throw ExcelBridgeError(fmt::format("Input read-back mismatch cell={} wrote={} read={}",
                                       input_cell, base::format_double(target),
                                       base::format_double(written)));
  }

  // The wait is counted from after the read-back, on a monotonic clock that changes to the system
  // time do not affect.
  const double deadline = clock_.monotonic() + calc_wait_timeout_seconds_;
  std::optional<ComValue> last_raw;
  std::string last_detail;
  double pnl = 0.0;
  for (;;) {
    std::int64_t state = 0;
    try {
      state = cell_int(call_excel([&] { return application().calculation_state(); }));
    } catch (const StopRequested&) {
      throw;
    } catch (const ExcelBridgeError&) {
      throw;
    } catch (const std::exception& e) {
      throw ExcelBridgeError(std::string("Failed to read Excel CalculationState: ") + e.what(),
                             std::current_exception());
    }
    // The P&L cell is not read while Excel is calculating, since it may still show the result for
    // the previous yield.
    if (state != XL_DONE) {
      last_detail = "CalculationState=" + base::format_int(state);
    } else {
      last_raw = read_cell(pnl_cell);
      // An error value or a text is not final: it is noted for the timeout message and the cell is
      // polled again.
      if (auto err = excel_cv_error_name(*last_raw)) {
        last_detail = *err;
      } else {
        try {
          pnl = to_float(*last_raw);
          break;
        } catch (const ExcelBridgeError& e) {
          last_detail = e.what();
        }
      }
    }
    // Tested after the poll, so even a timeout of 0 gives the cell one full check.
    if (clock_.monotonic() >= deadline) {
      throw ExcelBridgeError(
          fmt::format("{} not numeric after {:.1f}s ({}, CalculationState={}, value={})", pnl_cell,
                      calc_wait_timeout_seconds_, last_detail, state,
                      last_raw ? cell_quoted_form(*last_raw) : std::string("None")));
    }
    clock_.sleep(CALC_POLL_INTERVAL_SECONDS);
  }

  // A P&L that stays put is suspect only if the input really moved: writing 3.1 over 3.1 rightly
  // leaves it alone. Changes up to FLOAT_EPS count as none, for input and output alike.
  if (old_input && std::fabs(*old_input - target) > FLOAT_EPS && old_output &&
      std::fabs(pnl - *old_output) <= FLOAT_EPS) {
    throw ExcelBridgeError("Output unchanged after input write; possible stale calculation");
  }
  core::program_logger().info("PNL | {}={}", pnl_cell, base::format_double(pnl));
  return pnl;
}

std::string ExcelBridge::read_cell_text(const std::string& addr) {
  ensure();
  const ComValue value = read_cell(addr);
  return value.is_empty() ? std::string() : base::strip(cell_text_form(value));
}

double ExcelBridge::read_cell_float(const std::string& addr) {
  ensure();
  return to_float(read_cell(addr));
}

// Neither reads the input back nor waits for the recalculation, unlike write_yield_read_pnl.
void ExcelBridge::write_yield(const std::string& input_cell, double yield_value) {
  ensure();
  write_cell(input_cell, yield_value);
  core::program_logger().info("EXCEL_WRITE | {}={}", input_cell, base::format_double(yield_value));
}

// Reads once, whatever the calculation state; a cell without a number throws from to_float at
// once.
double ExcelBridge::read_pnl(const std::string& pnl_cell) {
  ensure();
  const double pnl = to_float(read_cell(pnl_cell));
  core::program_logger().info("PNL | {}={}", pnl_cell, base::format_double(pnl));
  return pnl;
}

namespace {

[[noreturn]] void calculation_not_automatic(const std::string& mode) {
  throw ExcelBridgeError("Excel Calculation must be Automatic (preflight), got " + mode);
}

}  // namespace

void ExcelBridge::require_automatic_calculation() {
  ensure();
  application();
  // The mode may arrive as an integer or a double, so both kinds are compared; a text spelling the
  // same number is refused. A pending stop does not interrupt this check.
  const ComValue mode =
      call_excel([&] { return application().calculation(); }, /*check_stop=*/false);
  // Compared as read: only a number equal to the automatic mode passes.
  const bool automatic =
      (mode.kind() == ComValue::Kind::INTEGER && mode.as_int() == XL_CALCULATION_AUTOMATIC) ||
      (mode.kind() == ComValue::Kind::DOUBLE && mode.as_double() == XL_CALCULATION_AUTOMATIC);
  if (!automatic) calculation_not_automatic(cell_text_form(mode));
}

// Works on a given Application without a bridge, so it neither connects nor retries. Unlike the
// member check it converts the mode with cell_int first, and a failed read or conversion is
// wrapped with its cause.
void assert_calculation_automatic(platform::ExcelApplication& app) {
  std::int64_t mode = 0;
  try {
    mode = cell_int(app.calculation());
  } catch (const std::exception& e) {
    throw ExcelBridgeError(std::string("Failed to read Excel Calculation mode: ") + e.what(),
                           std::current_exception());
  }
  if (mode != XL_CALCULATION_AUTOMATIC) calculation_not_automatic(base::format_int(mode));
}

}  // namespace orvane::excel
