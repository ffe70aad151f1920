// Calibration and the send-target tests in process, driving an in-process simulated desktop on a
// fake clock: the trader's click, Notepad's window and what it received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/machine.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "app/web/console_fixture.h"
#include "base/file.h"
#include "simdesk/desk_fixture.h"
#include "support/sample_profile.h"

namespace orvane::app::web {
namespace {

using orvane::testing::valid_profile;
using platform::Hwnd;
using ::testing::StartsWith;

// Posts to the console's calibration and send-test endpoints while a simulated desktop stands in
// for the screen, the mouse and Notepad. SetUp puts that desktop into options_, stores a valid
// profile and remembers the calibration. A test then opens Notepad or leaves it closed, schedules
// clicks on the desktop's clock, changes state files where needed, and posts. It judges the result
// from four sides: the answer, the audit records, the stored calibration and what the window
// received. The console and the tests share the state files, so a test must write status, profile
// or calibration before the request that should see it.
class SendEndpoints : public ConsoleAppTest {
 protected:
  void SetUp() override {
    ConsoleAppTest::SetUp();
    // Set before a test sends its first request, so that the console works on the simulated
    // desktop from the start.
    options_.desktop = &desk.platform;
    // Development without an admin server: the stored profile counts as authorized.
    state::save_profile_raw(valid_profile());  // mode 2: Notepad is the send target
    // The calibration as it stood before the test. Comparing it with the file later shows whether
    // an endpoint saved anything and whether the device id survived.
    machine = identity::load_identity().first;
  }

  Hwnd open_notepad() { return desk.call("desktop.open_notepad")["hwnd"].get<Hwnd>(); }
  // Gives what the window got: "events" holds its input and "text" what was typed into it.
  Json received(Hwnd hwnd) { return desk.call("desktop.received", Json{{"hwnd", hwnd}}); }
  // No watcher runs here. The guards go by the status file, so writing a state into it is enough
  // to make the console believe in one.
  void set_state(const std::string& state) {
    state::RuntimeStatus status;
    status.state = state;
    state::write_runtime_status(status);
  }
  // Reduces an answer to a comparable pair. Only a 400 is parsed for its "detail"; another status
  // keeps the raw body, so an unexpected 500 with plain text shows up in the comparison instead of
  // as a parse error.
  static std::pair<int, std::string> outcome(const HttpResponse& res) {
    if (res.status != 400) return {res.status, res.body};
    return {res.status, base::parse_json(res.body).at("detail").get<std::string>()};
  }
  // The one CALIBRATION record expected, with the profile's mode and Notepad's title.
  void expect_record(const std::string& event_detail, const Json& x, const Json& y) {
    // Exactly one record may exist, so a test that checks several requests in turn has to remove
    // the audit file in between.
    const std::vector<Json> records = audit_records();
    // Stops before records[0] is read from an empty list. A failed ASSERT leaves only this helper;
    // the calling test goes on.
    ASSERT_EQ(records.size(), 1u);
    const Json& r = records[0];
    EXPECT_EQ(r["event"], "CALIBRATION");
    EXPECT_EQ(r["event_detail"], event_detail);
    EXPECT_EQ(
        r["detail"],
        (Json{{"mode", 2}, {"click_window", "메모장"}, {"send_input_x", x}, {"send_input_y", y}}));
    EXPECT_EQ(keys_of(r),
              (std::vector<std::string>{"event_id", "timestamp", "event", "event_detail", "detail",
                                        "name", "device_id", "engine_version"}));
    EXPECT_EQ(r["name"], "Desk A");
    EXPECT_EQ(r["device_id"], machine.machine_id);
    EXPECT_EQ(r["engine_version"], "0.3.9");
  }

  simdesk::testing::DeskFixture desk;
  state::MachineCalibration machine;
};

// Both reasons to refuse hold in the first loop, so the text of the answer proves which guard is
// asked first.
TEST_F(SendEndpoints, GuardsRefuseARunningWatchFirstThenAnUnsignedProfile) {
  const Hwnd notepad = open_notepad();
  set_env("VELMO_ADMIN_URL", "https://admin.invalid");  // the stored profile is unsigned now
  const std::vector<std::string> guarded = {"/api/calibrate", "/api/test-click",
                                            "/api/test-send-message"};
  set_state("WATCHING");
  for (const std::string& path : guarded) {
    SCOPED_TRACE(path);
    // The confirmation is sent along so that /api/test-send-message cannot refuse for lack of it
    // and hide the watcher's refusal.
    EXPECT_EQ(outcome(post(path, Json{{"confirm", true}})),
              std::make_pair(400, std::string("Stop watcher before changing profile")));
  }
  // "ERROR" counts as stopped, so the first guard lets the request through and the missing
  // signature becomes the reason.
  set_state("ERROR");
  for (const std::string path : {"/api/calibrate", "/api/test-click"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcome(post(path)), std::make_pair(400, std::string("Profile not authorized")));
  }
  // A refusal by a guard leaves no trace, unlike a calibration that starts and fails, which is
  // recorded.
  EXPECT_TRUE(audit_records().empty());
  EXPECT_TRUE(received(notepad)["events"].empty());
  EXPECT_EQ(state::load_or_create_machine(), machine);
}

// The first click, at (100, 100), lies left of and above the window. Taking it would give negative
// ratios.
TEST_F(SendEndpoints, CalibrationTakesTheClickInsideTheWindowAndSavesIt) {
  open_notepad();  // (200, 150) to (1000, 750)
  // A click outside first is passed over; the one inside counts.
  desk.call("input.mouse_schedule",
            Json{{"x", 100}, {"y", 100}, {"press_in", 0.5}, {"release_in", 0.6}});
  desk.call("input.mouse_schedule",
            Json{{"x", 400}, {"y", 300}, {"press_in", 1.0}, {"release_in", 1.1}});
  const HttpResponse res = post("/api/calibrate");
  ASSERT_EQ(res.status, 200) << res.body;
  const Json answer = base::parse_json(res.body);
  // The window is 800 by 600, so the click at (400, 300) gives (400 - 200) / 800 = 0.25 and (300 -
  // 150) / 600 = 0.25.
  EXPECT_EQ(answer, (Json{{"ok", true}, {"send_input_x", 0.25}, {"send_input_y", 0.25}}));
  const state::MachineCalibration saved = state::load_or_create_machine();
  EXPECT_EQ(saved.machine_id, machine.machine_id);
  EXPECT_EQ(saved.send_input_x, 0.25);
  EXPECT_EQ(saved.send_input_y, 0.25);
  expect_record("Saved", 0.25, 0.25);
}

TEST_F(SendEndpoints, CalibrationKeepsTheDeviceIdWhenTheCalibrationFileHadAnother) {
  open_notepad();
  // Only the id differs from the remembered calibration. After the request the remembered id must
  // be back, so the id found in the file is not simply carried over.
  state::MachineCalibration stray = machine;
  stray.machine_id = "stray-id";
  state::save_machine(stray);
  desk.call("input.mouse_schedule",
            Json{{"x", 600}, {"y", 450}, {"press_in", 0.1}, {"release_in", 0.2}});
  ASSERT_EQ(post("/api/calibrate").status, 200);
  EXPECT_EQ(state::load_or_create_machine().machine_id, machine.machine_id);
}

TEST_F(SendEndpoints, FailedCalibrationIsRecordedWithTheStoredPointAndSavesNothing) {
  struct Case {
    const char* name;
    bool notepad;
    std::string error;
  };
  // The order matters: the first case needs a desktop without Notepad, and the window opened for
  // the second stays open.
  const Case cases[] = {
      {"no send target", false, "Send target window not found"},
      {"no click within 20 s", true, "Timed out waiting for click"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // expect_record wants a single record, so the one from the case before has to go.
    fs::remove(state::audit_path());
    if (c.notepad) open_notepad();
    const double start = desk.clock.monotonic();
    EXPECT_EQ(outcome(post("/api/calibrate")), std::make_pair(400, c.error));
    // The 20 seconds pass on the desktop's clock, not in real time.
    if (c.notepad) {
      EXPECT_NEAR(desk.clock.monotonic() - start, 20.0, 0.05);
    }
    // On failure the record holds the point still stored, here (0.5, 0.9), because no new one was
    // taken.
    expect_record("Error: " + c.error, 0.5, 0.9);
    EXPECT_EQ(state::load_or_create_machine(), machine);
  }
}

TEST_F(SendEndpoints, TestClickClicksTheStoredPointOrReportsTheSendError) {
  EXPECT_EQ(outcome(post("/api/test-click")),
            std::make_pair(400, std::string("notepad.exe is not running")));
  expect_record("Error: notepad.exe is not running", 0.5, 0.9);

  fs::remove(state::audit_path());
  const Hwnd notepad = open_notepad();
  state::MachineCalibration moved = machine;
  // Values other than the stored (0.5, 0.9), so a click at the old point would be noticed.
  moved.send_input_x = 0.25;
  moved.send_input_y = 0.5;
  state::save_machine(moved);
  const HttpResponse res = post("/api/test-click");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"({"ok":true})");
  expect_record("Test click ok", 0.25, 0.5);
  const Json got = received(notepad);
  // One click and no text: the test click must not type anything.
  ASSERT_EQ(got["events"].size(), 1u) << got.dump();
  EXPECT_EQ(got["events"][0]["event"], "click");
  EXPECT_EQ(got["text"], "");
  // The ratios are turned back into screen points: 200 + 0.25 * 800 = 400 and 150 + 0.5 * 600 =
  // 450.
  EXPECT_EQ(desk.call("input.cursor_pos"), (Json{{"x", 400}, {"y", 450}}));
}

TEST_F(SendEndpoints, TestSendTargetReportsWithoutClicking) {
  HttpResponse res = post("/api/test-send-target");
  ASSERT_EQ(res.status, 200) << res.body;
  Json answer = base::parse_json(res.body);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "diagnose"}));
  // Without a window the report ends at hwnd=None and the answer is still 200, because a missing
  // target is a finding here and not an error.
  EXPECT_EQ(answer["diagnose"],
            "process_name='notepad.exe'\nrunning=False\npids=set()\n"
            "window_title_needle='메모장'\ninput_ratio=(0.5, 0.9)\nhwnd=None");

  const Hwnd notepad = open_notepad();
  set_state("WATCHING");  // a report reads only, whatever the watcher does
  res = post("/api/test-send-target");
  ASSERT_EQ(res.status, 200) << res.body;
  answer = base::parse_json(res.body);
  // With the stored ratios the point is 200 + 0.5 * 800 = 600 and 150 + 0.9 * 600 = 690.
  EXPECT_THAT(answer["diagnose"].get<std::string>(),
              ::testing::HasSubstr("\nrect=(200, 150, 1000, 750)\nclick_point=(600, 690)"));
  EXPECT_TRUE(received(notepad)["events"].empty());
  EXPECT_TRUE(audit_records().empty());

  // Without a profile there is nothing to report on, and the answer is a server error, not a 400.
  fs::remove(state::profile_path());
  EXPECT_EQ(post("/api/test-send-target").status, 500);
}

TEST_F(SendEndpoints, TestMessageNeedsAConfirmationAndSendsTheTestQuote) {
  const Hwnd notepad = open_notepad();
  // The confirmation is judged by truthiness: a missing key, false, null, 0 and empty text, list
  // or object all count as no.
  for (const Json& body : {Json::object(), Json{{"confirm", false}}, Json{{"confirm", nullptr}},
                           Json{{"confirm", 0}}, Json{{"confirm", ""}},
                           Json{{"confirm", Json::array()}}, Json{{"confirm", Json::object()}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(outcome(post("/api/test-send-message", body)),
              std::make_pair(400, std::string("Confirmation required")));
  }
  EXPECT_TRUE(received(notepad)["events"].empty());

  struct Case {
    const char* name;
    Json instrument;
    Json message_template;
    std::string sent;
  };
  // The test quote uses fixed values, such as 0.0 for yield and pnl, "BUY" for the side and 100
  // for the quantity; the instrument comes from the profile.
  const Case cases[] = {
      {"default template", "24-3", state::DEFAULT_MESSAGE_TEMPLATE, "24-3 00- ㅎㅈ"},
      {"every value", "25-10", "{yield_value} {pnl} {side} {raw_line} {quantity} {raw_token}",
       "0.0 0.0 BUY test 100 00+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::TraderProfile profile = valid_profile();
    profile.instrument = c.instrument;
    profile.message_template = c.message_template;
    state::save_profile_raw(profile);
    // The same window serves both cases and keeps its text, so the new message is checked as an
    // addition to what was there.
    const std::string before = received(notepad)["text"];
    // The text "no" is not empty and therefore confirms; its meaning is not looked at.
    const HttpResponse res = post("/api/test-send-message", Json{{"confirm", "no"}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(base::parse_json(res.body), (Json{{"ok", true}, {"sent", c.sent}}));
    // The message is followed by one line end in the window, which the "sent" field of the answer
    // leaves out.
    EXPECT_EQ(received(notepad)["text"], before + c.sent + "\r\n");
  }
  EXPECT_TRUE(audit_records().empty());
}

// A template that cannot be filled is told as such, before the send target is touched.
TEST_F(SendEndpoints, TestMessageWithATemplateThatCannotBeFilledIsRefused) {
  const Hwnd notepad = open_notepad();
  // Four ways to fail: an unknown conversion, an integer format for a float, an attribute lookup
  // on a value, and a field nested inside a format.
  for (const char* text : {"{raw_token!x}", "{pnl:d}", "{instrument.real}", "{side:{pnl}}"}) {
    SCOPED_TRACE(text);
    state::TraderProfile profile = valid_profile();
    profile.message_template = text;
    state::save_profile_raw(profile);
    const auto [status, detail] = outcome(post("/api/test-send-message", Json{{"confirm", true}}));
    EXPECT_EQ(status, 400);
    EXPECT_THAT(detail, StartsWith("Message_template cannot be filled: "));
  }
  // Notepad was open all along, so its empty event list shows that the template is filled before
  // any input is sent.
  EXPECT_TRUE(received(notepad)["events"].empty());
}

TEST_F(SendEndpoints, TestMessageFailuresAreServerErrors) {
  // No send target: the sender's failure is not turned into a refusal.
  EXPECT_EQ(post("/api/test-send-message", Json{{"confirm", true}}).status, 500);
  EXPECT_EQ(post("/api/test-send-message", std::string("not json")).status, 500);
  fs::remove(state::profile_path());
  // Notepad is opened so that the missing profile, and not a missing window, is what fails.
  open_notepad();
  EXPECT_EQ(post("/api/test-send-message", Json{{"confirm", true}}).status, 500);
}

}  // namespace
}  // namespace orvane::app::web
