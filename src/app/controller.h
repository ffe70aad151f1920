// The watcher control's services shared with the watcher run.
#pragma once

#include "app/profile.h"

namespace orvane::excel {
class ExcelBridge;
}

namespace orvane::app {

// The yield prefix of a run: the profile's yield_prefix read as a number (a number as it is, a
// text parsed with blanks around it allowed). A value that is no number raises the reading's
// base::ValueError / base::TypeError. The Excel link is accepted and never consulted.
double resolve_yield_prefix(const TraderProfile& profile, const excel::ExcelBridge& excel);

}  // namespace orvane::app
