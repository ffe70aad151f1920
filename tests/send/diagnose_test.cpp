// The send-target report, line for line.
#include <gtest/gtest.h>

#include "send/send.h"
#include "send/send_fixture.h"

namespace orvane::send::testing {
namespace {

// GoogleTest builds a new fixture for each test, so pids start again at 4100 and can be written
// out as literals.
class Diagnose : public SendDesk {};

TEST_F(Diagnose, WithoutProcessOrWindowTheReportEndsAtHwndNone) {
  EXPECT_EQ(diagnose(notepad_config(), platform),
            "process_name='notepad.exe'\n"
            "running=False\n"
            "pids=set()\n"
            "window_title_needle='메모장'\n"
            "input_ratio=(0.5, 0.9)\n"
            "hwnd=None");
  call("desktop.open_notepad");  // pid 4100
  call("desktop.open_notepad");  // pid 4104
  // The process name matches whatever its case, but no window title contains "it's", so
  // running=True still ends at hwnd=None. The apostrophe switches the needle to double quotes, as
  // in Python's repr.
  EXPECT_EQ(diagnose(send_config("NOTEPAD.EXE", "it's", 1.0, 0.0), platform),
            "process_name='NOTEPAD.EXE'\n"
            "running=True\n"
            "pids={4100, 4104}\n"
            "window_title_needle=\"it's\"\n"
            "input_ratio=(1.0, 0.0)\n"
            "hwnd=None");
}

TEST_F(Diagnose, WithAWindowItsHandleTitleRectangleAndClickPoint) {
  const Hwnd notepad = call("desktop.open_notepad")["hwnd"];
  ASSERT_EQ(notepad, 0x10010);
  // The window is 800 by 600, so the click point is 200 + 0.5 * 800 = 600 and 150 + 0.9 * 600 =
  // 690.
  EXPECT_EQ(diagnose(notepad_config(), platform),
            "process_name='notepad.exe'\n"
            "running=True\n"
            "pids={4100}\n"
            "window_title_needle='메모장'\n"
            "input_ratio=(0.5, 0.9)\n"
            "hwnd=0x00010010 title='제목 없음 - 메모장'\n"
            "rect=(200, 150, 1000, 750)\n"
            "click_point=(600, 690)");
  // A minimised window reports the rectangle the window manager gives, far off screen.
  call("desktop.set_window", Json{{"hwnd", notepad}, {"minimised", true}});
  const std::string report = diagnose(notepad_config(1e-05, 1.0), platform);
  EXPECT_NE(report.find("input_ratio=(1e-05, 1.0)\n"), std::string::npos) << report;
  // The width is 160, so x is offset by only 0.0016 and must stay at -32000; truncating the
  // negative sum toward zero would give -31999. Ratio 1.0 lands on the bottom edge, -31972.
  EXPECT_NE(report.find("\nrect=(-32000, -32000, -31840, -31972)\nclick_point=(-32000, -31972)"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace orvane::send::testing
