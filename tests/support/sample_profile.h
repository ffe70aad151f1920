// A trader profile that passes validation, for tests that need any valid profile.
#pragma once

#include "app/state/profile.h"

namespace orvane::testing {

inline app::state::TraderProfile valid_profile() {
  return app::state::TraderProfile{.profile_name = "Desk A",
                                   .instrument = "25-10",
                                   .excel_workbook = "C:\\Desk\\Book1.xlsx",
                                   .excel_sheet = "Sheet1",
                                   .yield_input_cell = "D19",
                                   .pnl_cell = "E5"};
}

}  // namespace orvane::testing
