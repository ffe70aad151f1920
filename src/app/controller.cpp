#include "app/controller.h"

#include "base/read.h"

namespace orvane::app {

double resolve_yield_prefix(const TraderProfile& profile, const excel::ExcelBridge& /*excel*/) {
  return base::read_number(profile.yield_prefix);
}

}  // namespace orvane::app
