// The message sender as the rest of the system uses it (see send/ui.h).
#pragma once

#include "send/ui.h"

namespace orvane::send {

using ui::activate_window;
using ui::click_only;
using ui::diagnose;
using ui::ensure_target_window;
using ui::find_target_window;
using ui::relative_point;
using ui::send_text;
using ui::SendError;

}  // namespace orvane::send
