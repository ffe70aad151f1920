// The COM runtime and the workbook application's automation objects, as the Excel link and the
// watcher control use them.
//
// Contract:
// - Every failing call throws ComError, which carries the call's HRESULT and a text made of the
//   system's message for that HRESULT and any description the application returned.
// - Objects are reference-counted handles (std::shared_ptr). Each handle holds one COM
//   reference; dropping the last copy releases it at once. An object belongs to the thread
//   that obtained it and is used on that thread only.
// - initialize()/uninitialize() are per thread; uninitialize() balances exactly one
//   initialize() that returned S_OK or S_FALSE.
// - Apartment rules: every call but automation_available() and initialize() on a thread that
//   has no initialisation in force fails with CO_E_NOTINITIALIZED (uninitialize() included: one
//   without a matching initialize() is refused); an object used on another thread than the one
//   that obtained it fails with RPC_E_WRONG_THREAD. Releasing an object (dropping the handle)
//   is allowed on any thread.
//
// Implementations: sim (the simulated desktop) and win32 (the real COM runtime).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "base/error.h"

namespace orvane::platform {

// HRESULTs that callers and the simulation name, in their signed 32-bit form. (Prefixed so
// that they never collide with the platform's own macros.)
inline constexpr std::int32_t HR_S_OK = 0;
inline constexpr std::int32_t HR_S_FALSE = 1;
inline constexpr std::int32_t HR_E_FAIL = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t HR_E_POINTER = static_cast<std::int32_t>(0x80004003u);
inline constexpr std::int32_t HR_E_NOINTERFACE = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t HR_E_OUTOFMEMORY = static_cast<std::int32_t>(0x8007000Eu);
// Busy: the application refuses the call for now.
inline constexpr std::int32_t HR_RPC_E_SERVERCALL_RETRYLATER =
    static_cast<std::int32_t>(0x8001010Au);
inline constexpr std::int32_t HR_RPC_E_CALL_REJECTED = static_cast<std::int32_t>(0x80010001u);
// Gone: the application or the object is no longer reachable.
inline constexpr std::int32_t HR_RPC_S_SERVER_UNAVAILABLE = static_cast<std::int32_t>(0x800706BAu);
inline constexpr std::int32_t HR_RPC_S_UNKNOWN_IF = static_cast<std::int32_t>(0x800706B5u);
inline constexpr std::int32_t HR_RPC_E_DISCONNECTED = static_cast<std::int32_t>(0x80010108u);
inline constexpr std::int32_t HR_MK_E_SYNTAX = static_cast<std::int32_t>(0x800401E4u);
inline constexpr std::int32_t HR_MK_E_UNAVAILABLE = static_cast<std::int32_t>(0x800401E3u);
// Apartment rules: a COM call on a thread that has not initialised COM, and an object used on
// another thread than the one that obtained it.
inline constexpr std::int32_t HR_CO_E_NOTINITIALIZED = static_cast<std::int32_t>(0x800401F0u);
inline constexpr std::int32_t HR_RPC_E_WRONG_THREAD = static_cast<std::int32_t>(0x8001010Eu);
// Other results the simulation gives.
inline constexpr std::int32_t HR_RPC_E_CHANGED_MODE = static_cast<std::int32_t>(0x80010106u);
inline constexpr std::int32_t HR_CO_E_CLASSSTRING = static_cast<std::int32_t>(0x800401F3u);
inline constexpr std::int32_t HR_DISP_E_BADINDEX = static_cast<std::int32_t>(0x8002000Bu);
inline constexpr std::int32_t HR_DISP_E_EXCEPTION = static_cast<std::int32_t>(0x80020009u);
inline constexpr std::int32_t HR_DISP_E_TYPEMISMATCH = static_cast<std::int32_t>(0x80020005u);
// The workbook application's generic failure (a bad range address and the like).
inline constexpr std::int32_t HR_XL_E_EXCEPTION = static_cast<std::int32_t>(0x800A03ECu);

// The system's one-line message for an HRESULT ("" when it has none), as FormatMessage gives it.
std::string hresult_message(std::int32_t hresult);
// "0x8001010A": eight upper-case hexadecimal digits.
std::string hresult_hex(std::int32_t hresult);

// A failed COM call. what() is "<system message> <description> (HRESULT 0x........)", either
// part left out when missing ("Unknown error" when both are), so that a search of the
// lower-cased text finds both the system's wording and the code in hexadecimal.
class ComError : public base::Error {
 public:
  explicit ComError(std::int32_t hresult, std::string description = {});

  std::int32_t hresult() const noexcept { return hresult_; }
  std::uint32_t hresult_unsigned() const noexcept { return static_cast<std::uint32_t>(hresult_); }
  // What the application said about the failure ("" when nothing).
  const std::string& description() const noexcept { return description_; }

 private:
  std::int32_t hresult_;
  std::string description_;
};

// The workbook application's calculation constants.
inline constexpr int XL_CALCULATION_AUTOMATIC = -4105;
inline constexpr int XL_CALCULATION_MANUAL = -4135;
inline constexpr int XL_CALCULATION_SEMIAUTOMATIC = 2;
inline constexpr int XL_CALC_DONE = 0;
inline constexpr int XL_CALC_CALCULATING = 1;
inline constexpr int XL_CALC_PENDING = 2;

// Cell error values, as signed 32-bit error codes.
inline constexpr std::int32_t XL_ERR_NULL = -2146826288;
inline constexpr std::int32_t XL_ERR_DIV0 = -2146826281;
inline constexpr std::int32_t XL_ERR_VALUE = -2146826273;
inline constexpr std::int32_t XL_ERR_REF = -2146826265;
inline constexpr std::int32_t XL_ERR_NAME = -2146826259;
inline constexpr std::int32_t XL_ERR_NUM = -2146826252;
inline constexpr std::int32_t XL_ERR_NA = -2146826246;

// A loosely typed automation value: what a property read delivers (a cell's Range.Value, the
// application's Calculation). Excel's error values arrive as ERROR_CODE with their signed
// 32-bit code; "other" covers dates, currency amounts and the like, carried in text form.
class ComValue {
 public:
  enum class Kind { EMPTY, BOOLEAN, INTEGER, DOUBLE, TEXT, ERROR_CODE, OTHER };

  ComValue() = default;  // empty
  static ComValue boolean(bool b);
  static ComValue integer(std::int64_t i);
  static ComValue real(double d);
  static ComValue text(std::string s);
  static ComValue error(std::int32_t scode);
  static ComValue other(std::string text_form);

  Kind kind() const noexcept;
  bool is_empty() const noexcept { return kind() == Kind::EMPTY; }
  // Each accessor requires the matching kind (as_text: TEXT or OTHER).
  bool as_bool() const;
  std::int64_t as_int() const;
  double as_double() const;
  const std::string& as_text() const;
  std::int32_t as_error_code() const;

  bool operator==(const ComValue& other) const = default;

 private:
  struct ErrorCode {
    std::int32_t scode;
    bool operator==(const ErrorCode&) const = default;
  };
  struct Other {
    std::string text;
    bool operator==(const Other&) const = default;
  };
  using Variant =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, ErrorCode, Other>;
  explicit ComValue(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

class ExcelApplication;
class ExcelWorkbook;
class ExcelWorksheet;

// Worksheet: Name and Range(address).Value.
class ExcelWorksheet {
 public:
  virtual ~ExcelWorksheet() = default;
  virtual std::string name() = 0;
  virtual ComValue range_value(const std::string& address) = 0;
  virtual void set_range_value(const std::string& address, const ComValue& value) = 0;
};

// Workbook: Name, FullName (a Windows path for a saved workbook), Application, the Worksheets
// collection (by name, by 1-based position, Count) and ActiveSheet.
class ExcelWorkbook {
 public:
  virtual ~ExcelWorkbook() = default;
  virtual std::string name() = 0;
  virtual std::string full_name() = 0;
  virtual std::shared_ptr<ExcelApplication> application() = 0;
  virtual std::shared_ptr<ExcelWorksheet> worksheets(const std::string& sheet_name) = 0;
  virtual long worksheets_count() = 0;
  virtual std::shared_ptr<ExcelWorksheet> worksheets_item(long position) = 0;
  // nullptr when the workbook has no active sheet.
  virtual std::shared_ptr<ExcelWorksheet> active_sheet() = 0;
};

// Application: Calculation (-4105 automatic, -4135 manual, 2 semi-automatic), CalculationState
// (0 done, 1 calculating, 2 pending) and the Workbooks collection (1-based position, Count).
class ExcelApplication {
 public:
  virtual ~ExcelApplication() = default;
  virtual ComValue calculation() = 0;
  virtual ComValue calculation_state() = 0;
  virtual long workbooks_count() = 0;
  virtual std::shared_ptr<ExcelWorkbook> workbooks_item(long position) = 0;
};

// The Running Object Table's pieces: each call can fail with ComError.
class BindContext {
 public:
  virtual ~BindContext() = default;
};

class Moniker {
 public:
  virtual ~Moniker() = default;
  // GetDisplayName with the bind context and no moniker to the left.
  virtual std::string display_name(BindContext& context) = 0;
};

class MonikerEnumerator {
 public:
  virtual ~MonikerEnumerator() = default;
  // Next with a count of 1: the next moniker, or nullptr when the table has no more.
  virtual std::shared_ptr<Moniker> next() = 0;
};

class RunningObjectTable {
 public:
  virtual ~RunningObjectTable() = default;
  // EnumRunning: an enumerator over the monikers registered when it is made.
  virtual std::shared_ptr<MonikerEnumerator> enum_running() = 0;
  // GetObject for one of the table's own monikers: the object registered under it, as a
  // workbook. MK_E_UNAVAILABLE once it is no longer registered. Only running objects are
  // returned: nothing is loaded or started.
  virtual std::shared_ptr<ExcelWorkbook> get_object(Moniker& moniker) = 0;
};

// The COM runtime of the calling process.
class ComRuntime {
 public:
  virtual ~ComRuntime() = default;

  // Whether COM automation can be used at all in this process.
  virtual bool automation_available() = 0;
  // CoInitialize (single-threaded apartment) on the calling thread: HR_S_OK, or HR_S_FALSE when
  // the thread already was; any other result is thrown as ComError.
  virtual std::int32_t initialize() = 0;
  // CoUninitialize on the calling thread. Throws ComError when the runtime reports a failure.
  virtual void uninitialize() = 0;

  // CreateFileMoniker and the Running Object Table's GetObject: the running object registered
  // under a file path (an open workbook under its full path), compared as the table compares
  // file names. MK_E_UNAVAILABLE when nothing runs under that name. The text is only ever a
  // file name here, never parsed as a moniker display name, so it cannot name a class or a
  // script, and nothing is loaded or started.
  virtual std::shared_ptr<ExcelWorkbook> bind_running_file(const std::string& path) = 0;
  // GetRunningObjectTable.
  virtual std::shared_ptr<RunningObjectTable> running_object_table() = 0;
  // CreateBindCtx(0).
  virtual std::shared_ptr<BindContext> create_bind_context() = 0;
  // CLSIDFromProgID and GetActiveObject: the running application registered for a class
  // ("Excel.Application").
  virtual std::shared_ptr<ExcelApplication> active_object(const std::string& prog_id) = 0;
};

// The platform's COM runtime. On this machine: the simulated desktop named by
// ORVANE_SIMDESK_SOCKET; without it, automation_available() is false and every call fails with
// RPC_S_SERVER_UNAVAILABLE.
ComRuntime& default_com_runtime();

}  // namespace orvane::platform
