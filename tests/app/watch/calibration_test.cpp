// Capturing the calibration click: where a press inside the send target fell, as fractions of
// its rectangle, on the simulated desktop's mouse and the fake clock.
#include "app/watch/calibration.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "send/send.h"
#include "send/send_fixture.h"

namespace orvane::app::watch {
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

// The trader's clicks scheduled on the simulated clock while the capture polls.
TEST_F(Calibration, ScheduledClicksFollowThePressReleaseStates) {
  struct Click {
    int x, y;
    double press_in, release_in;
  };
  struct Case {
    const char* what;
    std::vector<Click> clicks;
    double timeout;
    std::optional<std::pair<double, double>> result;  // none: timed out
    double returns_at;                                // seconds after the start
  };
  const Case cases[] = {
      {"inside: the release is seen within one poll",
       {{400, 300, 0.1, 0.5}},
       20.0,
       std::pair{0.25, 0.25},
       0.51},
      {"an outside press counts for nothing until released; then an inside one",
       {{1200, 300, 0.1, 0.3}, {600, 690, 0.6, 0.8}},
       20.0,
       std::pair{0.5, 0.9},
       0.81},
      {"held past the deadline", {{200, 150, 0.5, 3.0}}, 1.0, std::pair{0.0, 0.0}, 3.01},
      {"press and release between two polls are not seen",
       {{400, 300, 0.021, 0.029}},
       0.1,
       std::nullopt,
       0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double start = clock.monotonic();
    for (const Click& k : c.clicks)
      call("input.mouse_schedule", Json{{"x", k.x},
                                        {"y", k.y},
                                        {"press_in", k.press_in},
                                        {"release_in", k.release_in},
                                        {"release_x", 10},
                                        {"release_y", 10}});
    std::optional<std::pair<double, double>> result;
    try {
      result = capture_click_ratio(notepad_config(), c.timeout, platform);
    } catch (const CalibrationError& e) {
      EXPECT_STREQ(e.what(), "Timed out waiting for click");
    }
    EXPECT_EQ(result, c.result);
    EXPECT_NEAR(clock.monotonic() - start, c.returns_at, 0.021);  // within a poll
  }
}

}  // namespace
}  // namespace orvane::app::watch
