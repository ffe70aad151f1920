// Test fixture: an in-process simulated desktop on a fake clock for the sender and the
// calibration, with the program log captured in a file.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/loader.h"
#include "core/logger.h"
#include "send/send.h"
#include "simdesk/desk_fixture.h"
#include "support/sample_config.h"
#include "support/temp_dir.h"

namespace orvane::send::testing {

// A confirmation as the watcher types it.
inline const std::string CONFIRMATION = "25-10 45+ 100억 ㅎㅈ";

using platform::Hwnd;
using Json = base::Json;

// A run configuration with the given send target and click point, every pause `pause` seconds.
inline config::Config send_config(std::string process, std::string title, double x = 0.5,
                                  double y = 0.9, double pause = 0.05) {
  return orvane::testing::sample_config({.send_input_x = x,
                                         .send_input_y = y,
                                         .send_process_name = std::move(process),
                                         .send_window_title = std::move(title),
                                         .send_pause_seconds = pause});
}

inline config::Config notepad_config(double x = 0.5, double y = 0.9) {
  return send_config("notepad.exe", "메모장", x, y);
}

// Sends; the SendError's message, or "" when the send succeeded.
inline std::string send_error(const std::string& text, const config::Config& cfg,
                              platform::Platform& p) {
  try {
    send_text(text, cfg, p);
  } catch (const SendError& e) {
    return e.what();
  }
  return "";
}

class SendDesk : public simdesk::testing::DeskFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset_logging_for_tests();
    core::setup_logger(log_dir_.path() / "watcher.log", "INFO");
  }
  void TearDown() override { core::reset_logging_for_tests(); }

  platform::WindowManager& wm() { return platform.windows(); }

  // The log's messages (date, time and level cut off, the level kept in front: "INFO ...").
  std::vector<std::string> log_lines() {
    std::ifstream in(log_dir_.path() / "watcher.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return out;
  }

  Json received(Hwnd hwnd) { return call("desktop.received", Json{{"hwnd", hwnd}}); }
  Json window_state(Hwnd hwnd) {
    const Json windows = call("desktop.windows");
    for (const Json& w : windows)
      if (w["hwnd"] == hwnd) return w;
    return Json();
  }
  // A top-level window of a new process (or of `pid`).
  Hwnd open_window(const std::string& image, const std::string& title,
                   std::vector<int> rect = {300, 200, 1100, 800}, bool visible = true,
                   bool minimised = false, std::uint32_t pid = 0) {
    Json args{{"image", image},
              {"title", title},
              {"rect", rect},
              {"visible", visible},
              {"minimised", minimised}};
    if (pid != 0) args["pid"] = pid;
    return call("desktop.open_window", args)["hwnd"].get<Hwnd>();
  }
  std::uint32_t pid_of(Hwnd hwnd) {
    std::uint32_t pid = 0;
    wm().get_window_thread_process_id(hwnd, &pid);
    return pid;
  }

 private:
  orvane::testing::TempDir log_dir_{"orvane-send-"};
};

// The messenger's "Bond Desk" room behind Notepad, with the handles of both and of their
// input boxes.
class MessengerAndNotepad : public SendDesk {
 protected:
  MessengerAndNotepad() {
    Json m = call("desktop.open_messenger", Json{{"title", "Bond Desk"}});
    messenger = m["hwnd"];
    input_box = m["input"];
    Json n = call("desktop.open_notepad");  // in front, in the foreground
    notepad = n["hwnd"];
    edit = n["edit"];
  }
  config::Config messenger_config() { return send_config("VelmoMessenger.exe", "Bond Desk"); }
  std::string send(const std::string& text, const config::Config& cfg) {
    return send_error(text, cfg, platform);
  }
  // The events a window and its descendants received, by name.
  std::vector<std::string> events(Hwnd hwnd) {
    const Json got = received(hwnd);
    std::vector<std::string> out;
    for (const Json& e : got["events"]) out.push_back(e["event"]);
    return out;
  }
  bool topmost(Hwnd hwnd) { return window_state(hwnd)["topmost"].get<bool>(); }

  Hwnd messenger = 0, input_box = 0, notepad = 0, edit = 0;
};

}  // namespace orvane::send::testing
