/*
 * Checks a simulated spreadsheet application, reached through handles that stand for applications,
 * workbooks, sheets and entries of the running object table. A test gets a handle by binding to a
 * path or walking a collection, reads or writes cells through it, and moves the fake clock to let
 * calculations, shown errors and timed faults run their course. Failures arrive as ComError, and
 * `failure_of` turns them into a plain HRESULT for comparison. Direct calls on the model, such as
 * opening, closing or freezing a workbook, change the scene without a handle. Two helpers that
 * parse HRESULT texts and cell addresses are checked at the end.
 */
#include "simdesk/excel_model.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvane::simdesk {
namespace {

using platform::ComError;
using platform::ComValue;

constexpr const char* BOOK = "C:\\Books\\Q1.xlsx";

// Each test starts with one open workbook of two sheets, in which F7 on Main follows C7 as -1000 *
// C7 + 3000. The starting 3.0 in C7 makes F7 exactly 0, so any recalculation with another input
// shows.
class ExcelModelTest : public ::testing::Test {
 protected:
  ExcelModelTest() : model(clock) {
    ExcelWorkbookSpec spec;
    spec.full_name = BOOK;
    spec.sheet = "Main";
    spec.other_sheets = {"Notes"};
    spec.yield_cell = "C7";
    spec.pnl_cell = "F7";
    spec.pnl_slope = -1000.0;
    spec.pnl_offset = 3000.0;
    spec.yield = 3.0;
    model.open_workbook(spec);
  }

  // Returns a handle to Main that the caller owns. The workbook handle is released on the way,
  // which leaves the sheet handle usable and the only one still held.
  ExcelHandle bind_main_sheet() {
    ExcelHandle wb = model.com_bind(BOOK);
    ExcelHandle ws = model.wb_worksheets(wb, "Main");
    model.release(wb);
    return ws;
  }

  ExcelHandle app() { return model.com_active_object("Excel.Application"); }

  // Runs `fn` and returns the HRESULT it failed with (0 when it did not fail).
  static std::int32_t failure_of(const std::function<void()>& fn) {
    // Only ComError is turned into a number; any other exception passes through and fails the
    // test.
    try {
      fn();
    } catch (const ComError& e) {
      return e.hresult();
    }
    return 0;
  }

  // Declared before `model`, whose constructor receives it.
  platform::FakeClock clock;
  ExcelModel model;
};

TEST_F(ExcelModelTest, YieldWriteCalculatesForTheDelayThenHoldsTheFormulaValue) {
  model.set_recalc_delay(2.0);
  ExcelHandle ws = bind_main_sheet();
  ExcelHandle a = app();
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::real(0.0));  // -1000 * 3 + 3000

  // The absolute form $C$7 names the same cell as C7, so this write drives the formula too.
  model.ws_set_range_value(ws, "$C$7", ComValue::real(3.15));
  EXPECT_EQ(model.app_calculation_state(a), ComValue::integer(platform::XL_CALC_CALCULATING));
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::real(0.0));  // still the old output
  // One millisecond short of the two-second delay the calculation still runs; the next step
  // reaches the delay exactly and ends it.
  clock.advance(1.999);
  EXPECT_EQ(model.app_calculation_state(a), ComValue::integer(platform::XL_CALC_CALCULATING));
  clock.advance(0.001);
  EXPECT_EQ(model.app_calculation_state(a), ComValue::integer(platform::XL_CALC_DONE));
  // The result is about -150. It is written as the same expression and not as a literal because
  // 3.15 has no exact binary form and the comparison is exact.
  EXPECT_EQ(model.ws_range_value(ws, "f7"), ComValue::real(-1000.0 * 3.15 + 3000.0));
  EXPECT_EQ(model.ws_range_value(ws, "C7"), ComValue::real(3.15));
}

TEST_F(ExcelModelTest, WithoutDelayTheOutputIsThereAtOnce) {
  ExcelHandle ws = bind_main_sheet();
  // Text that reads as a number counts as that number: -1000 * 3.5 + 3000 = -500.
  model.ws_set_range_value(ws, "C7", ComValue::text("3.5"));
  EXPECT_EQ(model.app_calculation_state(app()), ComValue::integer(platform::XL_CALC_DONE));
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::real(-500.0));
  // Text that is no number is accepted by the write; the failure shows up as an error value in the
  // output cell.
  model.ws_set_range_value(ws, "C7", ComValue::text("abc"));
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::error(platform::XL_ERR_VALUE));
  // Other cells and sheets do not drive the formula.
  model.set_cell("Q1.xlsx", "Notes", "C7", ComValue::real(9.0));
  // Had the 9.0 on Notes driven the formula, F7 on Main would now hold -6000. The workbook is
  // found by its file name alone, in any letter case.
  EXPECT_EQ(model.cell("q1.XLSX", "Main", "F7"), ComValue::error(platform::XL_ERR_VALUE));
}

TEST_F(ExcelModelTest, ManualCalculationLeavesTheOutputPendingUntilAutomaticReturns) {
  model.set_calculation(platform::XL_CALCULATION_MANUAL);
  ExcelHandle ws = bind_main_sheet();
  ExcelHandle a = app();
  EXPECT_EQ(model.app_calculation(a), ComValue::integer(platform::XL_CALCULATION_MANUAL));
  // The new input is stored, but F7 keeps its old value and the state reports pending work.
  model.ws_set_range_value(ws, "C7", ComValue::real(2.0));
  EXPECT_EQ(model.app_calculation_state(a), ComValue::integer(platform::XL_CALC_PENDING));
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::real(0.0));
  // Returning to automatic runs the waiting calculation. No delay is set here, so the result,
  // -1000 * 2 + 3000 = 1000, is there at once.
  model.set_calculation(platform::XL_CALCULATION_AUTOMATIC);
  EXPECT_EQ(model.app_calculation_state(a), ComValue::integer(platform::XL_CALC_DONE));
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::real(1000.0));
  EXPECT_THROW(model.set_calculation(7), base::ValueError);
}

TEST_F(ExcelModelTest, FrozenWorkbookKeepsItsStaleOutput) {
  model.set_frozen(BOOK, true);
  ExcelHandle ws = bind_main_sheet();
  model.ws_set_range_value(ws, "C7", ComValue::real(2.0));
  // A frozen workbook reports that calculation is done although F7 still holds 0 where 1000 would
  // be due. The state alone cannot reveal a stale output.
  EXPECT_EQ(model.app_calculation_state(app()), ComValue::integer(platform::XL_CALC_DONE));
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::real(0.0));
}

TEST_F(ExcelModelTest, ShownErrorValueHidesTheOutputForItsTime) {
  ExcelHandle ws = bind_main_sheet();
  // The error covers the output cell only: C7 still reads 3.0. It ends when the clock reaches 0.5
  // seconds, and the value beneath it shows again.
  model.show_error("Q1.xlsx", platform::XL_ERR_NA, 0.5);
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::error(platform::XL_ERR_NA));
  EXPECT_EQ(model.ws_range_value(ws, "C7"), ComValue::real(3.0));
  clock.advance(0.5);
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::real(0.0));

  // Without a duration the error stays until `clear_error`, however far the clock moves.
  model.show_error("Q1.xlsx", platform::XL_ERR_DIV0);
  clock.advance(100.0);
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::error(platform::XL_ERR_DIV0));
  model.clear_error("Q1.xlsx");
  EXPECT_EQ(model.ws_range_value(ws, "F7"), ComValue::real(0.0));
}

// Every operation a fault can name, driven once on a fresh object.
TEST_F(ExcelModelTest, EachOperationFailsWithItsInjectedHresultOnce) {
  // Each function makes its own handles through other operations. That works because a fault names
  // a single operation, so the steps leading up to it still succeed.
  const std::map<std::string, std::function<void()>> calls = {
      {"com.available",
       [&] {
         // This call answers with a bool and does not throw, so a false answer is translated into
         // the HRESULT the loop expects.
         if (!model.com_available()) throw ComError(platform::HR_RPC_E_CALL_REJECTED);
       }},
      {"com.initialize", [&] { model.com_initialize(); }},
      {"com.uninitialize", [&] { model.com_uninitialize(); }},
      {"com.bind", [&] { model.release(model.com_bind(BOOK)); }},
      {"com.active_object", [&] { model.release(app()); }},
      {"rot.get", [&] { model.release(model.rot_get()); }},
      {"rot.enum", [&] { model.release(model.rot_enum(model.rot_get())); }},
      {"rot.bind_context", [&] { model.release(model.rot_bind_context()); }},
      {"rot.next", [&] { model.rot_next(model.rot_enum(model.rot_get())); }},
      {"rot.display_name",
       [&] {
         ExcelHandle m = model.rot_next(model.rot_enum(model.rot_get()));
         model.rot_display_name(m, model.rot_bind_context());
       }},
      {"rot.get_object",
       [&] {
         ExcelHandle rot = model.rot_get();
         ExcelHandle en = model.rot_enum(rot);
         model.rot_next(en);  // the application's entry
         // The second entry is the workbook. The first cannot be used here, because binding the
         // application's entry fails even without a fault.
         model.release(model.rot_get_object(rot, model.rot_next(en)));
       }},
      {"app.calculation", [&] { model.app_calculation(app()); }},
      {"app.calculation_state", [&] { model.app_calculation_state(app()); }},
      {"app.workbooks_count", [&] { model.app_workbooks_count(app()); }},
      {"app.workbooks_item", [&] { model.app_workbooks_item(app(), 1); }},
      {"wb.name", [&] { model.wb_name(model.com_bind(BOOK)); }},
      {"wb.full_name", [&] { model.wb_full_name(model.com_bind(BOOK)); }},
      {"wb.application", [&] { model.wb_application(model.com_bind(BOOK)); }},
      {"wb.worksheets", [&] { model.wb_worksheets(model.com_bind(BOOK), "Main"); }},
      {"wb.worksheets_count", [&] { model.wb_worksheets_count(model.com_bind(BOOK)); }},
      {"wb.worksheets_item", [&] { model.wb_worksheets_item(model.com_bind(BOOK), 2); }},
      {"wb.active_sheet", [&] { model.wb_active_sheet(model.com_bind(BOOK)); }},
      {"ws.name", [&] { model.ws_name(bind_main_sheet()); }},
      {"ws.range_value", [&] { model.ws_range_value(bind_main_sheet(), "C7"); }},
      {"ws.set_range_value",
       [&] { model.ws_set_range_value(bind_main_sheet(), "C7", ComValue::real(1.0)); }},
  };
  // Keeps the table complete: with equal sizes, and `at` throwing on a missing key, each listed
  // operation has exactly one entry. A new operation needs a new entry here.
  ASSERT_EQ(calls.size(), EXCEL_COM_OPS.size());
  for (const auto& op : EXCEL_COM_OPS) {
    SCOPED_TRACE(op);
    const auto& call = calls.at(op);
    // One use and no duration, so the first run of the call meets the fault.
    model.inject_fault(ComFault{op, platform::HR_RPC_E_CALL_REJECTED, "", 1, std::nullopt});
    EXPECT_EQ(failure_of(call), platform::HR_RPC_E_CALL_REJECTED);
    // The second run shows that the fault is used up and that the function succeeds by itself, so
    // the failure above came from the fault.
    EXPECT_EQ(failure_of(call), 0);
  }
}

TEST_F(ExcelModelTest, BusyForNCallsThenAnswers) {
  // Bound before the fault is set, since the calls made while binding would use up some of its
  // three refusals.
  ExcelHandle ws = bind_main_sheet();
  model.inject_fault(ComFault{"*", platform::HR_RPC_E_SERVERCALL_RETRYLATER, "", 3, std::nullopt});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(failure_of([&] { model.ws_range_value(ws, "C7"); }),
              platform::HR_RPC_E_SERVERCALL_RETRYLATER);
  }
  EXPECT_EQ(model.ws_range_value(ws, "C7"), ComValue::real(3.0));
}

TEST_F(ExcelModelTest, BusyForAWhileCoversEveryCallIntoTheApplicationButNotTheRuntime) {
  ExcelHandle ws = bind_main_sheet();
  // A count of 0 with a duration means no limit on the number of calls, only on the time.
  model.inject_fault(ComFault{"*", platform::HR_RPC_E_SERVERCALL_RETRYLATER, "", 0, 0.25});
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(failure_of([&] { model.ws_range_value(ws, "C7"); }),
              platform::HR_RPC_E_SERVERCALL_RETRYLATER);
    // The five reads fall at 0, 0.04, 0.08, 0.12 and 0.16 seconds, and the clock stands at 0.20
    // after the loop, still inside the 0.25.
    clock.advance(0.04);
  }
  EXPECT_EQ(failure_of([&] { model.com_bind(BOOK); }), platform::HR_RPC_E_SERVERCALL_RETRYLATER);
  // "*" does not reach these two: they answer normally while calls into the application are
  // refused.
  EXPECT_EQ(failure_of([&] { model.rot_get(); }), 0);
  EXPECT_EQ(failure_of([&] { model.com_initialize(); }), 0);
  // Brings the clock to 0.26, past the end of the fault.
  clock.advance(0.06);
  EXPECT_EQ(model.ws_range_value(ws, "C7"), ComValue::real(3.0));
}

TEST_F(ExcelModelTest, FaultFamilyAndDescriptionReachTheError) {
  ExcelHandle ws = bind_main_sheet();
  // "ws.*" covers the sheet operations as a family; the text given here becomes part of the
  // error's message.
  model.inject_fault(ComFault{"ws.*", platform::HR_E_FAIL,
                              "The object invoked has disconnected from its clients", 1,
                              std::nullopt});
  try {
    model.ws_name(ws);
    FAIL() << "no error";
  } catch (const ComError& e) {
    EXPECT_EQ(e.hresult(), platform::HR_E_FAIL);
    EXPECT_NE(std::string(e.what()).find("disconnected from its clients"), std::string::npos);
  }
  // Bad faults are refused when they are set, both for an unknown operation and for a negative
  // count.
  EXPECT_THROW(model.inject_fault(ComFault{"ws.nope", 0, "", 1, std::nullopt}), base::ValueError);
  EXPECT_THROW(model.inject_fault(ComFault{"ws.name", 0, "", -1, std::nullopt}), base::ValueError);
}

TEST_F(ExcelModelTest, ClosedWorkbookAndQuitApplicationAnswerGone) {
  // All three handles are taken while the workbook is open, so the calls below meet handles whose
  // object has gone.
  ExcelHandle wb = model.com_bind(BOOK);
  ExcelHandle ws = model.wb_worksheets(wb, "Main");
  ExcelHandle a = model.wb_application(wb);
  model.close_workbook("q1.xlsx");
  EXPECT_EQ(failure_of([&] { model.wb_full_name(wb); }), platform::HR_RPC_E_DISCONNECTED);
  EXPECT_EQ(failure_of([&] { model.ws_range_value(ws, "C7"); }), platform::HR_RPC_E_DISCONNECTED);
  // A new bind fails differently from an old handle: nothing is registered under the path any
  // more, whereas the old handles report a lost connection.
  EXPECT_EQ(failure_of([&] { model.com_bind(BOOK); }), platform::HR_MK_E_UNAVAILABLE);
  // The application outlives its last workbook and still answers, now with a count of 0.
  EXPECT_EQ(model.app_workbooks_count(a), 0);

  model.quit_application();
  EXPECT_EQ(failure_of([&] { model.app_calculation(a); }), platform::HR_RPC_S_SERVER_UNAVAILABLE);
  // The same handle answered "disconnected" while the application ran. Once the application has
  // quit, that takes precedence.
  EXPECT_EQ(failure_of([&] { model.wb_name(wb); }), platform::HR_RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(failure_of([&] { app(); }), platform::HR_MK_E_UNAVAILABLE);
}

TEST_F(ExcelModelTest, MissingSheetAndBadAddressAnswerAsTheApplicationDoes) {
  ExcelHandle wb = model.com_bind(BOOK);
  try {
    model.wb_worksheets(wb, "Nope");
    FAIL() << "no error";
  } catch (const ComError& e) {
    EXPECT_EQ(e.hresult(), platform::HR_DISP_E_BADINDEX);
    EXPECT_NE(std::string(e.what()).find("Invalid index"), std::string::npos);
  }
  // The sheet is found in any letter case, but its name comes back as it was given.
  ExcelHandle ws = model.wb_worksheets(wb, "notes");  // letter case ignored
  EXPECT_EQ(model.ws_name(ws), "Notes");
  try {
    // Only single cells can be read; a range of several is refused. The HRESULT is the general
    // exception code, and the application's own code appears in the message.
    model.ws_range_value(ws, "A1:B2");
    FAIL() << "no error";
  } catch (const ComError& e) {
    EXPECT_EQ(e.hresult(), platform::HR_XL_E_EXCEPTION);
    EXPECT_NE(std::string(e.what()).find("0x800A03EC"), std::string::npos);
  }
}

TEST_F(ExcelModelTest, CollectionsAndActiveSheet) {
  ExcelWorkbookSpec second;
  second.full_name = "D:\\Other\\Book2.xlsx";
  model.open_workbook(second);
  ExcelHandle a = app();
  ASSERT_EQ(model.app_workbooks_count(a), 2);
  // Items are numbered from 1 in the order of opening, so with two workbooks 3 is the first bad
  // index.
  EXPECT_EQ(model.wb_full_name(model.app_workbooks_item(a, 2)), "D:\\Other\\Book2.xlsx");
  EXPECT_EQ(failure_of([&] { model.app_workbooks_item(a, 3); }), platform::HR_DISP_E_BADINDEX);

  ExcelHandle wb = model.app_workbooks_item(a, 1);
  EXPECT_EQ(model.wb_name(wb), "Q1.xlsx");
  ASSERT_EQ(model.wb_worksheets_count(wb), 2);
  EXPECT_EQ(model.ws_name(model.wb_worksheets_item(wb, 2)), "Notes");
  EXPECT_EQ(model.ws_name(model.wb_active_sheet(wb)), "Main");
  model.set_active_sheet(BOOK, "");
  // Having no active sheet is not an error: the answer is handle 0.
  EXPECT_EQ(model.wb_active_sheet(wb), 0);
}

TEST_F(ExcelModelTest, RunningObjectTableListsApplicationsAndWorkbooksInOrder) {
  ExcelWorkbookSpec other;
  other.full_name = "E:\\Second\\Q1.xlsx";
  // Puts the workbook in a second application, which gets an entry of its own in the table.
  other.instance = 2;
  model.open_workbook(other);

  ExcelHandle rot = model.rot_get();
  ExcelHandle en = model.rot_enum(rot);
  ExcelHandle ctx = model.rot_bind_context();
  model.close_workbook("E:\\Second\\Q1.xlsx");  // the enumerator keeps its snapshot
  std::vector<std::string> names;
  // Handle 0 marks the end of the walk. Each moniker is a reference of its own and is released
  // once its name is read.
  while (ExcelHandle m = model.rot_next(en)) {
    names.push_back(model.rot_display_name(m, ctx));
    model.release(m);
  }
  // Each application comes directly before its workbooks. Both applications show the same display
  // name, so the name cannot tell them apart.
  EXPECT_EQ(names, (std::vector<std::string>{EXCEL_APP_DISPLAY_NAME, BOOK, EXCEL_APP_DISPLAY_NAME,
                                             "E:\\Second\\Q1.xlsx"}));
  EXPECT_EQ(model.rot_next(en), 0);

  // A failed Next loses its moniker; the walk can go on after it.
  ExcelHandle en2 = model.rot_enum(rot);
  model.inject_fault(ComFault{"rot.next", platform::HR_E_FAIL, "", 1, std::nullopt});
  // The entry lost here is the application's, which is why the next one is the workbook.
  EXPECT_EQ(failure_of([&] { model.rot_next(en2); }), platform::HR_E_FAIL);
  EXPECT_EQ(model.rot_display_name(model.rot_next(en2), ctx), BOOK);
}

TEST_F(ExcelModelTest, TableMonikersBindOnlyToWorkbooksStillRegistered) {
  ExcelWorkbookSpec other;
  other.full_name = "E:\\Second\\Q2.xlsx";
  model.open_workbook(other);
  ExcelHandle rot = model.rot_get();
  ExcelHandle en = model.rot_enum(rot);
  // The first entry is the application's. This local name hides the fixture's `app()` for the rest
  // of the test.
  ExcelHandle app = model.rot_next(en);
  ExcelHandle book = model.rot_next(en);
  ExcelHandle second = model.rot_next(en);
  EXPECT_EQ(failure_of([&] { model.rot_get_object(rot, app); }), platform::HR_E_NOINTERFACE);
  EXPECT_EQ(model.wb_full_name(model.rot_get_object(rot, book)), BOOK);
  // The moniker in `second` outlives the workbook, but binding looks at what is registered now and
  // so finds nothing.
  model.close_workbook("Q2.xlsx");
  EXPECT_EQ(failure_of([&] { model.rot_get_object(rot, second); }), platform::HR_MK_E_UNAVAILABLE);
}

TEST_F(ExcelModelTest, FileBindingMatchesTheTablesPathWhateverCaseAndSeparators) {
  EXPECT_EQ(model.wb_name(model.com_bind("c:/books/q1.XLSX")), "Q1.xlsx");
  // Binding needs the full path. A bare file name is not enough here, although `close_workbook`
  // and `show_error` accept one.
  EXPECT_EQ(failure_of([&] { model.com_bind("Q1.xlsx"); }), platform::HR_MK_E_UNAVAILABLE);
  EXPECT_EQ(failure_of([&] { model.com_active_object("Word.Application"); }),
            platform::HR_CO_E_CLASSSTRING);
}

TEST_F(ExcelModelTest, ReferenceStatisticsCountHandlesUntilReleased) {
  ComStats before = model.stats();
  ExcelHandle wb = model.com_bind(BOOK);
  ExcelHandle ws = model.wb_worksheets(wb, "Main");
  ComStats during = model.stats();
  // One reference for the workbook and one for the sheet, measured against the count before them.
  EXPECT_EQ(during.live_references, before.live_references + 2);
  EXPECT_EQ(during.live_by_kind["workbook"], 1);
  EXPECT_EQ(during.live_by_kind["worksheet"], 1);
  model.release(ws);
  model.release(wb);
  // The second release of the same handle is deliberate. It counts as a bad release and leaves
  // both the live count and `released` alone, so the latter rises by 2, not 3.
  model.release(wb);
  ComStats after = model.stats();
  EXPECT_EQ(after.live_references, before.live_references);
  EXPECT_EQ(after.released - before.released, 2);
  EXPECT_EQ(after.bad_releases, 1);
  EXPECT_EQ(failure_of([&] { model.wb_name(wb); }), platform::HR_E_POINTER);
}

TEST_F(ExcelModelTest, OpeningRefusesBadRequests) {
  ExcelWorkbookSpec spec;
  // The same path in other letter case counts as the same workbook.
  spec.full_name = "c:\\books\\q1.xlsx";
  EXPECT_THROW(model.open_workbook(spec), base::ValueError);  // already open
  spec.full_name = "C:\\x.xlsx";
  spec.yield_cell = "C7";
  // A column of four letters lies outside the sheet, whose last column is XFD, so the whole
  // opening is refused.
  spec.pnl_cell = "ZZZZ1";
  EXPECT_THROW(model.open_workbook(spec), base::ValueError);
  // The refused opening left nothing behind, so there is no workbook of that name to close.
  EXPECT_THROW(model.close_workbook("C:\\x.xlsx"), base::ValueError);
}

TEST_F(ExcelModelTest, SnapshotPutsEverythingBack) {
  // `snapshot` returns a function that puts the model back as it was at this point; everything
  // below happens after it.
  auto restore = model.snapshot();
  ExcelHandle ws = bind_main_sheet();
  model.ws_set_range_value(ws, "C7", ComValue::real(2.0));
  model.close_workbook(BOOK);
  restore();
  // The sheet handle was never released; it disappears because it was made after the snapshot.
  EXPECT_EQ(model.stats().live_references, 0);
  // The workbook is open again with its first input. Had the written 2.0 survived, F7 would be
  // 1000.
  EXPECT_EQ(model.cell(BOOK, "Main", "F7"), ComValue::real(0.0));
}

TEST(HresultFromText, NamesAndNumbersInEitherForm) {
  EXPECT_EQ(hresult_from_text("busy"), platform::HR_RPC_E_SERVERCALL_RETRYLATER);
  EXPECT_EQ(hresult_from_text("0x800706BA"), platform::HR_RPC_S_SERVER_UNAVAILABLE);
  // 2147549450 is 0x8001010A read as unsigned, and -2147417846 is the same 32 bits read as signed,
  // so both give one HRESULT.
  EXPECT_EQ(hresult_from_text("2147549450"), platform::HR_RPC_E_SERVERCALL_RETRYLATER);
  EXPECT_EQ(hresult_from_text("-2147417846"), platform::HR_RPC_E_SERVERCALL_RETRYLATER);
  // This number needs 33 bits; it is refused, not cut down to 32.
  EXPECT_EQ(hresult_from_text("0x1FFFFFFFF"), std::nullopt);
  EXPECT_EQ(hresult_from_text("slow"), std::nullopt);
}

TEST(NormalizeCellAddress, AcceptsSingleA1AddressesOnly) {
  // Dollar signs are dropped and letters raised to capitals. XFD1048576 is the last cell of a
  // sheet, so XFE1 and A1048577 are each one step outside. Rows start at 1 and take no leading
  // zero.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"C7", "C7"}, {"$c$7", "C7"},   {"xfd1048576", "XFD1048576"},
      {"XFE1", {}}, {"A1048577", {}}, {"A0", {}},
      {"A07", {}},  {"7C", {}},       {"A1:B2", {}},
      {"", {}},     {"$$A1", {}},     {"AB", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_cell_address(in), want) << in;
}

}  // namespace
}  // namespace orvane::simdesk
