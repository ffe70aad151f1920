// The bridge against the simulated desktop: connecting, the yield write with its read-back and
// recalculation wait, the P&L read, reconnection, and the COM references it leaves behind.
#include "excel/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/format.h"
#include "core/logger.h"
#include "excel/bridge_fixture.h"
#include "support/temp_dir.h"

namespace orvane::excel {
namespace {

using testing::BOOK;
using testing::error_of;
using ::testing::HasSubstr;
using testing::Json;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The logger set up as the watcher sets it up: a log file and standard error.
class ExcelBridgeTest : public testing::BridgeTest {
 protected:
  // The workbook is already open here, because the base class constructor runs first. log_dir_ is
  // declared further down, yet it exists too, since members are built before this body starts. The
  // reset comes before the setup so that outputs left by an earlier test are not carried along.
  ExcelBridgeTest() {
    core::reset_logging_for_tests();
    core::setup_logger(log_dir_.path() / "watcher.log");
  }
  // The body runs before log_dir_ is destroyed, so the logger has dropped its outputs, watcher.log
  // included, by the time the directory goes away.
  ~ExcelBridgeTest() override { core::reset_logging_for_tests(); }

  // What `fn` logs.
  template <class F>
  std::string logged(F&& fn) {
    // GoogleTest allows one capture of standard error at a time and aborts on a second, so calls
    // of logged() must not be nested, and each way out of here has to end the capture.
    CaptureStderr();
    try {
      fn();
    } catch (...) {
      // Ends the capture and drops the text; the caller gets the exception instead. A test that
      // wants both the log and the error therefore calls error_of inside `fn`, so that nothing is
      // thrown through here.
      GetCapturedStderr();
      throw;
    }
    return GetCapturedStderr();
  }
  orvane::testing::TempDir log_dir_;
  // Closes the bridge and checks that it leaves no COM reference and balanced initialisation.
  void close_and_check(ExcelBridge& b) {
    // Closing comes first because both numbers below are what must hold afterwards. The bridge
    // object itself may still be alive in the test.
    b.close();
    EXPECT_EQ(live_references(), 0);
    const Json s = excel_stats();
    EXPECT_EQ(s["uninitialize_calls"].get<int>(), uninitialize_expected);
  }
  void set_recalc_delay(double seconds) {
    call("excel.set_recalc_delay", Json{{"seconds", seconds}});
  }
  // Total of CoUninitialize calls the simulated desktop should have counted by the next
  // close_and_check. The counter runs on through the whole test, so a test that closes one bridge
  // per case raises this after each case, and one that initialises COM itself raises it for its
  // own call.
  int uninitialize_expected = 1;
};

TEST_F(ExcelBridgeTest, WritesTheYieldWaitsForTheRecalculationAndReadsThePnl) {
  set_recalc_delay(1.5);
  auto b = bridge();
  std::string log = logged([&] { b->connect(); });
  EXPECT_THAT(log, HasSubstr("INFO EXCEL_CONNECTED | workbook=Q1.xlsx sheet=Main"));

  const double start = clock.monotonic();
  double pnl = 0.0;
  log = logged([&] { pnl = b->write_yield_read_pnl("C7", "F7", 3.25); });
  EXPECT_EQ(pnl, -250.0);
  // The clock is the fake one, so these bounds are exact rather than timing guesses: the wait may
  // not end before the 1.5 s delay is over, and may overshoot it by less than two polling
  // intervals.
  EXPECT_GE(clock.monotonic() - start, 1.5);
  EXPECT_LT(clock.monotonic() - start, 1.5 + 2 * CALC_POLL_INTERVAL_SECONDS);
  EXPECT_THAT(log, HasSubstr("INFO EXCEL_WRITE | C7=3.25"));
  EXPECT_THAT(log, HasSubstr("INFO PNL | F7=-250.0"));
  EXPECT_EQ(cell("C7"), (Json{{"double", 3.25}}));

  // Without a delay: no pause at all.
  set_recalc_delay(0.0);
  // For 3.5 the formula gives -500. Exact equality of the clock readings below shows that the
  // result was accepted on the first look, since even one polling pause would move the fake clock.
  const double again = clock.monotonic();
  EXPECT_EQ(b->write_yield_read_pnl("C7", "F7", 3.5), -500.0);
  EXPECT_EQ(clock.monotonic(), again);
  close_and_check(*b);
}

TEST_F(ExcelBridgeTest, ConnectsOnceAndAgainOnlyAfterARelease) {
  // The path differs from BOOK in letter case and slashes and still has to find the open workbook;
  // the sheet name loses its surrounding spaces.
  auto b = bridge("d:/books/q1.xlsx", "  Notes ");
  EXPECT_EQ(b->sheet_name(), "Notes");
  const std::string log = logged([&] {
    b->connect();
    b->connect();
    // Nothing was put into A1, and an empty cell reads as an empty text, not as an error. The read
    // uses the existing binding, so it must not add a second connected line.
    EXPECT_EQ(b->read_cell_text("A1"), "");
  });
  // Equal first and last positions mean there is no second occurrence. They would also be equal if
  // the text were absent, which is why the check for sheet=Notes has to follow.
  EXPECT_EQ(log.find("EXCEL_CONNECTED"), log.rfind("EXCEL_CONNECTED"));
  EXPECT_THAT(log, HasSubstr("sheet=Notes"));

  // Releasing drops the workbook references but keeps the bridge's own COM initialisation until
  // close. A second release finds nothing to drop and must be harmless.
  b->release_workbook();
  b->release_workbook();
  EXPECT_EQ(live_references(), 0);
  // The next cell operation binds again; only the binding initialises COM (as it always
  // does), the bridge itself not a second time.
  const int inits = excel_stats()["initialize_calls"].get<int>();
  EXPECT_THAT(logged([&] { b->read_cell_text("A1"); }), HasSubstr("EXCEL_CONNECTED"));
  EXPECT_EQ(excel_stats()["initialize_calls"].get<int>(), inits + 1);
  // One CoUninitialize is expected although the bridge was bound twice, because release_workbook
  // does not undo the initialisation.
  close_and_check(*b);
}

// The console connects a bridge in its preflight without setting the logger up: the bridge
// takes the program logger as it is, so the console's INFO lines stay dropped and its warnings
// stay bare text on standard error.
TEST_F(ExcelBridgeTest, ABridgeInAProcessWithoutLogSetUpLeavesTheLoggerAsItIs) {
  // Undoes the setup made by the fixture's constructor, so that the logger has no outputs when the
  // bridge is built.
  core::reset_logging_for_tests();
  auto b = bridge();
  const std::string log = logged([&] {
    b->connect();
    b->write_yield_read_pnl("C7", "F7", 3.25);
    core::program_logger().info("auto-applied signed profile version=2");
    core::program_logger().warning("policy poll revoke: Profile signature invalid");
  });
  // The comparison is for the whole text, so it also proves that the bridge's own INFO lines for
  // connecting, writing and the P&L were dropped, and that the warning carries no level or time in
  // front.
  EXPECT_EQ(log, "policy poll revoke: Profile signature invalid\n");
  // If the bridge had set up logging on its own, an output would be registered here.
  EXPECT_EQ(core::program_logger().output_count(), 0u);
  close_and_check(*b);
}

// One cell for each kind of value. Texts are trimmed, a boolean becomes "True", a double keeps its
// ".0", and an untouched cell gives an empty text.
TEST_F(ExcelBridgeTest, ReadsCellTextsByKind) {
  call("excel.set_cell",
       Json{{"workbook", BOOK}, {"sheet", "Main"}, {"address", "A1"}, {"value", " abc "}});
  call("excel.set_cell",
       Json{{"workbook", BOOK}, {"sheet", "Main"}, {"address", "A2"}, {"value", true}});
  call("excel.set_cell", Json{{"workbook", BOOK},
                              {"sheet", "Main"},
                              {"address", "A3"},
                              {"value", Json{{"double", 5.0}}}});
  call("excel.show_error", Json{{"workbook", BOOK}, {"code", "#N/A"}});
  auto b = bridge("Q1.xlsx", "");  // the active sheet
  EXPECT_EQ(b->read_cell_text("A1"), "abc");
  EXPECT_EQ(b->read_cell_text("A2"), "True");
  EXPECT_EQ(b->read_cell_text("A3"), "5.0");
  EXPECT_EQ(b->read_cell_text("A4"), "");
  // As text an error value shows its number. The same cell read as a float below fails instead and
  // gives the error's name, so a caller never takes the code for a P&L.
  EXPECT_EQ(b->read_cell_text("F7"), "-2146826246");
  EXPECT_EQ(b->read_cell_float("A3"), 5.0);
  EXPECT_EQ(error_of<ExcelBridgeError>([&] { b->read_cell_float("F7"); })->what(),
            std::string("Excel cell is #N/A"));
  close_and_check(*b);
}

// The budget is 50 attempts with a pause of 0.1 s after each busy one. Twenty busy answers fit
// into it; a fault that never ends uses it up.
TEST_F(ExcelBridgeTest, ExcelBusyWithinTheBudgetIsRetriedAndBeyondItFails) {
  auto b = bridge();
  com_fault("ws.range_value", "busy", 20);
  EXPECT_EQ(b->write_yield_read_pnl("C7", "F7", 3.5), -500.0);

  // The operation "*" matches every COM call and 0 means that the fault does not wear off. The
  // bridge is already bound by the write above, so the failure arises in the cell access and not
  // in connecting.
  com_fault("*", "rejected", 0);
  const double start = clock.monotonic();
  auto e = error_of<ExcelBridgeError>([&] { b->write_yield_read_pnl("C7", "F7", 3.75); });
  EXPECT_EQ(std::string(e->what()),
            "Excel busy after 50 retries: Call was rejected by callee. (HRESULT 0x80010001)");
  // Fifty pauses of 0.1 s on the fake clock make 5.0 s.
  EXPECT_NEAR(clock.monotonic() - start, 5.0, 1e-6);
  // Busy means that Excel is still there, so the binding is kept for the next try.
  EXPECT_TRUE(b->connected());
  // The fault would otherwise stay in force, so it goes before the bridge is closed.
  call("excel.fault.clear");
  close_and_check(*b);
}

// Runs the same loss twice, once by closing the workbook and once by quitting Excel. Both must
// come out as ExcelDisconnected with the same message and with the binding already released.
TEST_F(ExcelBridgeTest, AWorkbookClosedOrExcelQuitMidRunDisconnects) {
  struct Case {
    const char* method;
    Json args;
  };
  const Case cases[] = {
      {"excel.close", Json{{"workbook", BOOK}}},
      {"excel.quit", Json::object()},
  };
  for (const auto& c : cases) {
    // The delay has to be longer than the half second after which Excel goes away, or the write
    // would finish before the loss.
    set_recalc_delay(2.0);
    auto b = bridge();
    b->connect();
    // Excel goes away half a second into the recalculation wait.
    const double gone_at = clock.monotonic() + 0.5;
    // The stop check doubles as a hook: the bridge asks it during the wait, which lets the test
    // act in the middle of that call. It returns false, so it never stops anything, and `done`
    // keeps the workbook from being closed a second time.
    bool done = false;
    b->set_stop_check([&] {
      if (!done && clock.monotonic() >= gone_at) {
        done = true;
        call(c.method, c.args);
      }
      return false;
    });
    auto e = error_of<ExcelDisconnected>([&] { b->write_yield_read_pnl("C7", "F7", 3.25); });
    EXPECT_STREQ(e->what(), "Workbook 'Q1.xlsx' is not open in Excel");
    EXPECT_FALSE(b->connected());
    EXPECT_EQ(live_references(), 0);

    // The next operation binds again once the workbook is back.
    call("excel.open", Json{{"full_name", BOOK}, {"sheet", "Main"}});
    // The workbook is reopened without a yield cell, so C7 is empty. An empty text therefore shows
    // that the bridge reads the new workbook, not the 3.25 written to the old one.
    EXPECT_EQ(b->read_cell_text("C7"), "");
    close_and_check(*b);
    // Each case has a bridge of its own, whose close adds one CoUninitialize to the running total.
    ++uninitialize_expected;
  }
}

// A stop ends the wait but does not take the write back. The workbook keeps the new yield, and the
// log shows the write without a P&L line.
TEST_F(ExcelBridgeTest, AStopDuringTheWaitLeavesTheYieldWritten) {
  set_recalc_delay(5.0);
  auto b = bridge();
  const double stop_at = clock.monotonic() + 1.0;
  b->set_stop_check([&] { return clock.monotonic() >= stop_at; });
  std::string log = logged([&] {
    // Caught inside the logged function, because an exception leaving it would discard the
    // captured text that is checked next.
    auto e = error_of<StopRequested>([&] { b->write_yield_read_pnl("C7", "F7", 3.25); });
    EXPECT_STREQ(e->what(), "Stop flag set");
  });
  EXPECT_THAT(log, HasSubstr("EXCEL_WRITE | C7=3.25"));
  EXPECT_THAT(log, Not(HasSubstr("PNL |")));
  EXPECT_EQ(cell("C7"), (Json{{"double", 3.25}}));
  // Bounds how late a stop may be noticed: within one polling interval. The tiny addition absorbs
  // rounding of the floating-point clock.
  EXPECT_LT(clock.monotonic() - stop_at, CALC_POLL_INTERVAL_SECONDS + 1e-9);
  EXPECT_TRUE(b->connected());

  // A stop already wanted: the first access stops, nothing is written or logged; connecting
  // itself never stops.
  log = logged([&] { error_of<StopRequested>([&] { b->write_yield_read_pnl("C7", "F7", 9.0); }); });
  EXPECT_EQ(log, "");
  // Still 3.25 and not 9.0, so the check came before the write and not merely before the wait.
  EXPECT_EQ(cell("C7"), (Json{{"double", 3.25}}));
  // The stop check still answers true from here on. Binding again and closing must work
  // regardless, so that a stopping program can finish in order.
  b->release_workbook();
  b->connect();
  EXPECT_TRUE(b->connected());
  close_and_check(*b);
}

TEST_F(ExcelBridgeTest, ManualCalculationIsRefusedWithoutAskingTheStopCheck) {
  auto b = bridge();
  // The workbook starts in automatic mode, so this call must pass without throwing; it is the
  // counterpart to the two refusals below.
  b->require_automatic_calculation();
  bool asked = false;
  // Would end the call with StopRequested if it were heeded. The flag goes further and shows that
  // it was not even asked.
  b->set_stop_check([&] {
    asked = true;
    return true;
  });
  for (const char* mode : {"manual", "semiautomatic"}) {
    call("excel.set_calculation", Json{{"mode", mode}});
    auto e = error_of<ExcelBridgeError>([&] { b->require_automatic_calculation(); });
    // The message carries Excel's own number for the mode: -4135 for manual, 2 for semiautomatic.
    // Wrapping one side in std::string makes this a comparison of texts, not of pointers.
    EXPECT_EQ(std::string(e->what()),
              std::string("Excel Calculation must be Automatic (preflight), got ") +
                  (mode == std::string("manual") ? "-4135" : "2"));
  }
  EXPECT_FALSE(asked);
  close_and_check(*b);
}

// The timeout message has to tell a calculation that is still running (state 1, no value) from one
// that has finished with an error value in the output cell (state 0, the error's name and number).
TEST_F(ExcelBridgeTest, WaitsUntilTheTimeOutAndSaysWhatItSawLast) {
  struct Case {
    std::function<void()> setup;
    double timeout;
    std::string message;
  };
  const Case cases[] = {
      {[&] { set_recalc_delay(100.0); }, 30.0,
       "F7 not numeric after 30.0s (CalculationState=1, CalculationState=1, value=None)"},
      {[&] {
         call("excel.show_error", Json{{"workbook", BOOK}, {"code", "#N/A"}});
       },
       30.0, "F7 not numeric after 30.0s (#N/A, CalculationState=0, value=-2146826246)"},
      {[&] {
         // A timeout of zero still allows one look at the cell, which is how the message can name
         // #DIV/0!.
         call("excel.show_error", Json{{"workbook", BOOK}, {"code", "#DIV/0!"}});
       },
       0.0, "F7 not numeric after 0.0s (#DIV/0!, CalculationState=0, value=-2146826281)"},
  };
  for (const auto& c : cases) {
    auto b = bridge("Q1.xlsx", "Main", c.timeout);
    b->connect();
    // The fault is set after connecting, so the measured time and the failure belong to the write
    // and its wait alone.
    c.setup();
    const double start = clock.monotonic();
    auto e = error_of<ExcelBridgeError>([&] { b->write_yield_read_pnl("C7", "F7", 3.25); });
    EXPECT_EQ(std::string(e->what()), c.message);
    EXPECT_GE(clock.monotonic() - start, c.timeout);
    EXPECT_LT(clock.monotonic() - start, c.timeout + 2 * CALC_POLL_INTERVAL_SECONDS);
    // These bridges are released, not closed, so the test ends by checking references and leaves
    // the CoUninitialize count alone.
    b->release_workbook();
    // The error and the delay belong to the workbook and the desktop, not to the bridge, and would
    // leak into the next case if they stayed.
    call("excel.clear_error", Json{{"workbook", BOOK}});
    set_recalc_delay(0.0);
  }
  EXPECT_EQ(live_references(), 0);
}

TEST_F(ExcelBridgeTest, AnErrorValueThatClearsInTimeGivesTheNumber) {
  // The error lasts 0.3 s, well inside the default timeout. An error value is thus a reason to go
  // on polling, not a final answer.
  call("excel.show_error", Json{{"workbook", BOOK}, {"code", "#N/A"}, {"seconds", 0.3}});
  auto b = bridge();
  EXPECT_EQ(b->write_yield_read_pnl("C7", "F7", 3.25), -250.0);
  close_and_check(*b);
}

// Freezing holds F7 at 0.0, its value for the opening yield of 3.0. Writing 3.15 should move it to
// -150, so an unchanged 0.0 is refused as stale.
TEST_F(ExcelBridgeTest, AnOutputThatDidNotMoveWithTheInputIsStale) {
  call("excel.freeze", Json{{"workbook", BOOK}});
  auto b = bridge();
  auto e = error_of<ExcelBridgeError>([&] { b->write_yield_read_pnl("C7", "F7", 3.15); });
  EXPECT_STREQ(e->what(), "Output unchanged after input write; possible stale calculation");
  // The same input again: the unchanged output is the answer.
  EXPECT_EQ(b->write_yield_read_pnl("C7", "F7", 3.15), 0.0);
  // No number in the input before the write: whatever the output is, it is taken.
  call("excel.set_cell",
       Json{{"workbook", BOOK}, {"sheet", "Main"}, {"address", "C7"}, {"value", "n/a"}});
  // The stale check needs an old input number to compare with. With "n/a" in C7 there is none, so
  // 0.0 is accepted although the workbook is still frozen.
  EXPECT_EQ(b->write_yield_read_pnl("C7", "F7", 3.5), 0.0);
  close_and_check(*b);
}

TEST_F(ExcelBridgeTest, WorksheetFailuresAreReportedAndLeaveTheBridgeReleased) {
  struct Case {
    std::function<void()> setup;
    const char* sheet;
    std::string message;
    bool disconnected;
  };
  // The same "fail" code leads to different messages: the description "Subscript out of range"
  // means that the sheet does not exist, while "locked" is passed on as a general bind failure. An
  // unavailable server is reported as a disconnection instead. The last case, with an empty
  // message, must succeed.
  const Case cases[] = {
      {[] {}, " Nope ", "Worksheet 'Nope' not found", false},
      {[&] { com_fault("wb.worksheets", "fail", 1, "Subscript out of range"); }, "Main",
       "Worksheet 'Main' not found", false},
      {[&] { com_fault("wb.worksheets", "fail", 1, "locked"); }, "Main",
       "Excel worksheet bind failed ('Main'): Unspecified error locked (HRESULT 0x80004005)",
       false},
      {[&] { com_fault("wb.worksheets", "server-unavailable"); }, "Main",
       "Workbook 'Q1.xlsx' is not open in Excel", true},
      {[&] {
         // An empty sheet name leaves the workbook without an active sheet, which matters to a
         // bridge that asks for the active one.
         call("excel.set_active_sheet", Json{{"workbook", BOOK}, {"sheet", ""}});
       },
       "", "No ActiveSheet available", false},
      {[&] { com_fault("wb.application", "fail"); }, "Main",
       "Failed to connect to running Excel.Application: Unspecified error (HRESULT 0x80004005)",
       false},
      {[] {}, "Main", "", false},
  };
  for (const auto& c : cases) {
    c.setup();
    auto b = bridge("Q1.xlsx", c.sheet);
    if (c.message.empty()) {
      b->connect();  // the sheets' failures left nothing behind
    } else {
      auto e = error_of<ExcelBridgeError>([&] { b->connect(); });
      EXPECT_EQ(std::string(e->what()), c.message);
      // ExcelDisconnected is itself an ExcelBridgeError, so catching the base would hide the
      // difference. The caught object is kept whole, which lets the cast ask for its real kind.
      EXPECT_EQ(dynamic_cast<const ExcelDisconnected*>(&*e) != nullptr, c.disconnected);
      EXPECT_FALSE(b->connected());
      EXPECT_EQ(live_references(), 0);
    }
    // Undoes the case that removed the active sheet; for the others it changes nothing.
    call("excel.set_active_sheet", Json{{"workbook", BOOK}, {"sheet", "Main"}});
    // A failed connect has already initialised COM, so close must undo that once here too.
    close_and_check(*b);
    ++uninitialize_expected;
  }
}

TEST_F(ExcelBridgeTest, UnreadableNamesShowAsQuestionMarksInTheConnectedLine) {
  // The sheet's name is read for the log line, and failing to get it must not fail the connection.
  com_fault("ws.name", "fail");
  auto b = bridge();
  EXPECT_THAT(logged([&] { b->connect(); }),
              HasSubstr("EXCEL_CONNECTED | workbook=Q1.xlsx sheet=?"));
  EXPECT_TRUE(b->connected());
  close_and_check(*b);
}

// Walks one bridge through each stage at which connecting can fail. CoUninitialize may follow only
// an initialisation that succeeded, so the count stays at 0 until the first successful connect.
TEST_F(ExcelBridgeTest, ComInitialisationIsBalancedByClose) {
  // Never connected: close undoes nothing.
  auto idle = bridge();
  idle->close();
  EXPECT_EQ(excel_stats()["uninitialize_calls"].get<int>(), 0);

  // No automation support: nothing changes.
  com_fault("com.available", "fail");
  auto b = bridge();
  auto e = error_of<ExcelBridgeError>([&] { b->connect(); });
  EXPECT_STREQ(e->what(), "COM automation support is required for Excel");
  b->close();
  EXPECT_EQ(excel_stats()["uninitialize_calls"].get<int>(), 0);

  // CoInitialize fails: its error passes, nothing to undo.
  com_fault("com.initialize", "changed-mode");
  // The ComError arrives as itself, not wrapped in an ExcelBridgeError, so its code can be read
  // directly.
  EXPECT_EQ(error_of<platform::ComError>([&] { b->connect(); })->hresult(),
            platform::HR_RPC_E_CHANGED_MODE);
  b->close();
  EXPECT_EQ(excel_stats()["uninitialize_calls"].get<int>(), 0);

  // Connected, closed twice: one CoUninitialize; connecting again initialises again.
  b->connect();
  b->close();
  b->close();
  EXPECT_EQ(excel_stats()["uninitialize_calls"].get<int>(), 1);
  b->connect();
  // A failing CoUninitialize is logged and not thrown. It still counts as done: the further close
  // below does not try again, and the total stays at 2.
  com_fault("com.uninitialize", "fail");
  EXPECT_THAT(
      logged([&] { b->close(); }),
      HasSubstr("ERROR Excel CoUninitialize failed: Unspecified error (HRESULT 0x80004005)"));
  b->close();
  EXPECT_EQ(excel_stats()["uninitialize_calls"].get<int>(), 2);
  EXPECT_EQ(live_references(), 0);
}

// The separate write and read skip the wait that write_yield_read_pnl does. The bridge is not
// connected beforehand; the first access binds it. For 3.0 the formula gives -1000 * 3.0 + 3000 =
// 0.
TEST_F(ExcelBridgeTest, PlainWriteAndReadLogWithoutWaiting) {
  set_recalc_delay(10.0);
  auto b = bridge();
  const std::string log = logged([&] {
    b->write_yield("C7", 3.0);
    EXPECT_EQ(b->read_pnl("F7"), 0.0);  // the value before the recalculation
  });
  EXPECT_THAT(log, HasSubstr("EXCEL_WRITE | C7=3.0"));
  EXPECT_THAT(log, HasSubstr("PNL | F7=0.0"));
  close_and_check(*b);
}

// The trader's workbook never receives a number it cannot compute with.
TEST_F(ExcelBridgeTest, ANonFiniteYieldIsNeverWritten) {
  auto b = bridge();
  // Puts a known number into C7, so that each refused write below can be shown to have left it
  // alone.
  b->write_yield("C7", 3.25);
  for (const double yield : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    for (const bool plain : {true, false}) {
      const std::string log = logged([&] {
        auto e = error_of<ExcelBridgeError>([&] {
          // Both branches of the conditional must have the same type. write_yield returns nothing,
          // so the P&L of the other call is cast to void.
          plain ? b->write_yield("C7", yield) : (void)b->write_yield_read_pnl("C7", "F7", yield);
        });
        EXPECT_EQ(std::string(e->what()), "Refusing to write " + base::format_double(yield) +
                                              " into C7: not a finite number");
      });
      EXPECT_THAT(log, Not(HasSubstr("EXCEL_WRITE")));
      EXPECT_EQ(cell("C7"), (Json{{"double", 3.25}}));
    }
  }
  close_and_check(*b);
}

TEST_F(ExcelBridgeTest, TheReadBackMustBeTheWrittenNumber) {
  struct Case {
    Json read_back;
    std::string message;  // "" when accepted
  };
  // The comparison has a tolerance: a difference of 1e-10 passes, one of 1e-7 does not. A text is
  // converted first, so " 3.15 " is accepted, while an empty value or an error text fails in the
  // conversion, before any comparison.
  const Case cases[] = {
      {Json{{"double", 3.1500000001}}, ""},
      {" 3.15 ", ""},
      {Json{{"double", 3.1500001}}, "Input read-back mismatch cell=C7 wrote=3.15 read=3.1500001"},
      {Json(), "Excel cell value is empty/None"},
      {"#N/A", "Excel cell is #N/A"},
  };
  auto b = bridge();
  for (const auto& c : cases) {
    // The read-back is the input cell's second read: the first is the value before the write.
    value_fault("ws.range_value", Json{{"address", "C7"}}, 2, c.read_back);
    std::string log;
    if (c.message.empty()) {
      log = logged([&] { EXPECT_EQ(b->write_yield_read_pnl("C7", "F7", 3.15), -150.0); });
      EXPECT_THAT(log, HasSubstr("PNL | F7=-150.0"));
    } else {
      log = logged([&] {
        auto e = error_of<ExcelBridgeError>([&] { b->write_yield_read_pnl("C7", "F7", 3.15); });
        EXPECT_EQ(std::string(e->what()), c.message);
      });
      // The check sits between the write and the P&L read, so a failure leaves a write line in the
      // log but no P&L line.
      EXPECT_THAT(log, Not(HasSubstr("PNL |")));
    }
    EXPECT_THAT(log, HasSubstr("EXCEL_WRITE | C7=3.15"));
    EXPECT_EQ(cell("C7"), (Json{{"double", 3.15}}));  // the yield stays written
    b->write_yield("C7", 3.0);  // so that the next write moves the input again
  }
  close_and_check(*b);
}

// A cell without a number is polled again, but an unreadable calculation state is not: the first
// such answer fails the call. The messages for the text and the empty value follow the wording of
// Python's int().
TEST_F(ExcelBridgeTest, ACalculationStateThatIsNoIntegerEndsTheWaitAtOnce) {
  struct Case {
    std::function<void()> fault;
    std::string message;
  };
  const Case cases[] = {
      {[&] { value_fault("app.calculation_state", Json::object(), 1, "done"); },
       "Failed to read Excel CalculationState: invalid literal for int() with base 10: 'done'"},
      {[&] { value_fault("app.calculation_state", Json::object(), 1, Json()); },
       "Failed to read Excel CalculationState: int() argument must be a string, a bytes-like "
       "object or a real number, not 'NoneType'"},
      {[&] { com_fault("app.calculation_state", "fail"); },
       "Failed to read Excel CalculationState: Unspecified error (HRESULT 0x80004005)"},
  };
  set_recalc_delay(1.0);
  auto b = bridge();
  double y = 3.0;
  for (const auto& c : cases) {
    c.fault();
    const double start = clock.monotonic();
    // Gives each case a new yield (3.25, 3.5, 3.75), so every write really changes the input.
    y += 0.25;
    auto e = error_of<ExcelBridgeError>([&] { b->write_yield_read_pnl("C7", "F7", y); });
    EXPECT_EQ(std::string(e->what()), c.message);
    // The original failure stays attached, so a caller can still look behind the message.
    EXPECT_NE(e->cause(), nullptr);
    EXPECT_EQ(clock.monotonic(), start);  // no second poll
  }
  // A state delivered as a number of another kind still reads.
  value_fault("app.calculation_state", Json::object(), 1, Json{{"double", 0.0}});
  set_recalc_delay(0.0);
  EXPECT_EQ(b->write_yield_read_pnl("C7", "F7", 3.5), -500.0);
  close_and_check(*b);
}

// The bridge's preflight compares the mode as delivered: the double -4105.0 equals automatic, the
// text "-4105" does not, even though the message shows the same digits.
// assert_calculation_automatic converts to an integer first and so accepts that text.
TEST_F(ExcelBridgeTest, CalculationModeIsComparedAsReadOrReadAsAnInteger) {
  auto b = bridge();
  value_fault("app.calculation", Json::object(), 1, Json{{"double", -4105.0}});
  b->require_automatic_calculation();
  value_fault("app.calculation", Json::object(), 1, "-4105");
  EXPECT_STREQ(error_of<ExcelBridgeError>([&] { b->require_automatic_calculation(); })->what(),
               "Excel Calculation must be Automatic (preflight), got -4105");

  // The direct test reads the mode as an integer first.
  platform.com().initialize();
  // The application is fetched past the bridge, so the test has to initialise COM for it and give
  // the reference back itself.
  auto app = platform.com().bind_running_file(BOOK)->application();
  value_fault("app.calculation", Json::object(), 1, "-4105");
  assert_calculation_automatic(*app);
  value_fault("app.calculation", Json::object(), 1, "auto");
  auto e = error_of<ExcelBridgeError>([&] { assert_calculation_automatic(*app); });
  EXPECT_STREQ(e->what(),
               "Failed to read Excel Calculation mode: invalid literal for int() with base 10: "
               "'auto'");
  call("excel.set_calculation", Json{{"mode", "manual"}});
  EXPECT_STREQ(error_of<ExcelBridgeError>([&] { assert_calculation_automatic(*app); })->what(),
               "Excel Calculation must be Automatic (preflight), got -4135");
  // The reference goes before CoUninitialize, as COM requires, and before close_and_check, which
  // expects none to be left.
  app.reset();
  platform.com().uninitialize();
  // Accounts for the test's own CoUninitialize, in addition to the one from closing the bridge.
  ++uninitialize_expected;
  close_and_check(*b);
}

}  // namespace
}  // namespace orvane::excel
