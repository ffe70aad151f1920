// Test fixture: the trader's workbook open in a simulated desktop in this process, on a fake
// clock, and bridges that reach it through the sim COM runtime.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "excel/bridge.h"
#include "simdesk/desk_fixture.h"

namespace orvane::excel::testing {

using base::Json;

inline constexpr const char* BOOK = "D:\\Books\\Q1.xlsx";

class BridgeTest : public ::testing::Test, public simdesk::testing::DeskFixture {
 protected:
  // Q1.xlsx: sheet Main (active) and Notes; P&L in F7 = -1000 * yield(C7) + 3000, C7 at 3.0.
  BridgeTest() {
    call("excel.open", Json{{"full_name", BOOK},
                            {"sheet", "Main"},
                            {"other_sheets", {"Notes"}},
                            {"yield_cell", "C7"},
                            {"pnl_cell", "F7"},
                            {"pnl_slope", -1000.0},
                            {"pnl_offset", 3000.0},
                            {"yield", 3.0}});
  }

  BridgeServices services() {
    return BridgeServices{&platform.com(), &clock, PathContext{"C:\\Users\\trader", "C:\\Work"}};
  }
  std::unique_ptr<ExcelBridge> bridge(const std::string& workbook = "Q1.xlsx",
                                      const std::string& sheet = "Main",
                                      double timeout = CALC_WAIT_TIMEOUT_SECONDS) {
    return std::make_unique<ExcelBridge>(workbook, sheet, timeout, services());
  }

  // COM faults of the workbook application: op such as "ws.range_value", an HRESULT name or
  // number, the number of calls (0: every call).
  void com_fault(const std::string& op, const std::string& hresult, int times = 1,
                 const std::string& description = "") {
    call("excel.fault.add",
         Json{{"op", op}, {"hresult", hresult}, {"times", times}, {"description", description}});
  }
  // The `nth` read of `op` (from now) that `match` selects answers `value` instead.
  void value_fault(const std::string& op, Json match, int nth, Json value) {
    call("excel.fault.add",
         Json{{"op", op}, {"match", std::move(match)}, {"nth", nth}, {"value", std::move(value)}});
  }
  Json excel_stats() { return call("stats")["excel"]; }
  std::int64_t live_references() { return excel_stats()["live_references"].get<std::int64_t>(); }
  Json cell(const std::string& address, const std::string& sheet = "Main") {
    return call("excel.cell", Json{{"workbook", BOOK}, {"sheet", sheet}, {"address", address}});
  }
};

// The error that `fn` throws, caught as E (kept whole, so its own kind can still be asked);
// fails the test when it throws none or another kind.
template <class E>
class Caught {
 public:
  explicit Caught(std::exception_ptr error) : error_(std::move(error)) {}
  const E& operator*() const { return get(); }
  const E* operator->() const { return &get(); }

 private:
  const E& get() const {
    try {
      std::rethrow_exception(error_);
    } catch (const E& e) {
      return e;  // the object lives as long as error_ refers to it
    }
  }
  std::exception_ptr error_;
};

template <class E, class F>
Caught<E> error_of(F&& fn) {
  try {
    fn();
  } catch (const E&) {
    return Caught<E>(std::current_exception());
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected error: " << e.what();
    throw;
  }
  ADD_FAILURE() << "no error";
  throw std::logic_error("no error");
}

}  // namespace orvane::excel::testing
