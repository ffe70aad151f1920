// What the whole Excel link shares: its three error kinds, its constants, and the two tests
// that sort a failed call into "Excel is busy" and "Excel or the workbook is gone".
//
// - ExcelBridgeError: a failure of the Excel link, in the link's own words.
// - ExcelDisconnected: Excel or the configured workbook cannot be reached any more; a kind of
//   ExcelBridgeError.
// - StopRequested: the watcher asked to stop while the link waited on Excel. Deliberately not a
//   kind of ExcelBridgeError, so that a handler of link failures never swallows a stop.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::excel {

class ExcelBridgeError : public base::Error {
 public:
  using base::Error::Error;
};

class ExcelDisconnected : public ExcelBridgeError {
 public:
  using ExcelBridgeError::ExcelBridgeError;
};

class StopRequested : public base::Error {
 public:
  StopRequested() : base::Error("Stop flag set") {}
};

// Application.CalculationState when calculation is done.
inline constexpr int XL_DONE = 0;
// Application.Calculation in automatic mode.
inline constexpr int XL_CALCULATION_AUTOMATIC = -4105;
// Longest wait for a numeric P&L after a yield write, unless a bridge is given another.
inline constexpr double CALC_WAIT_TIMEOUT_SECONDS = 30.0;
inline constexpr double CALC_POLL_INTERVAL_SECONDS = 0.05;
// Attempts of one gated call in all, and the pause after each busy answer.
inline constexpr int COM_BUSY_RETRY_COUNT = 50;
inline constexpr double COM_BUSY_RETRY_DELAY_SECONDS = 0.1;
// Tolerance of the input read-back and of the unchanged-output test.
inline constexpr double FLOAT_EPS = 1e-09;

// The one text for an unreachable workbook: "Workbook '<name>' is not open in Excel".
std::string not_open_message(std::string_view workbook_name);

// The error's HRESULT when it is a failed COM call, in the signed or the unsigned form as the
// call reported it; nullopt for every other error.
std::optional<std::int64_t> hresult_from_exc(const std::exception& exc);

// Busy: the code is RPC_E_SERVERCALL_RETRYLATER or RPC_E_CALL_REJECTED, in either form. The
// message plays no part.
bool is_excel_busy(const std::exception& exc);

// Gone, the first rule that answers deciding: an ExcelDisconnected; a code among
// RPC_S_SERVER_UNAVAILABLE, RPC_S_UNKNOWN_IF, RPC_E_DISCONNECTED, MK_E_SYNTAX, MK_E_UNAVAILABLE
// (either form); a lower-cased message that holds one of the disconnection phrases (English
// and Korean), the link's own not-open message included.
bool is_excel_gone(const std::exception& exc);

// A failed lookup of a named worksheet whose lower-cased message says the name is unknown.
bool is_sheet_missing(const std::exception& exc);

}  // namespace orvane::excel
