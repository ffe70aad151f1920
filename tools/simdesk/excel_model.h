// The simulated workbook application: applications, workbooks, sheets and cells, one linear
// P&L formula per workbook, calculation mode and state with a recalculation delay, the Running
// Object Table, COM reference counting and fault injection.
//
// Two sides:
// - The COM side (com_*, rot_*, app_*, wb_*, ws_*) answers the calls the sim COM runtime makes.
//   Objects are handles; each handle is one COM reference until release(). Every call first
//   meets the injected faults, then the object's liveness (a closed workbook answers
//   RPC_E_DISCONNECTED, a quit application RPC_S_SERVER_UNAVAILABLE), and throws
//   platform::ComError.
// - The scripting side (open_workbook, set_cell, inject_fault, ...) is what tests and the
//   command line use; it never meets faults and throws base::ValueError for bad requests.
//
// COM apartments: a COM-side request names its calling thread (the request argument "thread",
// a number unique to one thread of one client process). For such a request the apartment rules
// hold: CoInitialize counts per thread (S_OK first, S_FALSE after); any other call from a
// thread without an initialisation in force answers CO_E_NOTINITIALIZED, CoUninitialize
// included; an object used from another thread than the one that obtained it answers
// RPC_E_WRONG_THREAD. A request without a thread (a script) is not held to them, and release
// is allowed from any thread.
//
// Recalculation: writing a workbook's yield cell while its application calculates
// automatically makes CalculationState report 1 (calculating) for the application's recalc
// delay on the injected clock; then the P&L cell holds slope * yield + offset. In manual mode
// the write only marks the workbook dirty (CalculationState 2) until automatic mode returns; a
// frozen workbook never recalculates (stale output).
//
// Thread-safe: one lock around the whole model.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "simdesk/faults.h"

namespace orvane::simdesk {

using ExcelHandle = std::int64_t;  // 0: no object

// The display name under which an application registers itself in the Running Object Table.
inline constexpr const char* EXCEL_APP_DISPLAY_NAME = "!{00024500-0000-0000-C000-000000000046}";
inline constexpr const char* EXCEL_PROG_ID = "Excel.Application";

struct ExcelWorkbookSpec {
  std::string full_name;                  // a Windows path: C:\Books\Q1.xlsx
  std::string sheet = "Sheet1";           // the sheet holding the yield and P&L cells; active
  std::vector<std::string> other_sheets;  // further sheets, after `sheet` in collection order
  std::string yield_cell;                 // "" for a workbook without the P&L formula
  std::string pnl_cell;
  double pnl_slope = 0.0;  // P&L = pnl_slope * yield + pnl_offset
  double pnl_offset = 0.0;
  std::optional<double> yield;  // initial yield; its P&L is there at once
  int instance = 1;             // the application instance that opens it
};

// One injected COM failure. `op` is an operation name (see EXCEL_COM_OPS), a family ("ws.*")
// or "*" for every call into the application (com.bind, com.active_object, rot.get_object,
// app.*, wb.*, ws.*).
// Its matching calls are those of `op` whose request arguments carry each member of `match`
// (for example {"address": "F7"} for one cell's Range.Value) and, when `workbook` is given,
// that are made on an object of that workbook (its full name or name, letter case ignored:
// wb.* and ws.* calls). The `nth` matching call from its injection is the first one failed;
// then it fails `calls` matching calls (0: every call), for `seconds` from its injection when
// given; it ends when either runs out or it is cleared. The selection is the desktop's
// (faults.h).
//
// With a `value`, the fault does not fail the call: the call answers that value instead of
// the model's (a Range.Value read-back that differs from what was written or is no number, a
// Calculation or CalculationState of another kind). Only the reads that answer a value take
// one: ws.range_value, app.calculation and app.calculation_state. The object must still be
// alive; the hresult is then unused.
struct ComFault {
  std::string op;
  std::int32_t hresult = platform::HR_RPC_E_SERVERCALL_RETRYLATER;
  std::string description;
  int calls = 1;
  std::optional<double> seconds;
  int nth = 1;
  base::Json match = base::Json::object();
  std::string workbook = {};
  std::optional<platform::ComValue> value = {};
};

// Every operation name a fault can name.
extern const std::vector<std::string> EXCEL_COM_OPS;

// An HRESULT by its name in fault requests ("busy", "rejected", "server-unavailable",
// "unknown-interface", "disconnected", "syntax", "unavailable", "bad-index", "excel", "fail",
// "changed-mode") or as a number (decimal or 0x hexadecimal, signed or unsigned 32-bit form).
std::optional<std::int32_t> hresult_from_text(const std::string& text);

struct ComStats {
  std::int64_t live_references = 0;  // handed out and not yet released
  std::int64_t acquired = 0;
  std::int64_t released = 0;
  std::int64_t bad_releases = 0;  // release of an unknown or already released handle
  std::map<std::string, std::int64_t> live_by_kind;  // "application", "workbook", ...
  std::int64_t initialize_calls = 0;
  std::int64_t uninitialize_calls = 0;
};

struct ExcelWorkbookInfo {
  std::string name;
  std::string full_name;
  int instance;
  std::vector<std::string> sheets;
};

class ExcelModel {
 public:
  explicit ExcelModel(platform::Clock& clock);
  ExcelModel(const ExcelModel&) = delete;
  ExcelModel& operator=(const ExcelModel&) = delete;

  // ---- Scripting side ----
  // Opens a workbook (starting its application instance when needed) and registers it in the
  // Running Object Table. Refuses a full name that is already open, an empty full name or
  // sheet, and bad cell addresses.
  void open_workbook(const ExcelWorkbookSpec& spec);
  // By full name or name (letter case ignored). Its objects answer RPC_E_DISCONNECTED.
  void close_workbook(const std::string& workbook);
  // Ends an application instance and its workbooks; its objects answer
  // RPC_S_SERVER_UNAVAILABLE.
  void quit_application(int instance = 1);
  void set_calculation(int mode, int instance = 1);
  void set_recalc_delay(double seconds, int instance = 1);
  void set_frozen(const std::string& workbook, bool frozen);
  // The P&L cell shows the error value `scode` (for `seconds` when given).
  void show_error(const std::string& workbook, std::int32_t scode,
                  std::optional<double> seconds = std::nullopt);
  void clear_error(const std::string& workbook);
  // "" leaves the workbook without an active sheet.
  void set_active_sheet(const std::string& workbook, const std::string& sheet);
  // Cells as the COM side sees them; writing the yield cell recalculates as a COM write does.
  void set_cell(const std::string& workbook, const std::string& sheet, const std::string& address,
                const platform::ComValue& value);
  platform::ComValue cell(const std::string& workbook, const std::string& sheet,
                          const std::string& address);
  std::vector<ExcelWorkbookInfo> workbooks();

  void inject_fault(const ComFault& fault);
  void clear_faults();
  ComStats stats();
  // Where the COM side finds the arguments of the request it answers (faults select by them);
  // without it, calls carry none.
  void set_request_args(std::function<const base::Json&()> source);
  // Saves the whole model; calling the result puts it back.
  std::function<void()> snapshot();

  // ---- COM side ----
  // False while a fault names "com.available" (the process has no COM automation support).
  bool com_available();
  // S_OK, or S_FALSE when the calling thread already had COM initialised.
  std::int32_t com_initialize();
  void com_uninitialize();
  // The workbook registered in the Running Object Table under a file path (compared as
  // Windows compares file names); MK_E_UNAVAILABLE when none is.
  ExcelHandle com_bind(const std::string& path);
  ExcelHandle com_active_object(const std::string& prog_id);
  ExcelHandle rot_get();
  ExcelHandle rot_enum(ExcelHandle rot);
  ExcelHandle rot_bind_context();
  ExcelHandle rot_next(ExcelHandle enumerator);  // 0 at the end
  std::string rot_display_name(ExcelHandle moniker, ExcelHandle bind_context);
  // The object registered under one of the table's monikers: a workbook; an application's
  // entry answers E_NOINTERFACE, an entry no longer registered MK_E_UNAVAILABLE.
  ExcelHandle rot_get_object(ExcelHandle rot, ExcelHandle moniker);
  void release(ExcelHandle handle);

  platform::ComValue app_calculation(ExcelHandle app);
  platform::ComValue app_calculation_state(ExcelHandle app);
  long app_workbooks_count(ExcelHandle app);
  ExcelHandle app_workbooks_item(ExcelHandle app, long position);

  std::string wb_name(ExcelHandle wb);
  std::string wb_full_name(ExcelHandle wb);
  ExcelHandle wb_application(ExcelHandle wb);
  ExcelHandle wb_worksheets(ExcelHandle wb, const std::string& sheet);
  long wb_worksheets_count(ExcelHandle wb);
  ExcelHandle wb_worksheets_item(ExcelHandle wb, long position);
  ExcelHandle wb_active_sheet(ExcelHandle wb);  // 0 when none

  std::string ws_name(ExcelHandle ws);
  platform::ComValue ws_range_value(ExcelHandle ws, const std::string& address);
  void ws_set_range_value(ExcelHandle ws, const std::string& address,
                          const platform::ComValue& value);

 private:
  enum class Kind { APPLICATION, WORKBOOK, WORKSHEET, ROT, ENUMERATOR, MONIKER, BIND_CONTEXT };
  struct Sheet {
    std::string name;
    std::map<std::string, platform::ComValue> cells;  // by normalised address
  };
  struct Book {
    int app = 0;
    std::string full_name;
    std::string name;
    std::vector<Sheet> sheets;
    int active = 0;  // index into sheets, -1: none
    std::string calc_sheet;
    std::string yield_cell;
    std::string pnl_cell;
    double slope = 0.0;
    double offset = 0.0;
    bool frozen = false;
    bool dirty = false;  // written in manual mode, not recalculated
    std::optional<platform::ComValue> pending_pnl;
    double pending_at = 0.0;
    std::optional<std::int32_t> shown_error;
    std::optional<double> error_until;
  };
  struct App {
    int instance = 1;
    bool running = true;
    int calculation = platform::XL_CALCULATION_AUTOMATIC;
    double recalc_delay = 0.0;
    std::vector<int> books;  // collection order
  };
  struct RotEntry {
    std::string display_name;
    bool is_app;
    int id;
  };
  struct HandleEntry {
    Kind kind;
    int app = 0;
    int book = 0;
    std::string sheet;
    std::vector<std::string> names;  // enumerator: the table when it was made
    std::size_t position = 0;        // enumerator: next entry
    std::int64_t thread = 0;         // the thread that obtained it (0: a script)
  };
  struct ActiveFault {
    ComFault fault;
    CallSelector selector;
  };

  double now() { return clock_.monotonic(); }
  // Throws the injected failure that hits this call of `op`, made on an object of workbook
  // `book` (0: none); answers the value of a value fault that hits it.
  std::optional<platform::ComValue> check_fault(const std::string& op, int book = 0);
  // The thread the request names, 0 for none.
  std::int64_t calling_thread();
  // Throws CO_E_NOTINITIALIZED when the calling thread has no COM initialisation in force.
  void require_apartment();
  // The handle's entry, used from the calling thread under the apartment rules.
  HandleEntry& entry(ExcelHandle handle, Kind kind);
  // The handle's entry, after the injected faults for `op` had their say; a value that a
  // fault puts in place of the answer goes to *answer (only calls that answer a value pass
  // one).
  const HandleEntry& call_on(ExcelHandle handle, Kind kind, const char* op,
                             std::optional<platform::ComValue>* answer = nullptr);
  ExcelHandle new_handle(HandleEntry entry);
  App& live_app(const HandleEntry& e);
  Book& live_book(const HandleEntry& e);
  Sheet& live_sheet(const HandleEntry& e);
  int running_app_id(int instance);  // 0 when none
  App& app_of_instance(int instance);
  int book_id(const std::string& workbook);
  Book& book_named(const std::string& workbook);
  Sheet* find_sheet(Book& book, const std::string& name);
  void settle(Book& book);
  void recalculate(Book& book, const App& app);
  void write_cell(Book& book, Sheet& sheet, const std::string& address,
                  const platform::ComValue& value);
  platform::ComValue read_cell(Book& book, Sheet& sheet, const std::string& address);

  // Everything that a snapshot saves.
  struct Data {
    std::map<int, App> apps;
    std::map<int, Book> books;
    std::vector<RotEntry> rot;
    std::map<ExcelHandle, HandleEntry> handles;
    std::map<std::int64_t, int> apartments;  // initialisations in force, by thread
    std::vector<ActiveFault> faults;
    ComStats stats;
    int next_id = 1;
    ExcelHandle next_handle = 1;
  };

  platform::Clock& clock_;
  std::function<const base::Json&()> request_args_;
  std::mutex mu_;
  Data d_;
};

// A cell address in normal form ("$c$7" -> "C7"), or nullopt when it is no single A1 address.
std::optional<std::string> normalize_cell_address(const std::string& address);

}  // namespace orvane::simdesk
