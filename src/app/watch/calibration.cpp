#include "app/watch/calibration.h"

#include <algorithm>

#include "send/send.h"

namespace orvane::app::watch {
namespace {

constexpr double POLL_SECONDS = 0.02;
constexpr double OUTSIDE_PAUSE_SECONDS = 0.05;
constexpr double RELEASE_POLL_SECONDS = 0.01;

// The fraction of `offset` in `length`, from 0 to that of the last pixel inside: a rectangle's
// right and bottom edges lie outside the window.
double fraction(int offset, int length) {
  const double last_inside = static_cast<double>(length - 1) / length;
  return std::clamp(static_cast<double>(offset) / length, 0.0, last_inside);
}

}  // namespace

std::pair<double, double> capture_click_ratio(const config::Config& cfg, double timeout_seconds,
                                              platform::Platform& p) {
  const std::optional<platform::Hwnd> hwnd = send::find_target_window(cfg, p);
  if (!hwnd || *hwnd == 0) throw CalibrationError("Send target window not found");
  platform::WindowManager& wm = p.windows();
  const platform::Rect r = wm.get_window_rect(*hwnd);
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) throw CalibrationError("Invalid send window size");

  platform::Clock& clock = p.clock();
  const double deadline = clock.monotonic() + timeout_seconds;
  bool was_down = false;
  while (clock.monotonic() < deadline) {
    const bool down = wm.is_left_button_down();
    if (down && !was_down) {
      const platform::Point at = wm.get_cursor_pos();
      if (at.x < r.left || at.x > r.right || at.y < r.top || at.y > r.bottom) {
        was_down = true;
        clock.sleep(OUTSIDE_PAUSE_SECONDS);
        continue;
      }
      // A stuck button must not hold the caller (the console's request thread) for ever.
      const double give_up = clock.monotonic() + CALIBRATION_RELEASE_WAIT_SECONDS;
      while (wm.is_left_button_down() && clock.monotonic() < give_up)
        clock.sleep(RELEASE_POLL_SECONDS);
      return {fraction(at.x - r.left, width), fraction(at.y - r.top, height)};
    }
    was_down = down;
    clock.sleep(POLL_SECONDS);
  }
  throw CalibrationError("Timed out waiting for click");
}

}  // namespace orvane::app::watch
