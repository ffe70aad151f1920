// Setting up and checking the send target from the console, before a watch starts:
// POST /api/calibrate takes the trader's next click in the send-target window as the click
// point; /api/test-click clicks once there; /api/test-send-target reports what a send would
// aim at; /api/test-send-message really sends a confirmation made from a fixed test quote.
//
// Each request builds its run configuration anew from the files as they are, so a new click
// point takes effect at the next test. None of them talks to the watcher; the ones that move
// the mouse refuse while a watch runs, since the watcher drives the same mouse, keyboard and
// clipboard.
#include <string>
#include <utility>

#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/field_values.h"
#include "app/state/machine.h"
#include "app/state/profile.h"
#include "app/watch/adapter.h"
#include "app/watch/calibration.h"
#include "app/web/handler_support.h"
#include "app/web/server.h"
#include "send/send.h"

namespace orvane::app::web {

namespace {

constexpr double CALIBRATION_TIMEOUT_SECONDS = 20.0;

platform::Platform& desktop_of(const ConsoleOptions& options) {
  return options.desktop ? *options.desktop : platform::default_platform();
}

// What calibration and the test click work with: the verified applied profile, the machine
// calibration on disk and the run configuration of the two, and this device's id.
struct SendSetup {
  state::TraderProfile profile;
  state::MachineCalibration machine;
  config::Config cfg;
  std::string device_id;
  base::Json device_machine_id;

  // One CALIBRATION record with the given click point.
  void record(std::string_view event_detail, const base::Json& x, const base::Json& y) const {
    append_console_record("CALIBRATION", event_detail,
                          state::calibration_detail(profile.mode, cfg.send_window_title, x, y),
                          profile.profile_name, device_id);
  }
  void record_stored(std::string_view event_detail) const {
    record(event_detail, machine.send_input_x, machine.send_input_y);
  }
};

SendSetup send_setup(state::TraderProfile profile) {
  state::MachineCalibration machine = identity::load_or_create_machine_locked();
  config::Config cfg = watch::config_from_profile(profile, machine);
  // Of the identity only the device record counts: the click point is the one loaded above.
  auto [identity_machine, device] = identity::load_identity();
  return {std::move(profile), std::move(machine), std::move(cfg), device.device_id,
          identity_machine.machine_id};
}

// The run configuration of a profile with the machine calibration on disk.
config::Config config_of(const state::TraderProfile& profile) {
  return watch::config_from_profile(profile, identity::load_or_create_machine_locked());
}

}  // namespace

Answer ConsoleApp::api_calibrate(const HttpRequest&) {
  require_stopped();
  SendSetup setup = send_setup(require_authorized());
  std::pair<double, double> ratio;
  try {
    ratio =
        watch::capture_click_ratio(setup.cfg, CALIBRATION_TIMEOUT_SECONDS, desktop_of(options_));
  } catch (const watch::CalibrationError& e) {
    setup.record_stored(std::string("Error: ") + e.what());
    throw HttpError(e.what());
  }
  const auto [x, y] = ratio;
  state::MachineCalibration machine = setup.machine;
  machine.send_input_x = x;
  machine.send_input_y = y;
  // Keeps the id the identity load aligned with the device while the click was awaited.
  machine.machine_id = setup.device_machine_id;
  state::save_machine(machine);
  setup.record("Saved", x, y);
  return json_answer({{"ok", true}, {"send_input_x", x}, {"send_input_y", y}});
}

Answer ConsoleApp::api_test_click(const HttpRequest&) {
  require_stopped();
  const SendSetup setup = send_setup(require_authorized());
  try {
    send::click_only(setup.cfg, desktop_of(options_));
  } catch (const send::SendError& e) {
    setup.record_stored(std::string("Error: ") + e.what());
    throw HttpError(e.what());
  }
  setup.record_stored("Test click ok");
  return json_answer({{"ok", true}});
}

Answer ConsoleApp::api_test_send_target(const HttpRequest&) {
  // The applied profile as stored, signed or not.
  const config::Config cfg = config_of(state::load_profile());
  return json_answer({{"ok", true}, {"diagnose", send::diagnose(cfg, desktop_of(options_))}});
}

Answer ConsoleApp::api_test_send_message(const HttpRequest& req) {
  // A test paste during a watch would race the watcher's own click, paste and Enter.
  require_stopped();
  const base::Json body = json_object_body(req);
  if (state::is_falsy(body.value("confirm", base::Json(nullptr))))
    throw HttpError("Confirmation required");

  const state::TraderProfile profile = state::load_profile();
  const config::Config cfg = config_of(profile);
  // A template that cannot be filled is refused before anything on the desktop is touched.
  std::string text;
  try {
    text = watch::sample_message(profile);
  } catch (const state::ProfileError& e) {
    throw HttpError(e.what());
  }
  send::send_text(text, cfg, desktop_of(options_));
  return json_answer({{"ok", true}, {"sent", text}});
}

}  // namespace orvane::app::web
