/*
 * Checks how a trader's profile, a machine calibration and the developer defaults become a Config,
 * and how a profile and a yield prefix become one InstrumentSlot. Many profile fields are Json, so
 * the tests feed text, numbers and null and pin which are converted, which are trimmed and which
 * are refused. The Config tests run on a temporary data folder, because building a Config creates
 * a folder on disk; the slot tests need none.
 */
#include "app/watch/adapter.h"

#include <gtest/gtest.h>

#include <string>

#include "app/state/temp_data_dir.h"
#include "base/error.h"
#include "config/loader.h"

namespace fs = std::filesystem;

namespace orvane::app::watch {
namespace {

using base::Json;

class AdapterTest : public orvane::testing::TempDataDir {
 protected:
  // Many fields carry outer blanks or the wrong case on purpose, so that an expected clean value
  // also proves the clean-up. Mode and title are parameters because together they decide the
  // window fields.
  static state::TraderProfile profile(Json mode, Json title) {
    return state::TraderProfile{.profile_name = "Desk A",
                                .instrument = " 25-10 ",
                                .looking_for = " offer ",
                                .required_qty = "50",
                                .excel_workbook = " C:\\Desk\\book.xlsx ",
                                .excel_sheet = " Sheet1 ",
                                .yield_input_cell = " d19 ",
                                .pnl_cell = "e5",
                                .mode = std::move(mode),
                                .velmo_chat_title = std::move(title),
                                .sent_after = " LOOP ",
                                .message_template = " {instrument} ok "};
  }
  // One ratio is text and the other a number: both forms must arrive in the Config as plain
  // doubles.
  state::MachineCalibration machine{
      .machine_id = "m", .send_input_x = "0.25", .send_input_y = 0.75};
};

struct ModeCase {
  Json mode;
  Json title;
  std::string source_title, source_process, send_process, send_title;
};

TEST_F(AdapterTest, WindowFieldsOfTheThreeModes) {
  const std::string velmo(config::VELMO_PROCESS), notepad(config::NOTEPAD_PROCESS),
      notepad_title(config::NOTEPAD_TITLE), tembrix(config::TEMBRIX_TITLE);
  // Mode 1 reads and sends in the same titled window; mode 2 reads there but sends to Notepad;
  // mode 3 has its own fixed source title and no source process. The mode itself is converted
  // first: " 2 " is trimmed and 2.7 is cut to 2.
  const ModeCase cases[] = {
      {1, " Desk Room ", "Desk Room", velmo, velmo, "Desk Room"},
      {2, " Desk Room ", "Desk Room", velmo, notepad, notepad_title},
      {" 2 ", "Desk Room", "Desk Room", velmo, notepad, notepad_title},
      {2.7, "Desk Room", "Desk Room", velmo, notepad, notepad_title},
      // An empty title stays empty: no fall-back to the preset title.
      {2, "", "", velmo, notepad, notepad_title},
      // Mode 3 never reads the title, so even an absent one is fine.
      {3, "Desk Room", tembrix, "", notepad, notepad_title},
      {3, nullptr, tembrix, "", notepad, notepad_title},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.dump() + " " + c.title.dump());
    const config::Config cfg = config_from_profile(profile(c.mode, c.title), machine);
    // The text row is written out as 2, since get<double> would throw on a string; for numbers the
    // cast drops the fraction, 2.7 to 2.
    EXPECT_EQ(cfg.mode, c.mode.is_string() ? 2 : static_cast<std::int64_t>(c.mode.get<double>()));
    EXPECT_EQ(cfg.source_window_title, c.source_title);
    EXPECT_EQ(cfg.source_process_name, c.source_process);
    EXPECT_EQ(cfg.send_process_name, c.send_process);
    EXPECT_EQ(cfg.send_window_title, c.send_title);
  }
}

TEST_F(AdapterTest, ConvertsTrimsAndCopiesTheDefaults) {
  const config::Config cfg = config_from_profile(profile(2, "Desk Room"), machine);
  EXPECT_EQ(cfg.excel_workbook, "C:\\Desk\\book.xlsx");
  EXPECT_EQ(cfg.excel_sheet, "Sheet1");
  // Unlike the workbook and the sheet, the template keeps its outer blanks, as they are part of
  // the message.
  EXPECT_EQ(cfg.message_template, " {instrument} ok ");
  EXPECT_EQ(cfg.send_input_x, 0.25);
  EXPECT_EQ(cfg.send_input_y, 0.75);
  EXPECT_EQ(cfg.sent_after, "loop");
  // The test sets none of the next four values in the profile or the calibration, so they show
  // what the defaults supply.
  EXPECT_EQ(cfg.poll_interval_ms, 300);
  EXPECT_EQ(cfg.sanity_abs_floor, 100000000.0);
  EXPECT_EQ(cfg.send_paste_pause_seconds, 0.05);
  EXPECT_EQ(cfg.log_level, "INFO");
  // With no path argument, config_path is the bare word "profile"; a path given by the caller
  // replaces it, as with "elsewhere" below.
  EXPECT_EQ(cfg.config_path, fs::path("profile"));
  EXPECT_EQ(cfg.stop_flag_path, dev_dir() / "watcher.stop");
  EXPECT_EQ(cfg.log_path, dev_dir() / "logs" / "watcher.log");
  // Only the logs folder is created. The flag and the log are just named: the flag's presence asks
  // a watcher to stop, so it must not appear here.
  EXPECT_TRUE(fs::is_directory(dev_dir() / "logs"));
  EXPECT_FALSE(fs::exists(cfg.stop_flag_path));
  EXPECT_FALSE(fs::exists(cfg.log_path));

  // Ratios outside 0..1 pass through: only the calibration's own check tests the range.
  state::MachineCalibration wide{.machine_id = "m", .send_input_x = 1.5, .send_input_y = -1.0};
  const config::Config wide_cfg =
      config_from_profile(profile(2, "Desk Room"), wide, state::DEFAULTS, fs::path("elsewhere"));
  EXPECT_EQ(wide_cfg.send_input_x, 1.5);
  EXPECT_EQ(wide_cfg.config_path, fs::path("elsewhere"));
}

TEST_F(AdapterTest, SentAfterFallsBackOnlyWhenEmpty) {
  // The blanks and the capital show that a default is cleaned like a profile value: " Loop " gives
  // "loop".
  const state::DeveloperDefaults loop_defaults{.sent_after_default = " Loop "};
  // Emptiness is tested before the trim. An empty string or null takes the default, but three
  // blanks count as a value and are then trimmed to an empty string.
  struct {
    Json sent_after;
    const state::DeveloperDefaults* defaults;
    const char* expected;
  } cases[] = {
      {"", &state::DEFAULTS, "one-shot"},   {nullptr, &state::DEFAULTS, "one-shot"},
      {" LOOP ", &state::DEFAULTS, "loop"}, {"   ", &state::DEFAULTS, ""},
      {"", &loop_defaults, "loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent_after.dump());
    state::TraderProfile p = profile(2, "Desk Room");
    p.sent_after = c.sent_after;
    EXPECT_EQ(config_from_profile(p, machine, *c.defaults).sent_after, c.expected);
  }
}

TEST_F(AdapterTest, FailuresReachTheCallerUnwrapped) {
  // "two" already fails in the conversion to a number; 4 converts and is refused afterwards by the
  // check of the known modes, with a different error type.
  EXPECT_THROW(config_from_profile(profile("two", "Desk"), machine), base::ValueError);
  try {
    config_from_profile(profile(4, "Desk"), machine);
    FAIL();
  } catch (const config::ConfigError& e) {
    EXPECT_STREQ(e.what(), "MODE must be 1, 2, or 3, got 4");
  }
  // Mode 1 needs the title, so a null that mode 3 accepts is a type error here.
  EXPECT_THROW(config_from_profile(profile(1, nullptr), machine), base::TypeError);
  state::TraderProfile p = profile(2, "Desk");
  // A number in a text field is refused, not turned into a sheet named "5".
  p.excel_sheet = 5;
  EXPECT_THROW(config_from_profile(p, machine), base::TypeError);
  state::MachineCalibration bad{.machine_id = "m", .send_input_x = "left"};
  EXPECT_THROW(config_from_profile(profile(2, "Desk"), bad), base::ValueError);
}

TEST_F(AdapterTest, WithSendRatiosChangesOnlyTheClickPoint) {
  const config::Config cfg = config_from_profile(profile(2, "Desk Room"), machine);
  const config::Config moved = with_send_ratios(cfg, 0.3, 0.8);
  EXPECT_EQ(moved.send_input_x, 0.3);
  EXPECT_EQ(moved.send_input_y, 0.8);
  EXPECT_EQ(cfg.send_input_x, 0.25);
  // Putting the old ratios back must give an equal Config, which proves that no other field
  // changed on the way. The line above shows that cfg itself was left alone.
  EXPECT_EQ(with_send_ratios(moved, 0.25, 0.75), cfg);
  EXPECT_EQ(with_send_ratios(cfg, 1.5, -1.0).send_input_x, 1.5);
}

TEST(SlotFromProfile, NormalisesEveryField) {
  state::TraderProfile p{.instrument = " 25-10 ",
                         .looking_for = " offer ",
                         .required_qty = "50",
                         .yield_input_cell = " d19 ",
                         .pnl_cell = "e5"};
  const excel::InstrumentSlot slot = slot_from_profile(p, "3.5");
  // Comparing the whole slot also pins row and qty_cell, which the profile does not supply: they
  // stay 0 and empty. Cell names are trimmed and upper-cased, " d19 " to "D19", and the prefix
  // text "3.5" becomes a number.
  EXPECT_EQ(slot, (excel::InstrumentSlot{.instrument = "25-10",
                                         .row = 0,
                                         .looking_for = "OFFER",
                                         .required_side = "SELL",
                                         .qty_abs = 50,
                                         .yield_prefix = 3.5,
                                         .input_cell = "D19",
                                         .qty_cell = "",
                                         .pnl_cell = "E5"}));

  // A fractional number is cut, 1.9 to 1, whereas the text "1.5" is refused in the next test. The
  // sign is kept, so -5 stays -5.
  struct {
    Json qty;
    std::int64_t expected;
  } quantities[] = {{"50", 50}, {1.9, 1}, {-5, -5}};
  for (const auto& q : quantities) {
    p.required_qty = q.qty;
    EXPECT_EQ(slot_from_profile(p, 3.0).qty_abs, q.expected);
  }
  p.looking_for = "bid";
  EXPECT_EQ(slot_from_profile(p, 3.0).required_side, "BUY");
}

TEST(SlotFromProfile, Failures) {
  state::TraderProfile p{
      .instrument = "25-10", .looking_for = "BUY", .yield_input_cell = "D19", .pnl_cell = "E5"};
  try {
    slot_from_profile(p, 3.0);
    FAIL();
  } catch (const base::ValueError& e) {
    EXPECT_STREQ(e.what(), "Looking_for must be BID or OFFER, got 'BUY'");
  }
  // Each field is repaired before the next one is broken. Otherwise an earlier fault could raise
  // the expected error type and hide that the new one is accepted.
  p.looking_for = "BID";
  EXPECT_THROW(slot_from_profile(p, "x"), base::ValueError);
  p.required_qty = "1.5";
  EXPECT_THROW(slot_from_profile(p, 3.0), base::ValueError);
  p.required_qty = 100;
  p.pnl_cell = nullptr;
  EXPECT_THROW(slot_from_profile(p, 3.0), base::TypeError);
}

}  // namespace
}  // namespace orvane::app::watch
