// The Excel link as the rest of the program uses it. Its public names, all in orvane::excel:
//
//   ExcelBridge, ExcelBridgeError, ExcelDisconnected, InstrumentSlot, StopRequested,
//   bind_slot_cells, excel_cv_error_name, is_excel_busy, is_excel_gone, normalize_instrument,
//   parse_watch_row, pick_matching_workbook, prefix_from_prev_yield,
//   rot_names_matching_workbook, to_float, workbook_bind_paths, workbook_matches_open,
//   bind_open_workbook.
//
// The preflight's workbook_identity and assert_calculation_automatic, and the profile
// adapter's InstrumentSlot, come from the module headers themselves.
#pragma once

#include "excel/bridge.h"            // IWYU pragma: export
#include "excel/cell_value.h"        // IWYU pragma: export
#include "excel/errors.h"            // IWYU pragma: export
#include "excel/instrument_slot.h"   // IWYU pragma: export
#include "excel/workbook_binding.h"  // IWYU pragma: export
