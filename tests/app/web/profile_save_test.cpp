// POST /api/profile in process: the draft save, the runtime-settings save into the signed
// applied profile, the click point set by value, and the local apply of development.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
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
#include "support/sample_profile.h"

namespace orvane::app::web {
namespace {

using orvane::testing::valid_profile;

// The fixture sets up signing keys, an admin address and a device identity, so a save without
// `runtime_only` becomes a draft. `apply_signed` puts a profile in place as if the administrator
// had approved it, and `files` takes the snapshots that are compared before and after a refusal.
class ProfileSave : public ConsoleAppTest {
 protected:
  void SetUp() override {
    ConsoleAppTest::SetUp();
    use_signing_keys();
    // An admin server is configured (it is never called here): drafts and runtime settings.
    set_env("VELMO_ADMIN_URL", "https://admin.invalid");
    identity::load_identity();  // the device exists, as once the console has served its page
  }

  // The applied profile, signed by the administrator.
  static state::TraderProfile apply_signed(state::TraderProfile profile) {
    // Writes both files directly, past the endpoint under test. The signature is made over this
    // very profile, so a later edit of a signed field in the file makes it invalid.
    state::save_profile_raw(profile);
    identity::save_profile_signature(identity::sign_profile_dict(profile));
    return profile;
  }

  static Json body_of(const state::TraderProfile& profile) { return profile.to_dict(); }

  // The answer's status and detail (or body when it has none).
  static std::pair<int, std::string> outcome(const HttpResponse& res) {
    if (res.status != 400) return {res.status, res.body};
    return {res.status, base::parse_json(res.body).at("detail").get<std::string>()};
  }

  // What a refused save must leave as it was.
  struct Files {
    // A missing file is nullopt and an empty one an empty string, so creating an empty file also
    // counts as a change.
    std::optional<std::string> profile, signature, draft, machine, audit;
    bool operator==(const Files&) const = default;
    // GoogleTest finds this by argument-dependent lookup and prints the five texts when a
    // comparison fails, in the order of the fields.
    friend void PrintTo(const Files& f, std::ostream* os) {
      for (const auto& text : {f.profile, f.signature, f.draft, f.machine, f.audit})
        *os << (text ? *text : "(none)") << "\n";
    }
  };
  static std::optional<std::string> content(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return base::read_file(path);
  }
  static Files files() {
    return {content(state::profile_path()), content(identity::profile_signature_path()),
            content(state::profile_draft_path()), content(state::machine_path()),
            content(state::audit_path())};
  }
};

TEST_F(ProfileSave, RefusedWhileAWatchRunsBeforeTheBodyIsRead) {
  apply_signed(valid_profile());
  state::RuntimeStatus status;
  status.state = "WATCHING";
  state::write_runtime_status(status);
  const Files before = files();
  // `not json` gives a 500 once it is parsed, so the 400 shows that the watch is checked first.
  // The third body would move the click point, and the comparison of the files shows that it did
  // not.
  for (const std::string body :
       {"{}", "not json", R"({"runtime_only": true, "send_input_x": 0.1})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(outcome(post("/api/profile", body)),
              std::make_pair(400, std::string("Stop watcher before changing profile")));
  }
  EXPECT_EQ(files(), before);
}

TEST_F(ProfileSave, DraftTakesTheAppliedVersionAndTemplateAndNoPrefixCell) {
  state::TraderProfile applied = valid_profile();
  applied.profile_version = 4;
  applied.message_template = "{instrument} ok";
  apply_signed(applied);

  Json body = body_of(valid_profile());
  // Five members that the draft does not take as sent: the name is trimmed, version 99 gives way
  // to the applied 4, the prefix cell is emptied, the empty template is filled from the applied
  // profile, and the unknown member is dropped.
  body["profile_name"] = "  Desk B \t";
  body["profile_version"] = 99;
  body["yield_prefix_cell"] = "B2";
  body["message_template"] = "";
  body["unknown"] = "dropped";
  const HttpResponse res = post("/api/profile", body);
  ASSERT_EQ(res.status, 200) << res.body;
  const Json answer = base::parse_json(res.body);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "draft", "mode", "authorized"}));
  EXPECT_EQ(answer["mode"], "draft");
  // This speaks of the applied profile, which still has its valid signature, and not of the draft.
  EXPECT_EQ(answer["authorized"], true);
  const Json& draft = answer["draft"];
  EXPECT_EQ(draft["profile_name"], "Desk B");
  EXPECT_EQ(draft["profile_version"], 4);
  EXPECT_EQ(draft["yield_prefix_cell"], "");
  EXPECT_EQ(draft["message_template"], "{instrument} ok");
  EXPECT_EQ(state::load_profile_draft().to_dict(), draft);
  EXPECT_EQ(state::load_profile(), applied);  // the applied profile is not touched

  const std::vector<Json> records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["event"], "PROFILE");
  EXPECT_EQ(records[0]["event_detail"], "Draft saved");
  EXPECT_EQ(records[0]["detail"], state::profile_detail(draft));
  EXPECT_EQ(records[0]["name"], "Desk B");
  EXPECT_EQ(records[0]["device_id"], identity::load_identity().second.device_id);
  EXPECT_EQ(records[0]["engine_version"], "0.3.9");
}

TEST_F(ProfileSave, DraftWithoutAnAppliedProfile) {
  struct Case {
    const char* name;
    Json changes;
    int status;
    std::string detail;  // the refusal, or the draft's field checked below
  };
  // A null in `changes` stands for an empty body, while a null for `message_template` inside it is
  // a value sent to the endpoint. Refusals fill `detail`; the other cases leave it empty. Mode 1
  // ends after one send, so a `loop` sent with it is turned into `one-shot` and not refused.
  const Case cases[] = {
      {"empty body", nullptr, 400, "Profile_name is required"},
      {"no template: the default", {{"message_template", nullptr}}, 200, ""},
      {"mode 1 ends after one send", {{"mode", 1}, {"sent_after", "loop"}}, 200, ""},
      {"mode that is no number", {{"mode", "abc"}}, 400, "Mode must be 1, 2, or 3"},
      {"mode 0", {{"mode", 0}}, 400, "Mode must be 1, 2, or 3"},
      {"quantity that is no number", {{"required_qty", "lots"}}, 400, "Required_qty must be > 0"},
      {"empty cells are fine in a draft", {{"pnl_cell", ""}, {"yield_input_cell", ""}}, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a draft, so one found after a refusal would have been written by
    // that case.
    fs::remove(state::profile_draft_path());
    Json body = Json::object();
    if (!c.changes.is_null()) {
      body = body_of(valid_profile());
      // Otherwise the body would bring the sample's template along, and the default would not be
      // seen.
      body.erase("message_template");
      for (const auto& [key, value] : c.changes.items()) body[key] = value;
    }
    const HttpResponse res = post("/api/profile", body);
    if (c.status == 400) {
      EXPECT_EQ(outcome(res), std::make_pair(400, c.detail));
      EXPECT_FALSE(fs::exists(state::profile_draft_path()));
      continue;
    }
    ASSERT_EQ(res.status, 200) << res.body;
    const Json answer = base::parse_json(res.body);
    EXPECT_EQ(answer["authorized"], false);
    // With no applied profile to take them from, the version is 0 and the template is the default
    // one.
    EXPECT_EQ(answer["draft"]["profile_version"], 0);
    EXPECT_EQ(answer["draft"]["message_template"], "{instrument} {confirm_token} ㅎㅈ");
    if (c.changes.contains("mode")) {
      EXPECT_EQ(answer["draft"]["sent_after"], "one-shot");
    }
  }
}

TEST_F(ProfileSave, ClickPointIsSetByValueOrRefusedWithNothingStored) {
  // The first two cases show where the point starts: with just x sent, y stays 0.9, and with just
  // y sent, x stays 0.5.
  const state::MachineCalibration start = identity::load_identity().first;
  struct Case {
    const char* name;
    Json point;
    std::optional<std::string> refusal;
    double x, y;
  };
  // Both edges, 0 and 1, are allowed. `nan` and `inf` convert to numbers, so the range check is
  // what refuses them, while `left` and null already fail the conversion. With x 0.3 and y 2, x
  // must not be stored either: both have to pass before the point is written.
  const Case cases[] = {
      {"x alone keeps y", {{"send_input_x", 0.25}}, std::nullopt, 0.25, 0.9},
      {"numeric text", {{"send_input_y", " 0.75 "}}, std::nullopt, 0.5, 0.75},
      {"edges", {{"send_input_x", 0}, {"send_input_y", 1}}, std::nullopt, 0.0, 1.0},
      {"above 1", {{"send_input_x", 1.5}}, "send_input_x must be between 0 and 1", 0, 0},
      {"below 0", {{"send_input_y", -0.1}}, "send_input_y must be between 0 and 1", 0, 0},
      {"NaN", {{"send_input_x", "nan"}}, "send_input_x must be between 0 and 1", 0, 0},
      {"infinity", {{"send_input_y", "inf"}}, "send_input_y must be between 0 and 1", 0, 0},
      {"good x, bad y",
       {{"send_input_x", 0.3}, {"send_input_y", 2}},
       "send_input_y must be between 0 and 1",
       0,
       0},
      {"no number", {{"send_input_x", "left"}}, "could not convert string to float: 'left'", 0, 0},
      {"null",
       {{"send_input_x", nullptr}},
       "float() argument must be a string or a real number, not 'NoneType'",
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine file is put back first, so a coordinate that should be kept is that of `start`
    // and not one left by the case before.
    state::save_machine(start);
    fs::remove(state::profile_draft_path());
    Json body = body_of(valid_profile());
    for (const auto& [key, value] : c.point.items()) body[key] = value;
    const HttpResponse res = post("/api/profile", body);
    const state::MachineCalibration now = state::load_or_create_machine();
    if (c.refusal) {
      EXPECT_EQ(outcome(res), std::make_pair(400, *c.refusal));
      EXPECT_EQ(now, start);
      EXPECT_FALSE(fs::exists(state::profile_draft_path()));
      continue;
    }
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(now.machine_id, start.machine_id);
    EXPECT_EQ(now.send_input_x, c.x);
    EXPECT_EQ(now.send_input_y, c.y);
  }
}

TEST_F(ProfileSave, RuntimeSettingsNeedAVerifiedSignature) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // None of these has a valid signature over the stored profile. In the last case a signature
  // exists, but it was made before `excel_sheet` was changed in the file, so it no longer fits.
  const Case cases[] = {
      {"no applied profile", [] {}},
      {"no signature", [] { state::save_profile_raw(valid_profile()); }},
      {"empty signature",
       [] {
         state::save_profile_raw(valid_profile());
         base::write_file(identity::profile_signature_path(), "\n");
       }},
      {"signature of other policy fields",
       [] {
         apply_signed(valid_profile());
         state::TraderProfile edited = valid_profile();
         edited.excel_sheet = "Sheet2";
         state::save_profile_raw(edited);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left from an earlier case would fill in the profile or signature that this one means
    // to be missing.
    for (const fs::path& path : {state::profile_path(), identity::profile_signature_path()})
      fs::remove(path);
    c.arrange();
    const Files before = files();
    Json body = body_of(valid_profile());
    body["excel_sheet"] = "Sheet2";  // matches the edited profile of the last case
    body["runtime_only"] = true;
    EXPECT_EQ(outcome(post("/api/profile", body)),
              std::make_pair(400, std::string("Profile not authorized")));
    EXPECT_EQ(files(), before);
  }
}

TEST_F(ProfileSave, RuntimeSettingsMayNotChangeASignedField) {
  const state::TraderProfile applied = apply_signed(valid_profile());
  // The runtime save keeps the old signature, so a change to a signed field would leave a stored
  // profile that no longer verifies. It is refused instead, and each value here differs from the
  // applied one.
  const std::vector<std::pair<std::string, Json>> locked = {
      {"profile_name", "Desk Z"},
      {"velmo_chat_title", "Other room"},
      {"excel_workbook", "C:\\x.xlsx"},
      {"excel_sheet", "Sheet9"},
      {"mode", 3},
      {"sent_after", "loop"},
      {"message_template", "{instrument}"},
  };
  for (const auto& [key, value] : locked) {
    SCOPED_TRACE(key);
    const Files before = files();
    Json body = body_of(applied);
    body[key] = value;
    body["runtime_only"] = true;
    EXPECT_EQ(outcome(post("/api/profile", body)),
              std::make_pair(400, std::string("Locked fields cannot change in Settings")));
    EXPECT_EQ(files(), before);
  }
  // A click point sent along is saved all the same.
  Json body = body_of(applied);
  body["mode"] = 3;
  body["runtime_only"] = true;
  body["send_input_x"] = 0.125;
  // The click point belongs to the machine and not to the signed profile, and it is stored even
  // though the locked field is refused. The 400 speaks for the profile alone, so a caller cannot
  // take it to mean that nothing was written.
  EXPECT_EQ(post("/api/profile", body).status, 400);
  EXPECT_EQ(state::load_or_create_machine().send_input_x, 0.125);
  EXPECT_EQ(state::load_profile(), applied);
}

TEST_F(ProfileSave, RuntimeSettingsKeepTheVersionAndTheSignatureValid) {
  state::TraderProfile applied = valid_profile();
  applied.profile_version = 7;
  apply_signed(applied);
  const std::string signature = *identity::load_profile_signature();

  Json body = body_of(applied);
  // These four fields are outside the signature. Their values change, yet the old signature text
  // still verifies below, and the version stays at 7 because nothing is signed anew.
  body["instrument"] = "24-3";
  body["threshold"] = -2.5;
  body["looking_for"] = "OFFER";
  body["trader_id"] = "T-9";
  body["runtime_only"] = "false";  // any non-empty text selects runtime settings
  const HttpResponse res = post("/api/profile", body);
  ASSERT_EQ(res.status, 200) << res.body;
  const Json answer = base::parse_json(res.body);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "profile", "mode"}));
  EXPECT_EQ(answer["mode"], "runtime");

  const state::TraderProfile saved = state::load_profile();
  EXPECT_EQ(saved.to_dict(), answer["profile"]);
  EXPECT_EQ(saved.profile_version, 7);
  EXPECT_EQ(saved.instrument, "24-3");
  EXPECT_EQ(saved.threshold, -2.5);
  EXPECT_EQ(saved.looking_for, "OFFER");
  EXPECT_EQ(saved.trader_id, "T-9");
  EXPECT_EQ(*identity::load_profile_signature(), signature);
  // Checks the new values against the untouched signature; a changed field that it covers would
  // fail here.
  EXPECT_TRUE(_authorized_profile().first);
  EXPECT_FALSE(fs::exists(state::profile_draft_path()));

  const std::vector<Json> records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["event"], "SETTINGS");
  EXPECT_EQ(records[0]["event_detail"], "Saved");
  EXPECT_EQ(records[0]["detail"], state::settings_detail(saved));
  EXPECT_EQ(keys_of(records[0]).back(), "engine_version");
  EXPECT_EQ(records[0]["name"], "Desk A");
}

TEST_F(ProfileSave, RuntimeSettingsNeedBothCells) {
  const state::TraderProfile applied = apply_signed(valid_profile());
  Json body = body_of(applied);
  // An empty cell is fine in a draft, but the runtime save goes straight into the applied profile
  // and therefore needs both cells.
  body["pnl_cell"] = "";
  body["runtime_only"] = 1;
  EXPECT_EQ(outcome(post("/api/profile", body)),
            std::make_pair(400, std::string("pnl_cell must be a cell like D19, got ''")));
  EXPECT_EQ(state::load_profile(), applied);
  // The same profile as a draft is accepted.
  body["runtime_only"] = false;
  EXPECT_EQ(post("/api/profile", body).status, 200);
}

TEST_F(ProfileSave, DevelopmentWithoutAdminServerAppliesAndSignsLocally) {
  ::unsetenv("VELMO_ADMIN_URL");
  state::TraderProfile applied = valid_profile();
  // The local apply counts on from here, so 2 becomes 3. The draft and runtime saves keep the
  // applied version instead.
  applied.profile_version = 2;
  apply_signed(applied);
  Json body = body_of(applied);
  // The runtime save would refuse a changed name as a locked field, so the 200 shows that
  // `runtime_only` was not followed.
  body["profile_name"] = "Desk Local";
  body["runtime_only"] = true;  // the local apply wins over both saves
  const HttpResponse res = post("/api/profile", body);
  ASSERT_EQ(res.status, 200) << res.body;
  const Json answer = base::parse_json(res.body);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "profile", "mode"}));
  EXPECT_EQ(answer["mode"], "dev_local_apply");
  EXPECT_EQ(answer["profile"]["profile_version"], 3);
  const state::TraderProfile saved = state::load_profile();
  EXPECT_EQ(saved.to_dict(), answer["profile"]);
  // Signed for real: it verifies once an admin server is configured.
  set_env("VELMO_ADMIN_URL", "https://admin.invalid");
  EXPECT_TRUE(_authorized_profile().first);
  const std::vector<Json> records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["event_detail"], "Applied");
  EXPECT_EQ(records[0]["name"], "Desk Local");
  EXPECT_FALSE(fs::exists(state::profile_draft_path()));
}

// A template that the formatter refuses, or a cell that no worksheet has, would save, apply and
// then cost the first confirmation or the start: every kind of save refuses it, naming the
// field, before anything is written.
TEST_F(ProfileSave, AValueThatWouldFailOnlyAtTheWatchIsRefusedByEverySave) {
  const state::TraderProfile applied = apply_signed(valid_profile());
  struct Save {
    const char* name;
    bool runtime_only;
    bool admin_server;
  };
  // The local apply has to come last: the loop unsets VELMO_ADMIN_URL for it and does not set it
  // again.
  const Save saves[] = {
      {"draft", false, true}, {"runtime settings", true, true}, {"local apply", false, false}};
  const std::string FILL = "Message_template cannot be filled: ";
  // The cells lie just outside a worksheet: rows run from 1 to 1048576 and the last column is XFD,
  // so `C0`, `XFE1` and `D1048577` are each one step too far. The blank before `XFE1` is trimmed
  // ahead of the check, as the message shows. The first three templates fail on a conversion, a
  // format code and a placeholder name that the formatter does not take.
  const struct {
    const char* field;
    const char* value;
    std::string detail;
  } cases[] = {
      {"message_template", "{instrument} {raw_token!x} ㅎㅈ",
       FILL + "Unknown conversion specifier x"},
      {"message_template", "{instrument} {pnl:d}",
       FILL + "Unknown format code 'd' for object of type 'float'"},
      {"message_template", "{instrument} {confirm}",
       FILL + "Unknown placeholder in the message template: 'confirm'"},
      // Fills with the sample P&L 0 as a width; a quote's P&L of -20000 would not.
      {"message_template", "{instrument} {side:{pnl}} ㅎㅈ",
       FILL + "Nested fields are not supported in the message template: {side:{pnl}}"},
      {"yield_input_cell", "C0", "yield_input_cell must be a cell like D19, got 'C0'"},
      {"pnl_cell", " XFE1", "pnl_cell must be a cell like D19, got 'XFE1'"},
      {"pnl_cell", "D1048577", "pnl_cell must be a cell like D19, got 'D1048577'"},
  };
  for (const Save& save : saves) {
    if (!save.admin_server) ::unsetenv("VELMO_ADMIN_URL");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(save.name) + ": " + c.field + " " + c.value);
      Json body = body_of(applied);
      body[c.field] = c.value;
      body["runtime_only"] = save.runtime_only;
      // This point is valid, yet it must not be stored: `files` includes the machine file. A
      // refused locked field lets the click point through, but a value that cannot work is refused
      // before the point is written.
      body["send_input_x"] = 0.25;
      const Files before = files();
      EXPECT_EQ(outcome(post("/api/profile", body)), std::make_pair(400, c.detail));
      EXPECT_EQ(files(), before);
    }
  }
}

TEST_F(ProfileSave, ABodyThatIsNoJsonObjectIsAServerError) {
  // The last two are valid JSON but no objects, and they end in the same 500 as empty or broken
  // text.
  for (const std::string body : {"", "{", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(body);
    const HttpResponse res = post("/api/profile", body);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "Internal Server Error");
  }
  EXPECT_FALSE(fs::exists(state::audit_path()));
}

// A profile edited by hand into values that do not read is "not authorized" to the page and the
// status, never a server error.
TEST_F(ConsoleAppTest, HandEditedProfileValuesNeverFailThePageOrTheStatus) {
  // A direction that does not exist, text in two number fields and a number far too large for an
  // integer: the profile has to fail to read in different ways, with the same result for the page.
  const std::vector<std::pair<std::string, Json>> edits = {
      {"looking_for", "SIDEWAYS"}, {"required_qty", "lots"}, {"mode", "abc"}, {"mode", 2.5e30}};
  for (const auto& [key, value] : edits) {
    SCOPED_TRACE(key + " " + value.dump());
    Json stored = valid_profile().to_dict();
    stored[key] = value;
    // Written as raw JSON, since the number fields of a `TraderProfile` could not carry text to
    // `save_profile_raw`.
    base::write_file(state::profile_path(), stored.dump());
    EXPECT_EQ(call("GET", "/").status, 200);
    const Json status = call_json("/api/status");
    EXPECT_EQ(status["authorized"], false);
    EXPECT_EQ(call_json("/api/profile/active")["profile"], nullptr);
  }
}

}  // namespace
}  // namespace orvane::app::web
