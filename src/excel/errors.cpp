/*
 * Sorts a caught exception by two kinds of evidence: the HRESULT of a COM error and phrases in the
 * message. The busy test trusts the code alone, the missing-sheet test the message alone, and the
 * gone test takes either, or the exception's type.
 */
#include "excel/errors.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "platform/com.h"

namespace orvane::excel {
namespace {

constexpr std::int64_t UNSIGNED_OFFSET = 0x100000000LL;

// Each set as signed codes; a code given in the unsigned form is brought back before the test.
constexpr std::array<std::int32_t, 2> BUSY_HRESULTS = {
    platform::HR_RPC_E_SERVERCALL_RETRYLATER,
    platform::HR_RPC_E_CALL_REJECTED,
};
constexpr std::array<std::int32_t, 5> GONE_HRESULTS = {
    platform::HR_RPC_S_SERVER_UNAVAILABLE, platform::HR_RPC_S_UNKNOWN_IF,
    platform::HR_RPC_E_DISCONNECTED,       platform::HR_MK_E_SYNTAX,
    platform::HR_MK_E_UNAVAILABLE,
};
// Needles must be written in lower case, since message_holds lowers only the message.
constexpr std::array<std::string_view, 6> GONE_MESSAGE_NEEDLES = {
    "rpc server is unavailable", "the object invoked has disconnected",
    "is not open in excel",      "operation unavailable",
    "unknown interface",         "알 수 없는 인터페이스",
};
constexpr std::array<std::string_view, 3> SHEET_MISSING_NEEDLES = {
    "invalid index", "subscript out of range", "800a03ec"};

template <std::size_t N>
bool code_in(const std::exception& exc, const std::array<std::int32_t, N>& set) {
  const auto code = hresult_from_exc(exc);
  if (!code) return false;
  auto member = [&](std::int64_t c) { return std::find(set.begin(), set.end(), c) != set.end(); };
  // The subtraction turns an unsigned reading into the signed one: 2147549185 - 4294967296 =
  // -2147418111, RPC_E_CALL_REJECTED. A code already signed drops below the 32-bit range and
  // matches nothing by accident.
  return member(*code) || member(*code - UNSIGNED_OFFSET);
}

template <std::size_t N>
bool message_holds(const std::exception& exc, const std::array<std::string_view, N>& needles) {
  const std::string text = base::to_lower(exc.what());
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view needle) {
    return text.find(needle) != std::string::npos;
  });
}

}  // namespace

// Lower-cased, this wording contains a phrase of GONE_MESSAGE_NEEDLES; change both together, or
// is_excel_gone stops recognising the text.
std::string not_open_message(std::string_view workbook_name) {
  return "Workbook '" + std::string(workbook_name) + "' is not open in Excel";
}

std::optional<std::int64_t> hresult_from_exc(const std::exception& exc) {
  // Looks at the given exception only; a ComError held as its cause is not searched.
  if (const auto* com = dynamic_cast<const platform::ComError*>(&exc)) return com->hresult();
  return std::nullopt;
}

bool is_excel_busy(const std::exception& exc) {
  return code_in(exc, BUSY_HRESULTS);
}

bool is_excel_gone(const std::exception& exc) {
  if (dynamic_cast<const ExcelDisconnected*>(&exc)) return true;
  if (code_in(exc, GONE_HRESULTS)) return true;
  // Catches errors that carry no listed code but say in words that the connection is lost.
  return message_holds(exc, GONE_MESSAGE_NEEDLES);
}

bool is_sheet_missing(const std::exception& exc) {
  return message_holds(exc, SHEET_MISSING_NEEDLES);
}

}  // namespace orvane::excel
