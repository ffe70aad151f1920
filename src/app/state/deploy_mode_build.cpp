// What the build fixes of the deploy mode: a forced mode and whether this is the packaged
// program. Kept apart from the rest so that one build folder can hold the packaged program (this
// file compiled again for it alone, with its settings) beside the tests of the plain library.
#include "app/state/deploy_mode.h"

#ifndef ORVANE_DEPLOY_MODE_BUILD
#define ORVANE_DEPLOY_MODE_BUILD ""
#endif

namespace orvane::app::state {

const std::string_view DEPLOY_MODE_BUILD = ORVANE_DEPLOY_MODE_BUILD;

bool is_frozen_binary() {
#if defined(ORVANE_PACKAGED_BUILD)
  return true;
#else
  return false;
#endif
}

}  // namespace orvane::app::state
