// Click-point calibration: waits for the trader's left click inside the send-target window and
// returns where it fell as fractions of the window's width and height, the values the machine
// calibration keeps as send_input_x and send_input_y.
#pragma once

#include <utility>

#include "base/error.h"
#include "config/loader.h"
#include "platform/platform.h"

namespace orvane::app::watch {

// "Send target window not found", "Invalid send window size" or "Timed out waiting for click".
class CalibrationError : public base::Error {
 public:
  using Error::Error;
};

// How long a press inside the window may be held before its fractions are returned anyway.
inline constexpr double CALIBRATION_RELEASE_WAIT_SECONDS = 5.0;

// Finds the send target (send::find_target_window), reads its rectangle once, then polls the
// left button until `timeout_seconds` have passed on the platform's monotonic clock: every
// 0.02 s while up, 0.05 s after a press outside the rectangle (which counts only once released
// and pressed again). A press inside (edges included) waits for the release, polling every
// 0.01 s for at most CALIBRATION_RELEASE_WAIT_SECONDS, and returns the fractions of the press
// position, from 0 to that of the last pixel inside ((width - 1) / width), so a click at the
// fractions stays in the window. Platform errors of the rectangle and cursor reads pass through.
std::pair<double, double> capture_click_ratio(const config::Config& cfg,
                                              double timeout_seconds = 20.0,
                                              platform::Platform& p = platform::default_platform());

}  // namespace orvane::app::watch
