// The sim COM runtime against the simulated desktop in process (one dispatcher, a fake clock);
// through the daemon in sim_com_daemon_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "platform/sim/com.h"
#include "platform/sim/sim_platform.h"
#include "simdesk/excel_part.h"
#include "simdesk/in_process.h"
#include "simdesk/world.h"

namespace orvane::platform {
namespace {

using base::Json;

constexpr const char* BOOK = "C:\\Books\\Q1.xlsx";

// The P&L cell follows F7 = -1000 * C7 + 3000, so the starting yield of 3.0 puts exactly 0.0 in
// F7.
Json open_args() {
  return Json{{"full_name", BOOK},    {"sheet", "Main"},  {"other_sheets", {"Notes"}},
              {"yield_cell", "C7"},   {"pnl_cell", "F7"}, {"pnl_slope", -1000.0},
              {"pnl_offset", 3000.0}, {"yield", 3.0}};
}

// Holds one simulated desktop with BOOK open. Tests change it from two sides: script() sends
// desktop commands over the transport, while `com` makes the calls under test over the same
// transport.
class SimComTest : public ::testing::Test {
 protected:
  // Opening the workbook goes through the transport and needs no COM initialisation. The
  // initialize call counts towards the thread's total, which the initialisation tests rely on.
  SimComTest() : world(clock), transport(world.dispatcher), com(sim::make_com_runtime(transport)) {
    script("excel.open", open_args());
    EXPECT_EQ(com->initialize(), HR_S_OK);  // the test's thread
  }

  // For commands that must succeed. Tests that expect a refusal use sim::call_method directly,
  // because a reply that is not ok fails the test here.
  Json script(const std::string& method, Json args = Json::object()) {
    Json r = sim::call_method(transport, method, std::move(args));
    EXPECT_TRUE(r["ok"].get<bool>()) << method << ": " << r.dump();
    return r["result"];
  }
  // By default the fault is spent after one matching call, so a test can check the failure and
  // then the normal answer.
  void fault(const std::string& op, std::int32_t hresult, const std::string& description = "",
             int times = 1) {
    script("excel.fault.add",
           Json{{"op", op}, {"hresult", hresult}, {"description", description}, {"times", times}});
  }
  // The workbook handle is a temporary, so just the worksheet's reference stays live with the
  // caller.
  std::shared_ptr<ExcelWorksheet> main_sheet() {
    return com->bind_running_file(BOOK)->worksheets("Main");
  }
  Json excel_stats() { return script("stats")["excel"]; }

  // The ComError that `fn` throws; fails the test when it throws none.
  static ComError failure_of(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const ComError& e) {
      return e;
    }
    // Records the failure without stopping, then returns a zero code so that the caller's own
    // comparison still has an object to read.
    ADD_FAILURE() << "no ComError";
    return ComError(0);
  }

  // The declaration order matters: the world takes the clock, the transport the world's dispatcher
  // and the runtime the transport. Destruction runs the other way, so the runtime goes first.
  FakeClock clock;
  simdesk::World world;
  simdesk::InProcessTransport transport;
  std::unique_ptr<ComRuntime> com;
};

TEST_F(SimComTest, YieldWriteReportsCalculatingForTheDelayThenTheFormulaValue) {
  script("excel.set_recalc_delay", Json{{"seconds", 1.5}});
  // The bind ignores letter case and the direction of slashes, while the names read back are those
  // the workbook was opened with.
  auto wb = com->bind_running_file("c:/books/Q1.XLSX");
  EXPECT_EQ(wb->name(), "Q1.xlsx");
  EXPECT_EQ(wb->full_name(), BOOK);
  auto app = wb->application();
  auto ws = wb->worksheets("Main");
  EXPECT_EQ(app->calculation(), ComValue::integer(XL_CALCULATION_AUTOMATIC));

  // Starts a recalculation of 1.5 seconds on the fake clock. Until it ends F7 keeps its old value,
  // 0.0.
  ws->set_range_value("C7", ComValue::real(3.25));
  EXPECT_EQ(app->calculation_state(), ComValue::integer(XL_CALC_CALCULATING));
  EXPECT_EQ(ws->range_value("F7"), ComValue::real(0.0));
  // Reaching the delay exactly is enough to finish. F7 then becomes -1000 * 3.25 + 3000 = -250.
  clock.advance(1.5);
  EXPECT_EQ(app->calculation_state(), ComValue::integer(XL_CALC_DONE));
  EXPECT_EQ(ws->range_value("F7"), ComValue::real(-1000.0 * 3.25 + 3000.0));
}

TEST_F(SimComTest, ScriptedStatesReachTheComSide) {
  auto wb = com->bind_running_file(BOOK);
  auto app = wb->application();
  auto ws = wb->worksheets("Main");
  script("excel.set_calculation", Json{{"mode", "manual"}});
  EXPECT_EQ(app->calculation(), ComValue::integer(XL_CALCULATION_MANUAL));
  // Back to automatic, so that the freeze below is the sole reason for a stale cell.
  script("excel.set_calculation", Json{{"mode", "automatic"}});

  script("excel.freeze", Json{{"workbook", "Q1.xlsx"}});
  // With C7 at 2.0 the formula would give 1000, so reading 0.0 shows that the frozen workbook took
  // the write but did not recalculate.
  ws->set_range_value("C7", ComValue::real(2.0));
  EXPECT_EQ(ws->range_value("F7"), ComValue::real(0.0));  // stale
  script("excel.freeze", Json{{"workbook", "Q1.xlsx"}, {"frozen", false}});

  script("excel.show_error", Json{{"workbook", "Q1.xlsx"}, {"code", "#N/A"}});
  // A cell error arrives as a value of its own kind, not as a ComError. Its code is 0x800A0000
  // plus 2042, which is -2146826246 as a signed number.
  EXPECT_EQ(ws->range_value("F7"), ComValue::error(XL_ERR_NA));
  EXPECT_EQ(ws->range_value("F7").as_error_code(), -2146826246);

  script("excel.set_active_sheet", Json{{"workbook", BOOK}, {"sheet", ""}});
  // Having no active sheet gives a null handle and no exception, so callers must test the pointer.
  EXPECT_EQ(wb->active_sheet(), nullptr);
}

TEST_F(SimComTest, ValuesKeepTheirKindAcrossTheWire) {
  auto ws = main_sheet();
  // Picked for what a JSON trip could lose: 5.0 must not turn into an integer, the infinities have
  // no JSON number, and number-like text must keep its spaces and stay text.
  const std::vector<ComValue> values = {
      ComValue(),
      ComValue::boolean(true),
      ComValue::integer(-7),
      ComValue::real(3.1500000001),
      ComValue::real(5.0),
      ComValue::real(INFINITY),
      ComValue::real(-INFINITY),
      ComValue::text(" 1,234.5 "),
      ComValue::text("국고 25-10"),
      ComValue::error(XL_ERR_DIV0),
      ComValue::other("2024-01-02 00:00:00"),
  };
  for (const auto& v : values) {
    ws->set_range_value("B2", v);
    EXPECT_EQ(ws->range_value("B2"), v) << sim::com_value_to_json(v).dump();
  }
  // Kept out of the list because NaN is not equal to itself, so the comparison in the loop would
  // fail even after a correct trip.
  ws->set_range_value("B2", ComValue::real(NAN));
  EXPECT_TRUE(std::isnan(ws->range_value("B2").as_double()));
  // A malformed wire value raises SimdeskError, which keeps protocol trouble apart from the
  // ComError of a failed call.
  EXPECT_THROW(sim::com_value_from_json(Json{{"double", "lots"}}), sim::SimdeskError);
  EXPECT_THROW(sim::com_value_from_json(Json::array()), sim::SimdeskError);
}

TEST_F(SimComTest, BusyAndGoneHresultsArriveInBothForms) {
  auto ws = main_sheet();
  const std::int32_t codes[] = {
      HR_RPC_E_SERVERCALL_RETRYLATER,
      HR_RPC_E_CALL_REJECTED,
      HR_RPC_S_SERVER_UNAVAILABLE,
      HR_RPC_S_UNKNOWN_IF,
      HR_RPC_E_DISCONNECTED,
      HR_MK_E_SYNTAX,
      HR_MK_E_UNAVAILABLE,
  };
  // For each code the first read fails and the second succeeds, so no fault is left over for the
  // next round.
  for (std::int32_t hr : codes) {
    SCOPED_TRACE(hresult_hex(hr));
    fault("ws.range_value", hr);
    ComError e = failure_of([&] { ws->range_value("C7"); });
    EXPECT_EQ(e.hresult(), hr);
    EXPECT_EQ(e.hresult_unsigned(), static_cast<std::uint32_t>(hr));
    EXPECT_EQ(ws->range_value("C7"), ComValue::real(3.0));  // one-shot
  }
  // Busy for three calls of anything that reaches the application, given by name.
  script("excel.fault.add", Json{{"op", "*"}, {"hresult", "busy"}, {"times", 3}});
  // The three failures use up one shared count across different objects and methods. The unsigned
  // 0x8001010A here and the signed -2147417846 below are the same 32 bits.
  EXPECT_EQ(failure_of([&] { ws->name(); }).hresult_unsigned(), 0x8001010Au);
  EXPECT_EQ(failure_of([&] { com->bind_running_file(BOOK); }).hresult(), -2147417846);
  EXPECT_EQ(failure_of([&] { ws->set_range_value("C7", ComValue::real(1.0)); }).hresult(),
            HR_RPC_E_SERVERCALL_RETRYLATER);
  EXPECT_EQ(ws->name(), "Main");
}

TEST_F(SimComTest, BusyForAWhileOnTheClock) {
  auto ws = main_sheet();
  script("excel.fault.add", Json{{"op", "ws.*"}, {"hresult", "rejected"}, {"for_seconds", 0.3}});
  // A timed fault is not used up by calls: it still holds at 0.2 seconds and has ended once 0.3
  // have passed.
  EXPECT_EQ(failure_of([&] { ws->range_value("C7"); }).hresult(), HR_RPC_E_CALL_REJECTED);
  clock.advance(0.2);
  EXPECT_EQ(failure_of([&] { ws->range_value("C7"); }).hresult(), HR_RPC_E_CALL_REJECTED);
  clock.advance(0.1);
  EXPECT_EQ(ws->range_value("C7"), ComValue::real(3.0));
}

TEST_F(SimComTest, FaultSelectsTheNthCallItsArgumentsAndItsWorkbook) {
  // The bind's Name read succeeds, the next one (the connection log line's) fails.
  script("excel.fault.add", Json{{"op", "wb.name"}, {"hresult", "fail"}, {"nth", 2}});
  auto wb = com->bind_running_file(BOOK);
  // This is the first call the fault counts; bind_running_file does not use one up. The second
  // read fails and the third works again.
  EXPECT_EQ(wb->name(), "Q1.xlsx");
  EXPECT_EQ(failure_of([&] { wb->name(); }).hresult(), HR_E_FAIL);
  EXPECT_EQ(wb->name(), "Q1.xlsx");

  // Only the P&L cell's read of the second workbook; its yield cell and the first workbook's
  // P&L cell read as usual.
  script("excel.open", Json{{"full_name", "D:\\B2.xlsx"}, {"sheet", "Main"}});
  script("excel.fault.add", Json{{"op", "ws.range_value"},
                                 {"match", {{"address", "F7"}}},
                                 {"workbook", "b2.XLSX"},
                                 {"times", 0}});
  // The fault's "b2.XLSX" selects this workbook by its short name, whatever the case. Zero times
  // means no limit, so both reads of F7 below fail, with the busy code that applies when no
  // hresult is given.
  auto other = com->bind_running_file("D:\\B2.xlsx")->worksheets("Main");
  auto ws = wb->worksheets("Main");
  EXPECT_EQ(ws->range_value("F7"), ComValue::real(0.0));
  EXPECT_EQ(other->range_value("C7"), ComValue());
  EXPECT_EQ(failure_of([&] { other->range_value("F7"); }).hresult(),
            HR_RPC_E_SERVERCALL_RETRYLATER);
  EXPECT_EQ(failure_of([&] { other->range_value("F7"); }).hresult(),
            HR_RPC_E_SERVERCALL_RETRYLATER);

  // Counting starts at 1, so an nth of 0 is refused, and so is a match that is a bare string
  // instead of an object of arguments.
  Json r = sim::call_method(transport, "excel.fault.add", Json{{"op", "wb.name"}, {"nth", 0}});
  EXPECT_EQ(r["error"]["kind"], "bad_request");
  r = sim::call_method(transport, "excel.fault.add", Json{{"op", "wb.name"}, {"match", "F7"}});
  EXPECT_EQ(r["error"]["kind"], "bad_request");
}

TEST_F(SimComTest, ReadsCanAnswerAValueOfAnotherKindOrNumber) {
  auto wb = com->bind_running_file(BOOK);
  auto ws = wb->worksheets("Main");
  auto app = wb->application();
  // The read-back after a write gives another number; the read before the write and the write
  // itself are untouched.
  script("excel.fault.add", Json{{"op", "ws.range_value"},
                                 {"match", {{"address", "C7"}}},
                                 {"nth", 2},
                                 {"value", {{"double", 3.1500001}}}});
  // Uses up the first matching read. The write that follows is another operation and does not
  // count, so the changed number lands on the read straight after it.
  EXPECT_EQ(ws->range_value("C7"), ComValue::real(3.0));
  ws->set_range_value("C7", ComValue::real(3.15));
  EXPECT_EQ(ws->range_value("C7"), ComValue::real(3.1500001));
  // The cell holds 3.15 all along; the fault replaced one answer and not the stored value.
  EXPECT_EQ(ws->range_value("C7"), ComValue::real(3.15));

  // One scripted answer, the call that should receive it and the value it should turn into.
  struct Case {
    const char* op;
    Json value;
    std::function<ComValue()> read;
    ComValue expected;
  };
  // A bare string becomes text and null an empty value. Other kinds are written as an object with
  // a tag, so {"double": 0.5} arrives as the real 0.5.
  const Case cases[] = {
      {"ws.range_value", " 3.15 ", [&] { return ws->range_value("C7"); }, ComValue::text(" 3.15 ")},
      {"ws.range_value", nullptr, [&] { return ws->range_value("C7"); }, ComValue()},
      {"app.calculation", "xlCalculationAutomatic", [&] { return app->calculation(); },
       ComValue::text("xlCalculationAutomatic")},
      {"app.calculation_state",
       {{"double", 0.5}},
       [&] { return app->calculation_state(); },
       ComValue::real(0.5)},
      {"app.calculation_state",
       {{"other", "2026-01-01"}},
       [&] { return app->calculation_state(); },
       ComValue::other("2026-01-01")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    script("excel.fault.add", Json{{"op", c.op}, {"value", c.value}});
    EXPECT_EQ(c.read(), c.expected);
    // The second read returns the true state again: 3.15 in C7, or an integer for the calculation
    // properties.
    EXPECT_NE(c.read(), c.expected);  // one-shot
  }

  // A workbook's name cannot be replaced by a scripted value, so the request itself is refused.
  Json r = sim::call_method(transport, "excel.fault.add", Json{{"op", "wb.name"}, {"value", "x"}});
  EXPECT_EQ(r["error"]["kind"], "bad_request");
  // A gone workbook answers gone, not the value.
  script("excel.fault.add", Json{{"op", "ws.range_value"}, {"value", Json{{"int", 1}}}});
  // Closes the workbook while the value fault is still waiting, to show which of the two wins.
  script("excel.close", Json{{"workbook", BOOK}});
  EXPECT_EQ(failure_of([&] { ws->range_value("C7"); }).hresult(), HR_RPC_E_DISCONNECTED);
}

TEST_F(SimComTest, GoneByMessageTextAndByClosing) {
  auto wb = com->bind_running_file(BOOK);
  auto ws = wb->worksheets("Main");
  // The code is the general failure, so the message text is all that tells a lost server here.
  fault("ws.range_value", HR_E_FAIL, "The RPC server is unavailable");
  ComError e = failure_of([&] { ws->range_value("C7"); });
  EXPECT_EQ(e.hresult(), HR_E_FAIL);
  EXPECT_NE(base::to_lower(e.what()).find("rpc server is unavailable"), std::string::npos);

  // Taken while the workbook is open, so that a handle to the application outlives it and can be
  // tried after the quit.
  auto app = wb->application();
  // Handles already held now answer disconnected, while a new bind finds nothing to bind to and
  // answers HR_MK_E_UNAVAILABLE.
  script("excel.close", Json{{"workbook", BOOK}});
  EXPECT_EQ(failure_of([&] { ws->range_value("C7"); }).hresult(), HR_RPC_E_DISCONNECTED);
  EXPECT_NE(base::to_lower(failure_of([&] { wb->name(); }).what())
                .find("the object invoked has disconnected"),
            std::string::npos);
  EXPECT_EQ(failure_of([&] { com->bind_running_file(BOOK); }).hresult(), HR_MK_E_UNAVAILABLE);
  script("excel.quit");
  // Ending the application gives a held handle a different code from closing a workbook: server
  // unavailable, not disconnected.
  EXPECT_EQ(failure_of([&] { app->calculation_state(); }).hresult(), HR_RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(failure_of([&] { com->active_object("Excel.Application"); }).hresult(),
            HR_MK_E_UNAVAILABLE);
}

TEST_F(SimComTest, MissingSheetTextsCarryTheirFragments) {
  auto wb = com->bind_running_file(BOOK);
  auto has = [](const ComError& e, const std::string& fragment) {
    return base::to_lower(e.what()).find(fragment) != std::string::npos;
  };
  EXPECT_TRUE(has(failure_of([&] { wb->worksheets("Nope"); }), "invalid index"));
  fault("wb.worksheets", HR_DISP_E_EXCEPTION, "Subscript out of range");
  EXPECT_TRUE(has(failure_of([&] { wb->worksheets("Main"); }), "subscript out of range"));
  // Without a description the message still carries the code in hex, and that is the fragment
  // looked for.
  fault("wb.worksheets", HR_XL_E_EXCEPTION);
  EXPECT_TRUE(has(failure_of([&] { wb->worksheets("Main"); }), "800a03ec"));
  // The lookup ignores case and returns the sheet's own spelling. It also shows that the faults
  // above are spent.
  EXPECT_EQ(wb->worksheets("main")->name(), "Main");
}

TEST_F(SimComTest, EachStepOfTheTableWalkCanFail) {
  // Walks the table as the workbook binding does and returns the display names.
  auto walk = [&] {
    // The calls run in the order of the operations listed below. next() returns null at the end of
    // the table, and each moniker is dropped before the next one is fetched.
    auto rot = com->running_object_table();
    auto en = rot->enum_running();
    auto ctx = com->create_bind_context();
    std::vector<std::string> names;
    while (auto m = en->next()) names.push_back(m->display_name(*ctx));
    return names;
  };
  // The table lists an entry named by a class id first, then the open workbook under its full
  // path.
  EXPECT_EQ(walk(), (std::vector<std::string>{"!{00024500-0000-0000-C000-000000000046}", BOOK}));
  for (const char* op :
       {"rot.get", "rot.enum", "rot.bind_context", "rot.next", "rot.display_name"}) {
    SCOPED_TRACE(op);
    fault(op, HR_E_OUTOFMEMORY);
    // The walk breaks off at the faulted step and spends the fault, so the next round gets past it
    // to its own operation.
    EXPECT_EQ(failure_of([&] { walk(); }).hresult(), HR_E_OUTOFMEMORY);
  }
  EXPECT_EQ(walk().size(), 2u);
  // Objects taken before a failure are dropped as the exception leaves the walk, so none stays
  // referenced.
  EXPECT_EQ(excel_stats()["live_references"], 0);
}

TEST_F(SimComTest, ApplicationCollectionsFromTheActiveObject) {
  script("excel.open", Json{{"full_name", "D:\\B2.xlsx"}});
  auto app = com->active_object("Excel.Application");
  ASSERT_EQ(app->workbooks_count(), 2);
  // Collections count from 1 and follow the order of opening. With two workbooks open, index 3 is
  // the first one out of range.
  auto first = app->workbooks_item(1);
  EXPECT_EQ(first->worksheets_count(), 2);
  EXPECT_EQ(first->worksheets_item(2)->name(), "Notes");
  EXPECT_EQ(app->workbooks_item(2)->name(), "B2.xlsx");
  EXPECT_EQ(failure_of([&] { app->workbooks_item(3); }).hresult(), HR_DISP_E_BADINDEX);
  EXPECT_EQ(failure_of([&] { com->active_object("Nope.Application"); }).hresult(),
            HR_CO_E_CLASSSTRING);
}

TEST_F(SimComTest, InitialisationCountsPerThreadAndCanFail) {
  EXPECT_TRUE(com->automation_available());
  fault("com.available", HR_E_FAIL);
  // A failing availability check is reported as false and does not throw.
  EXPECT_FALSE(com->automation_available());

  // The fixture initialised this thread once.
  fault("com.initialize", HR_RPC_E_CHANGED_MODE);
  EXPECT_EQ(failure_of([&] { com->initialize(); }).hresult(), HR_RPC_E_CHANGED_MODE);
  // S_FALSE means the thread was already initialised. The failed attempt above added nothing to
  // its count, which now stands at two: the fixture's call and this one.
  EXPECT_EQ(com->initialize(), HR_S_FALSE);
  // A new thread starts from zero, so its first call gives S_OK although the fixture's thread is
  // initialised.
  std::thread([&] { EXPECT_EQ(com->initialize(), HR_S_OK); }).join();
  // Two calls are needed to balance the two that succeeded. At zero the next initialize gives S_OK
  // again.
  com->uninitialize();
  com->uninitialize();
  EXPECT_EQ(com->initialize(), HR_S_OK);
  fault("com.uninitialize", HR_E_FAIL);
  EXPECT_EQ(failure_of([&] { com->uninitialize(); }).hresult(), HR_E_FAIL);
  Json stats = excel_stats();
  // The four are the fixture's, the S_FALSE one, the other thread's and the last; the faulted
  // initialize is left out. The three uninitialize calls do include the faulted one.
  EXPECT_EQ(stats["initialize_calls"], 4);
  EXPECT_EQ(stats["uninitialize_calls"], 3);
}

TEST_F(SimComTest, ApartmentRulesHoldPerThread) {
  auto wb = com->bind_running_file(BOOK);
  std::thread([&] {
    // Before CoInitialize on this thread nothing works, not even CoUninitialize.
    EXPECT_EQ(failure_of([&] { com->bind_running_file(BOOK); }).hresult(), HR_CO_E_NOTINITIALIZED);
    EXPECT_EQ(failure_of([&] { com->running_object_table(); }).hresult(), HR_CO_E_NOTINITIALIZED);
    EXPECT_EQ(failure_of([&] { com->uninitialize(); }).hresult(), HR_CO_E_NOTINITIALIZED);
    // Needed before the next check: an uninitialised thread would get the not-initialised code and
    // never reach the wrong-thread one.
    EXPECT_EQ(com->initialize(), HR_S_OK);
    // The other thread's workbook, and what it leads to, stay that thread's.
    ComError wrong = failure_of([&] { wb->name(); });
    EXPECT_EQ(wrong.hresult(), HR_RPC_E_WRONG_THREAD);
    EXPECT_NE(std::string(wrong.what()).find("different thread"), std::string::npos);
    // A workbook bound on this thread is usable here, so the refusal concerns the handle's thread
    // and not the workbook.
    auto own = com->bind_running_file(BOOK);
    EXPECT_EQ(own->worksheets("Main")->range_value("C7"), ComValue::real(3.0));
    com->uninitialize();
    EXPECT_EQ(failure_of([&] { own->name(); }).hresult(), HR_CO_E_NOTINITIALIZED);
  }).join();  // `own` was dropped on its thread after the uninitialisation: still released
  // What remains is `wb`; the other thread's workbook and its temporary worksheet are gone.
  EXPECT_EQ(excel_stats()["live_references"], 1);
  EXPECT_EQ(wb->name(), "Q1.xlsx");

  com->uninitialize();  // the fixture's
  // The handle keeps its reference while its thread is uninitialised. It is refused now but works
  // again after the initialize below, without a new bind.
  EXPECT_EQ(failure_of([&] { wb->name(); }).hresult(), HR_CO_E_NOTINITIALIZED);
  EXPECT_EQ(failure_of([&] { com->uninitialize(); }).hresult(), HR_CO_E_NOTINITIALIZED);
  EXPECT_EQ(com->initialize(), HR_S_OK);
  EXPECT_EQ(wb->name(), "Q1.xlsx");
}

TEST_F(SimComTest, DroppingObjectsReleasesTheirReferences) {
  {
    auto wb = com->bind_running_file(BOOK);
    auto ws = wb->worksheets("Main");
    auto ws2 = ws;  // a copy of a handle is the same reference
    Json live = excel_stats();
    // One for the workbook and one for the worksheet; the second worksheet variable adds none.
    EXPECT_EQ(live["live_references"], 2);
    EXPECT_EQ(live["live_by_kind"]["worksheet"], 1);
  }
  Json after = excel_stats();
  EXPECT_EQ(after["live_references"], 0);
  // Two releases, not three: the shared worksheet reference is given back once, when its last copy
  // goes.
  EXPECT_EQ(after["released"], 2);
  EXPECT_EQ(after["bad_releases"], 0);
}

TEST_F(SimComTest, BadScriptRequestsChangeNothing) {
  // Everything but the negative delay is acceptable, so the count below shows that one bad
  // argument undoes the whole request.
  Json r = sim::call_method(transport, "excel.open",
                            Json{{"full_name", "C:\\x.xlsx"},
                                 {"yield_cell", "C7"},
                                 {"pnl_cell", "F7"},
                                 {"recalc_delay", -1.0}});
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["error"]["kind"], "bad_request");
  EXPECT_EQ(script("excel.workbooks").size(), 1u);  // the open was rolled back
  // An unknown operation is refused when the fault is added, so a misspelt name cannot sit there
  // without ever matching.
  r = sim::call_method(transport, "excel.fault.add", Json{{"op", "ws.bogus"}});
  EXPECT_EQ(r["error"]["kind"], "bad_request");
}

TEST_F(SimComTest, SimPlatformOffersTheRuntimeOverItsTransport) {
  // A second transport on the same dispatcher reaches the same world, so the platform sees the
  // workbook that the fixture opened.
  sim::SimPlatform platform(std::make_unique<simdesk::InProcessTransport>(world.dispatcher), clock);
  EXPECT_EQ(platform.com().bind_running_file(BOOK)->worksheets("Main")->range_value("C7"),
            ComValue::real(3.0));
}

}  // namespace
}  // namespace orvane::platform
