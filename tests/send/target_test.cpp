// Finding the send target: the click point, the ranking of candidate windows, the title and
// process tests, and the sender's own failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "send/send.h"
#include "send/send_fixture.h"

namespace orvane::send::testing {
namespace {

using platform::Point;

// Checks target selection from the inside out: the arithmetic of the click point, the rank of one
// window, the search that keeps the best-ranked match, and the error raised when nothing matches.
// The point tests are pure calculation; the others open windows on a simulated desktop and hand
// the sender the same platform object. Windows stay open within a test, so later expectations
// depend on what earlier steps left behind. An injected fault likewise stays armed until it is
// used up or cleared.
TEST(RelativePoint, TruncatesEachProductTowardZero) {
  struct Case {
    int left, top, width, height;
    double rx, ry;
    Point expected;
  };
  // The offset is cut before the corner is added. In the last row 28 * 0.9 = 25.2 becomes 25,
  // giving -31975; cutting the sum -31974.8 would give -31974. The third row likewise gives 10 - 1
  // = 9, not 8.
  const Case cases[] = {
      {100, 200, 100, 50, 0.29, 0.5, {128, 225}},  // 100 * 0.29 is 28.999999999999996
      {0, 0, 101, 500, 0.5, 0.9, {50, 450}},
      {10, 10, 3, 3, -0.5, 1.5, {9, 14}},  // -1.5 truncates to -1, not -2; nothing clamped
      {-32000, -32000, 160, 28, 0.5, 0.9, {-31920, -31975}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relative_point(c.left, c.top, c.width, c.height, c.rx, c.ry), c.expected)
        << c.width << " x " << c.rx;
}

TEST(RelativePoint, RefusesProductsThatAreNoFiniteNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(relative_point(0, 0, 100, 100, std::nan(""), 0.5), base::ValueError);
  EXPECT_THROW(relative_point(0, 0, 100, 100, 0.5, inf), base::ValueError);
  // The product 1e302 is still finite, but it fits no int, and converting such a double to int is
  // undefined in C++.
  EXPECT_THROW(relative_point(0, 0, 100, 100, 1e300, 0.5), base::ValueError);
}

class Target : public SendDesk {};

// Rectangles are left, top, right, bottom. The scores add 4 for visible, 2 for not minimised and 1
// per full 10,000 square pixels: 600 x 400 gives 4 + 2 + 24 = 30. A minimised window gets nothing
// for its area, so the 1000 x 800 one stays at 4.
TEST_F(Target, ScoreCountsVisibilityRestoredStateAndWholeTenThousandsOfArea) {
  struct Case {
    const char* what;
    std::vector<int> rect;
    bool visible, minimised;
    ui::WindowRank expected;
  };
  const Case cases[] = {
      {"visible 600 x 400", {0, 0, 600, 400}, true, false, {true, 30}},
      {"hidden 1000 x 800", {0, 0, 1000, 800}, false, false, {false, 82}},
      {"9,999 square pixels", {0, 0, 99, 101}, true, false, {true, 6}},
      {"10,000 square pixels", {0, 0, 100, 100}, true, false, {true, 7}},
      {"negative width", {500, 0, 0, 400}, true, false, {true, 6}},
      // The product is clamped as a whole: two negative sides make a positive area.
      {"negative width and height", {500, 500, 0, 400}, true, false, {true, 11}},
      {"minimised (reported far off screen)", {0, 0, 1000, 800}, true, true, {true, 4}},
  };
  for (const Case& c : cases) {
    Hwnd h = open_window("app.exe", "x", c.rect, c.visible, c.minimised);
    EXPECT_EQ(ui::_rank_window(h, platform), c.expected) << c.what;
  }
  // A window that vanished after the enumeration: not visible, not minimised, no rectangle.
  Hwnd gone = open_window("app.exe", "x");
  call("desktop.close_window", Json{{"hwnd", gone}});
  // The 2 comes from the "not minimised" answer alone.
  EXPECT_EQ(ui::_rank_window(gone, platform), (ui::WindowRank{false, 2}));
}

// Visibility is compared before the score: the visible window at 30 beats the hidden one at 82.
TEST_F(Target, VisibleWindowWinsOverALargerHiddenOneThenScoreThenEnumerationOrder) {
  Hwnd visible = open_window("notepad.exe", "a - 메모장", {0, 0, 600, 400});
  const auto pid = pid_of(visible);
  // The shared pid makes this window belong to the notepad process although it is opened with an
  // empty image name.
  open_window("", "b - 메모장", {0, 0, 1000, 800}, false, false, pid);
  EXPECT_EQ(find_target_window(notepad_config(), platform), visible);

  // Among hidden windows the score decides; among equals the first enumerated (frontmost).
  call("desktop.set_window", Json{{"hwnd", visible}, {"visible", false}});
  // Once hidden, the first window scores 2 + 24 = 26 and the second keeps 82; this one gets 2 +
  // 200 = 202.
  Hwnd hidden_large = open_window("", "c - 메모장", {0, 0, 2000, 1000}, false, false, pid);
  EXPECT_EQ(find_target_window(notepad_config(), platform), hidden_large);
  Hwnd twin = open_window("", "d - 메모장", {0, 0, 2000, 1000}, false, false, pid);
  // Both score 202. The later-opened twin is in front and enumerated first, so an equal rank must
  // not replace the match already held.
  EXPECT_EQ(find_target_window(notepad_config(), platform), twin);
}

TEST_F(Target, TitleContainsTheNeedleIgnoringCaseAndTheProcessMustBeTheTarget) {
  struct Case {
    const char* needle;
    const char* title;
    bool hit;
  };
  // The needle is used as given: its leading space is not trimmed, so " Desk 7" misses a title
  // that starts with "Desk". An empty needle matches even an empty title, and case is ignored
  // beyond ASCII too.
  const Case cases[] = {
      {"Desk 7", "desk 7 - chat", true},
      {"Desk 7", "BOND DESK 7", true},
      {"Desk 7", "Desk7", false},
      {" Desk 7", "Desk 7 room", false},
      {"", "", true},
      {"ΣΟΦΊΑ", "σοφία desk", true},
  };
  for (const Case& c : cases) {
    // The process name also ignores case: "Chat.EXE" is found as "chat.exe".
    Hwnd h = open_window("Chat.EXE", c.title);
    // The same title in another program's window is never a hit.
    const Hwnd other = open_window("other.exe", c.title);
    EXPECT_EQ(find_target_window(send_config("chat.exe", c.needle), platform),
              c.hit ? std::optional<Hwnd>(h) : std::nullopt)
        << c.needle << " in " << c.title;
    // Both windows must go before the next row. A leftover "desk 7 - chat" would turn the expected
    // miss on "Desk7" into a hit.
    call("desktop.close_window", Json{{"hwnd", h}});
    call("desktop.close_window", Json{{"hwnd", other}});
  }
  // Hidden and minimised windows of the target process are candidates too.
  Hwnd minimised = open_window("chat.exe", "Desk 7", {0, 0, 100, 100}, false, true);
  open_window("other.exe", "Desk 7 mirror", {0, 0, 1900, 1000});
  // The match has the lowest possible rank, hidden with score 0, yet it is returned: rank only
  // orders candidates and never rejects one. The large visible window loses because of its
  // process.
  EXPECT_EQ(find_target_window(send_config("CHAT.exe", "desk 7"), platform), minimised);
}

TEST_F(Target, AWindowThatFailsTheTestIsNoHitAndTheSearchGoesOn) {
  Hwnd first = open_window("app.exe", "one", {0, 0, 1000, 1000});
  Hwnd second = open_window("app.exe", "two", {0, 0, 10, 10});
  EXPECT_EQ(ui::_find_best(
                [&](Hwnd h) {
                  // The later-opened window is enumerated first, so this exception comes before
                  // the match is reached. A search that stopped here would return nothing.
                  if (h == second) throw std::runtime_error("window vanished");
                  return h == first || h == second;
                },
                platform),
            first);
  EXPECT_EQ(ui::_find_best([](Hwnd) { return false; }, platform), std::nullopt);
}

TEST_F(Target, MissingProcessOrWindowIsASendErrorAndEnumerationFailuresPassThrough) {
  // No process: nothing is enumerated (a failing enumeration would show).
  fault(Json{{"call", "window.enum_top"}, {"times", 5}});
  // Had the windows been enumerated, the armed fault would have surfaced as a PlatformError
  // instead of an empty result.
  EXPECT_EQ(find_target_window(notepad_config(), platform), std::nullopt);
  try {
    ensure_target_window(notepad_config(), platform);
    FAIL();
  } catch (const SendError& e) {
    EXPECT_STREQ(e.what(), "notepad.exe is not running");
  }
  // The unused faults have to be removed, or the next search would fail in enumeration rather than
  // on the title.
  call("fault.clear");

  open_window("chat.exe", "Desk 8");
  try {
    ensure_target_window(send_config("chat.exe", "Desk 7"), platform);
    FAIL();
  } catch (const SendError& e) {
    // The process exists now, so the message names the title instead. The two texts tell a stopped
    // program from a missing window.
    EXPECT_STREQ(e.what(), "Window containing title 'Desk 7' not found");
  }
  fault(Json{{"call", "window.enum_top"}});
  EXPECT_THROW(ensure_target_window(send_config("chat.exe", "Desk 8"), platform),
               platform::PlatformError);
  // The single fault was spent by the call above, so the same search now succeeds; the failure
  // leaves nothing behind that blocks a later attempt.
  EXPECT_NE(ensure_target_window(send_config("chat.exe", "Desk 8"), platform), 0);
}

}  // namespace
}  // namespace orvane::send::testing
