// Capturing the calibration click: where a press inside the send target fell, as fractions of
// its rectangle, on the simulated desktop's mouse and the fake clock.
#include "app/calibration.h"

#include <gtest/gtest.h>

#include "send/send.h"
#include "send/send_fixture.h"

namespace orvane::app {
namespace {

using platform::Hwnd;
using Json = base::Json;
using send::testing::notepad_config;

class Calibration : public send::testing::SendDesk {
 protected:
  Calibration() {
    notepad = call("desktop.open_notepad")["hwnd"];  // rectangle (200, 150, 1000, 750)
  }
  std::string error_of(double timeout_seconds) {
    try {
      capture_click_ratio(notepad_config(), timeout_seconds, platform);
    } catch (const CalibrationError& e) {
      return e.what();
    }
    return "";
  }
  void press(int x, int y) { call("input.mouse_press", Json{{"x", x}, {"y", y}}); }
  Hwnd notepad = 0;
};

TEST_F(Calibration, NoWindowOrAnEmptyOneIsRefusedBeforeWaiting) {
  call("desktop.set_window", Json{{"hwnd", notepad}, {"rect", {200, 150, 200, 750}}});
  const double start = clock.monotonic();
  EXPECT_EQ(error_of(20.0), "Invalid send window size");
  call("desktop.close_window", Json{{"hwnd", notepad}});
  EXPECT_EQ(error_of(20.0), "Send target window not found");
  EXPECT_DOUBLE_EQ(clock.monotonic(), start);
}

TEST_F(Calibration, WithoutAPressInsideTheWaitEndsAtTheDeadline) {
  EXPECT_EQ(error_of(0.0), "Timed out waiting for click");
  EXPECT_EQ(error_of(-1.0), "Timed out waiting for click");
  const double start = clock.monotonic();
  EXPECT_EQ(error_of(1.0), "Timed out waiting for click");
  EXPECT_NEAR(clock.monotonic() - start, 1.0, 0.021);
  // A press outside the window, held, never counts.
  press(1001, 300);
  EXPECT_EQ(error_of(1.0), "Timed out waiting for click");
}

// A press held from the start counts at the first poll; a button that is never released gives
// the fractions of the press after the release wait.
TEST_F(Calibration, HeldPressInsideGivesThePressFractionsWithinTheWindow) {
  struct Case {
    int x, y;
    double rx, ry;
  };
  const Case cases[] = {
      {600, 690, 0.5, 0.9},
      {200, 150, 0.0, 0.0},
      // The right and bottom edges count as inside but lie outside the window: the last pixel's
      // fractions instead, so a click there stays inside.
      {1000, 750, 799.0 / 800, 599.0 / 600},
  };
  for (const Case& c : cases) {
    press(c.x, c.y);
    const double start = clock.monotonic();
    const auto [rx, ry] = capture_click_ratio(notepad_config(), 1.0, platform);
    EXPECT_DOUBLE_EQ(rx, c.rx) << c.x;
    EXPECT_DOUBLE_EQ(ry, c.ry) << c.y;
    EXPECT_NEAR(clock.monotonic() - start, CALIBRATION_RELEASE_WAIT_SECONDS, 0.011);
    const auto [sx, sy] =
        send::relative_point(200, 150, 800, 600, rx, ry);  // where a send would click
    EXPECT_LT(sx, 1000);
    EXPECT_LT(sy, 750);
  }
}

}  // namespace
}  // namespace orvane::app
