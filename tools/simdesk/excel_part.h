// The workbook application as a part of the simulated desktop: the ExcelModel's methods on the
// dispatcher, its statistics section "excel", and its command-line commands.
//
// COM side (what src/platform/sim/com.cpp calls; each object argument is "handle"):
//   excel.com.available, excel.com.initialize, excel.com.uninitialize,
//   excel.com.bind {path}, excel.com.active_object {prog_id}, excel.release,
//   excel.rot.get, excel.rot.enum, excel.rot.bind_context, excel.rot.next,
//   excel.rot.display_name {bind_context}, excel.rot.get_object {moniker},
//   excel.app.calculation, excel.app.calculation_state,
//   excel.app.workbooks_count, excel.app.workbooks_item {position}, excel.wb.name,
//   excel.wb.full_name, excel.wb.application, excel.wb.worksheets {sheet},
//   excel.wb.worksheets_count, excel.wb.worksheets_item {position}, excel.wb.active_sheet,
//   excel.ws.name, excel.ws.range_value {address}, excel.ws.set_range_value {address, value}.
//   A failed call answers {"kind": "com", "message", "hresult", "description"}.
//
// Scripting side (tests, the command line and scenario files, whose steps are these calls):
//   excel.open {full_name, sheet?, other_sheets?, yield_cell?, pnl_cell?, pnl_slope?,
//               pnl_offset?, yield?, instance?, recalc_delay?}
//   excel.close {workbook}               excel.quit {instance?}
//   excel.set_calculation {mode, instance?}   mode: -4105/-4135/2 or automatic/manual/
//                                              semiautomatic
//   excel.set_recalc_delay {seconds, instance?}
//   excel.freeze {workbook, frozen?}     excel.show_error {workbook, code, seconds?}
//   excel.clear_error {workbook}         excel.set_active_sheet {workbook, sheet}
//   excel.set_cell {workbook, sheet, address, value}    excel.cell {workbook, sheet, address}
//   excel.workbooks                      excel.fault.add {op, hresult?, description?, times?,
//                                                         for_seconds?}
//   excel.fault.clear
// Values use the wire form of platform/sim/com.h; `code` is a signed error code or a name such
// as "#N/A"; `hresult` a number or a name (hresult_from_text).
#pragma once

#include "simdesk/cli.h"
#include "simdesk/excel_model.h"
#include "simdesk/world.h"

namespace orvane::simdesk {

class ExcelPart : public Part {
 public:
  explicit ExcelPart(platform::Clock& clock) : model_(clock) {}
  void register_methods(Dispatcher& dispatcher) override;
  ExcelModel& model() { return model_; }

 private:
  ExcelModel model_;
};

void add_excel_commands(CommandRegistry& registry);

}  // namespace orvane::simdesk
