// The COM call gate: busy retries on the clock, stop checks, gone failures that disconnect the
// bridge, and every other failure passed through unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "excel/bridge_fixture.h"
#include "excel/errors.h"
#include "platform/com.h"

namespace orvane::excel {
namespace {

using platform::ComError;
using testing::error_of;

// Busy and gone are judged separately, so one failure can be both, as the rejected call with the
// "server is unavailable" text shows. The gone test also reads messages, ignoring case, and so
// recognises a failure wrapped in another error or one without a telling code.
TEST(ExcelFailureKinds, SortFailuresByCodeThenByMessage) {
  struct Case {
    std::exception_ptr error;
    bool busy;
    bool gone;
  };
  // The errors are held as exception_ptr because the table mixes several classes; storing them by
  // a common base would cut off the derived part.
  auto com = [](std::int32_t hr, std::string description = "") {
    return std::make_exception_ptr(ComError(hr, std::move(description)));
  };
  const Case cases[] = {
      {com(platform::HR_RPC_E_SERVERCALL_RETRYLATER), true, false},
      {com(platform::HR_RPC_E_CALL_REJECTED), true, false},
      {com(platform::HR_RPC_S_SERVER_UNAVAILABLE), false, true},
      {com(platform::HR_RPC_S_UNKNOWN_IF), false, true},
      {com(platform::HR_RPC_E_DISCONNECTED), false, true},
      {com(platform::HR_MK_E_SYNTAX), false, true},
      {com(platform::HR_MK_E_UNAVAILABLE), false, true},
      {com(platform::HR_E_FAIL), false, false},
      // Excel's own exception, whose description says the object went away.
      {com(platform::HR_DISP_E_EXCEPTION, "Operation unavailable"), false, true},
      {com(platform::HR_DISP_E_EXCEPTION, "알 수 없는 인터페이스입니다"), false, true},
      // A busy code decides busy whatever the text says.
      {com(platform::HR_RPC_E_CALL_REJECTED, "The RPC server is unavailable"), true, true},
      {std::make_exception_ptr(ExcelBridgeError("wrapped: The RPC SERVER is unavailable")), false,
       true},
      {std::make_exception_ptr(ExcelBridgeError("Workbook 'x' is not open in Excel")), false, true},
      {std::make_exception_ptr(ExcelDisconnected("Workbook path is empty")), false, true},
      {std::make_exception_ptr(ExcelBridgeError("Excel cell is #N/A")), false, false},
      {std::make_exception_ptr(std::runtime_error("")), false, false},
  };
  for (const auto& c : cases) {
    try {
      // Rethrowing and catching by reference hands the classifiers the object with its real type.
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(is_excel_busy(e), c.busy) << e.what();
      EXPECT_EQ(is_excel_gone(e), c.gone) << e.what();
    }
  }
}

class GateTest : public testing::BridgeTest {
 protected:
  // Connecting here gives each test a live binding, so that keeping or losing it can be observed.
  // `start` is already set at this point; connecting moves the fake clock by nothing, or the exact
  // times checked below would not hold.
  GateTest() : b(bridge()) { b->connect(); }

  // A piece of COM work that fails with the given errors in turn, then returns 42.
  std::function<int()> failing(std::vector<std::exception_ptr> errors) {
    // The list is captured by value because the returned function outlives the parameter. The
    // attempt counter lives in the fixture, so a test that uses a second piece of work sets it
    // back to 0 first.
    return [this, errors] {
      ++calls;
      // Attempt n throws entry n - 1. With two errors, attempts 1 and 2 fail and attempt 3 returns
      // 42.
      if (calls <= static_cast<int>(errors.size())) std::rethrow_exception(errors[calls - 1]);
      return 42;
    };
  }
  static std::exception_ptr busy() {
    return std::make_exception_ptr(ComError(platform::HR_RPC_E_CALL_REJECTED));
  }
  static std::exception_ptr gone() {
    return std::make_exception_ptr(ComError(platform::HR_RPC_S_SERVER_UNAVAILABLE));
  }
  double elapsed() { return clock.monotonic() - start; }

  std::unique_ptr<ExcelBridge> b;
  int calls = 0;
  double start = clock.monotonic();
};

TEST_F(GateTest, BusyForFiftyAttemptsFailsAfterFiftyPausesAndStaysConnected) {
  // More errors than the budget allows, so the end comes from the gate and not from the list
  // running out.
  std::vector<std::exception_ptr> errors(60, busy());
  auto e = error_of<ExcelBridgeError>([&] { b->call_excel(failing(errors)); });
  EXPECT_EQ(calls, 50);
  // The last failed attempt is followed by a pause as well: 50 pauses of 0.1 s, not 49.
  EXPECT_NEAR(elapsed(), 5.0, 1e-9);
  EXPECT_EQ(std::string(e->what()),
            "Excel busy after 50 retries: Call was rejected by callee. (HRESULT 0x80010001)");
  EXPECT_EQ(e->cause_message(), "Call was rejected by callee. (HRESULT 0x80010001)");
  // Running out of attempts is a plain ExcelBridgeError, so a caller does not mistake a busy Excel
  // for a lost one.
  EXPECT_FALSE(dynamic_cast<const ExcelDisconnected*>(&*e));
  EXPECT_TRUE(b->connected());
}

TEST_F(GateTest, BusyFewerTimesThanTheBudgetIsAbsorbed) {
  EXPECT_EQ(b->call_excel(failing({busy(), busy()})), 42);
  EXPECT_EQ(calls, 3);
  // Two busy answers cost two pauses of 0.1 s; the attempt that succeeds adds none.
  EXPECT_NEAR(elapsed(), 0.2, 1e-9);
  // The edge of the budget: 49 failures leave the fiftieth attempt, which still counts.
  std::vector<std::exception_ptr> errors(49, busy());
  calls = 0;
  EXPECT_EQ(b->call_excel(failing(errors)), 42);
  EXPECT_EQ(calls, 50);
}

TEST_F(GateTest, StopIsAskedBeforeEveryAttemptOnlyWhenWanted) {
  // Stop turns true during a busy spell: the attempt after the pause stops, Excel untouched.
  b->set_stop_check([&] { return calls >= 1; });
  // Attempt 1 is busy and sets the counter to 1, the gate pauses for 0.1 s, and the check before
  // attempt 2 then answers true.
  auto e = error_of<StopRequested>([&] { b->call_excel(failing({busy(), busy(), busy()})); });
  EXPECT_STREQ(e->what(), "Stop flag set");
  EXPECT_EQ(calls, 1);
  EXPECT_NEAR(elapsed(), 0.1, 1e-9);

  // Already true: Excel is not called; with the check switched off the callback is not asked.
  int asked = 0;
  b->set_stop_check([&] {
    ++asked;
    return true;
  });
  calls = 0;
  error_of<StopRequested>([&] { b->call_excel(failing({})); });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(b->call_excel(failing({}), /*check_stop=*/false), 42);
  // One question from the first call and none from the second, so switching the check off skips
  // the callback altogether and does not just ignore its answer.
  EXPECT_EQ(asked, 1);

  // No callback: no check, whatever is asked.
  b->set_stop_check(nullptr);
  EXPECT_EQ(b->call_excel(failing({})), 42);
  EXPECT_TRUE(b->connected());
}

TEST_F(GateTest, AFailingStopCheckPassesThrough) {
  // The callback's own exception is no COM failure, so the gate neither retries it nor turns it
  // into another error, and Excel is not called.
  b->set_stop_check([]() -> bool { throw std::runtime_error("flag unreadable"); });
  auto e = error_of<std::runtime_error>([&] { b->call_excel(failing({})); });
  EXPECT_STREQ(e->what(), "flag unreadable");
  EXPECT_EQ(calls, 0);
}

TEST_F(GateTest, GoneReleasesTheBridgeAndDisconnects) {
  struct Case {
    std::vector<std::exception_ptr> errors;
    int calls;
    double pauses;
  };
  // The third error has no COM code; its message alone marks it as gone. In the second, busy
  // answers are retried until the gone failure ends the call at once, after two pauses.
  const Case cases[] = {
      {{gone()}, 1, 0.0},
      {{busy(), busy(), gone()}, 3, 0.2},
      {{std::make_exception_ptr(base::Error("The object invoked has disconnected"))}, 1, 0.0},
  };
  for (const auto& c : cases) {
    // The previous case released the bridge, so it must be bound again. The counter and the start
    // time are reset after that.
    b->connect();
    ASSERT_GT(live_references(), 0);
    calls = 0;
    start = clock.monotonic();
    auto e = error_of<ExcelDisconnected>([&] { b->call_excel(failing(c.errors)); });
    EXPECT_STREQ(e->what(), "Workbook 'Q1.xlsx' is not open in Excel");
    EXPECT_NE(e->cause(), nullptr);
    EXPECT_EQ(calls, c.calls);
    EXPECT_NEAR(elapsed(), c.pauses, 1e-9);
    EXPECT_FALSE(b->connected());
    // The references are already dropped when the exception reaches the caller, who need not
    // release anything.
    EXPECT_EQ(live_references(), 0);
  }
}

TEST_F(GateTest, OtherFailuresAndTheLinksOwnDisconnectionPassUnchanged) {
  auto other = std::make_exception_ptr(ComError(platform::HR_E_FAIL, "bad range"));
  // The busy answer is retried, the second failure is passed on as the same ComError with its
  // code, not wrapped.
  auto e = error_of<ComError>([&] { b->call_excel(failing({busy(), other})); });
  EXPECT_EQ(e->hresult(), platform::HR_E_FAIL);
  EXPECT_EQ(calls, 2);

  calls = 0;
  auto own = std::make_exception_ptr(ExcelDisconnected("Workbook path is empty"));
  auto d = error_of<ExcelDisconnected>([&] { b->call_excel(failing({own})); });
  EXPECT_STREQ(d->what(), "Workbook path is empty");
  // No cause, so this is the original object and not a new one made by the gate. is_excel_gone
  // would answer true for it, yet the gate lets it through before acting on that.
  EXPECT_EQ(d->cause(), nullptr);
  EXPECT_TRUE(b->connected());  // the gate releases only for failures it classifies

  // The gate also has to carry results other than int, including an empty text and, in the next
  // line, no result at all.
  EXPECT_EQ(b->call_excel([] { return std::string(); }), "");
  b->call_excel([] {});
}

}  // namespace
}  // namespace orvane::excel
