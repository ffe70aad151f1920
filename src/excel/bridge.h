// One connection to one workbook and worksheet of the Excel that the trader keeps running:
// the yield goes in, the recalculated P&L comes out.
//
// Life cycle: new -> connect() -> connected -> release_workbook() -> released (still
// COM-initialised) -> connect() again ... -> close() -> closed. Every cell operation connects
// first when needed (lazy reconnection); connect() on a connected bridge does nothing.
//
// The gate (call_excel): every cell and calculation access, and the workbook bind inside
// connect(), run through it:
// - before each attempt, when asked to and a stop check is set, a true answer raises
//   StopRequested ("Stop flag set") without touching Excel;
// - a busy answer (RPC_E_SERVERCALL_RETRYLATER, RPC_E_CALL_REJECTED) pauses 0.1 s and tries
//   again, 50 attempts in all, then ExcelBridgeError "Excel busy after 50 retries: <last>";
// - a gone answer releases the bridge's COM references and raises ExcelDisconnected
//   "Workbook '<workbook_name>' is not open in Excel";
// - StopRequested, ExcelDisconnected and any other failure pass through unchanged.
// The gate logs nothing; pauses run on the injected clock.
//
// A bridge belongs to the thread that connected it (a single-threaded COM apartment): use it,
// close it included, on that thread only. The yield written into the input cell stays there
// whatever follows; no failure restores the old input.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "excel/errors.h"
#include "excel/workbook_binding.h"
#include "platform/clock.h"
#include "platform/com.h"

namespace orvane::excel {

// What a bridge works through; each left null takes the process's own.
struct BridgeServices {
  platform::ComRuntime* com = nullptr;  // default_com_runtime()
  platform::Clock* clock = nullptr;     // real_clock()
  std::optional<PathContext> paths;     // process_path_context() at each bind
};

class ExcelBridge {
 public:
  // Names are stored stripped; an empty sheet name means the workbook's active sheet. No COM
  // call, never fails.
  ExcelBridge(std::string_view workbook_name, std::string_view sheet_name,
              double calc_wait_timeout_seconds = CALC_WAIT_TIMEOUT_SECONDS,
              BridgeServices services = {});
  ExcelBridge(const ExcelBridge&) = delete;
  ExcelBridge& operator=(const ExcelBridge&) = delete;
  // Drops the COM references; does not undo the COM initialisation (close() does).
  ~ExcelBridge() = default;

  const std::string& workbook_name() const noexcept { return workbook_name_; }
  const std::string& sheet_name() const noexcept { return sheet_name_; }
  double calc_wait_timeout_seconds() const noexcept { return calc_wait_timeout_seconds_; }
  bool connected() const noexcept { return connected_; }

  // The stop check asked by gated calls (nullptr: never stop), replacing any earlier one.
  void set_stop_check(std::function<bool()> fn);

  // Runs `fn` (one piece of COM work on the bridge's objects) through the gate and returns its
  // result unchanged.
  template <class F>
  std::invoke_result_t<F&> call_excel(F&& fn, bool check_stop = true) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      gate([&] { fn(); }, check_stop);
    } else {
      std::optional<R> result;
      gate([&] { result.emplace(fn()); }, check_stop);
      return std::move(*result);
    }
  }

  // Binds the workbook (through the gate, no stop check), its Application and the worksheet,
  // then logs "EXCEL_CONNECTED | workbook=<name> sheet=<name>" ("?" for an unreadable name).
  // Failures, after releasing: the binding's ExcelDisconnected / ExcelBridgeError;
  // ExcelDisconnected "Workbook '<workbook_name>' is not open in Excel" for a gone failure;
  // ExcelBridgeError "Worksheet '<sheet>' not found", "Excel worksheet bind failed ('<sheet>'):
  // <error>", "No ActiveSheet available", "Failed to connect to running Excel.Application:
  // <error>"; ExcelBridgeError when COM automation is unavailable (nothing changed); a failing
  // CoInitialize passes through unchanged. Never raises StopRequested.
  void connect();
  // Marks the bridge disconnected and releases its Application, workbook and worksheet at
  // once. Any number of times, in any state.
  void release_workbook();
  // release_workbook(), then CoUninitialize once for this bridge's CoInitialize; a failure
  // there is logged as "Excel CoUninitialize failed: <error>", never raised.
  void close();

  // Writes the yield, checks it by reading it back, waits for the recalculation and returns
  // the P&L (a yield that is not a finite number is never written, here or by write_yield:
  // ExcelBridgeError "Refusing to write <yield> into <cell>: not a finite number"):
  // - ExcelBridgeError "Input read-back mismatch cell=<cell> wrote=<target> read=<read>" when
  //   the read-back differs by more than 1e-09 (or to_float's error when it is no number);
  // - polls CalculationState every 0.05 s until it is done and the P&L cell holds a number;
  //   ExcelBridgeError "Failed to read Excel CalculationState: <error>" when the state cannot
  //   be read as an integer; ExcelBridgeError "<pnl_cell> not numeric after <t>s (<detail>,
  //   CalculationState=<state>, value=<last value>)" once the time-out has passed;
  // - ExcelBridgeError "Output unchanged after input write; possible stale calculation" when
  //   the input moved by more than 1e-09 and the P&L stayed within 1e-09 of its old number.
  // Logs "EXCEL_WRITE | <cell>=<yield>" after the write and "PNL | <cell>=<pnl>" on success.
  double write_yield_read_pnl(const std::string& input_cell, const std::string& pnl_cell,
                              double yield_value);
  // The cell's text form, stripped; "" for an empty cell.
  std::string read_cell_text(const std::string& addr);
  double read_cell_float(const std::string& addr);
  // Writes the yield and logs EXCEL_WRITE; no read-back, no wait.
  void write_yield(const std::string& input_cell, double yield_value);
  // Reads the P&L cell as a number and logs PNL; no wait.
  double read_pnl(const std::string& pnl_cell);
  // ExcelBridgeError "Excel Calculation must be Automatic (preflight), got <mode>" unless
  // Application.Calculation (read through the gate, no stop check) is automatic.
  void require_automatic_calculation();

 private:
  void gate(const std::function<void()>& attempt, bool check_stop);
  std::shared_ptr<platform::ExcelWorkbook> bind_workbook();
  std::shared_ptr<platform::ExcelWorksheet> resolve_worksheet(platform::ExcelWorkbook& wb);
  // Connects unless connected with a worksheet and an Application.
  void ensure();
  // The held worksheet / Application after ensure(); std::logic_error when missing.
  platform::ExcelWorksheet& worksheet();
  platform::ExcelApplication& application();
  platform::ComValue read_cell(const std::string& addr);
  void write_cell(const std::string& addr, double value);

  const std::string workbook_name_;
  const std::string sheet_name_;
  const double calc_wait_timeout_seconds_;
  platform::ComRuntime& com_;
  platform::Clock& clock_;
  const std::optional<PathContext> paths_;

  bool com_initialized_ = false;
  std::shared_ptr<platform::ExcelApplication> app_;
  std::shared_ptr<platform::ExcelWorkbook> wb_;
  std::shared_ptr<platform::ExcelWorksheet> ws_;
  bool connected_ = false;
  std::function<bool()> should_stop_;
};

// The same calculation-mode test made directly on an Application (no gate): ExcelBridgeError
// "Failed to read Excel Calculation mode: <error>" when the mode cannot be read as an integer,
// and the bridge's mismatch message otherwise.
void assert_calculation_automatic(platform::ExcelApplication& app);

}  // namespace orvane::excel
