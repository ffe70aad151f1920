// POST /api/profile/submit and /api/profile/apply in process, against the admin-server double
// (orvane-adminsim, its own process) over real HTTPS with a test CA.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/admin/admin_fixture.h"
#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "app/web/console_fixture.h"
#include "base/file.h"

namespace orvane::app::web {
namespace {

using ::testing::StartsWith;

// The tests post to the console in process, while its admin calls go out to the double at `sim`,
// which approves a submission at once. The `/control/...` calls steer the double or read its state
// and do not pass through the console.
class ProfileAdmin : public ConsoleFixture<orvane::testing::AdminLinkTest> {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    use_admin_url(sim->url());
  }

  static std::pair<int, std::string> outcome(const HttpResponse& res) {
    // A refusal is compared by its `detail` text. An answer with another status keeps its raw
    // body, so an unexpected 200 or 500 is shown in full by the failed comparison.
    if (res.status != 400) return {res.status, res.body};
    return {res.status, base::parse_json(res.body).at("detail").get<std::string>()};
  }
  void fault(int status, const std::string& body) const {
    // Replaces the double's answer by this status and body; with 200 the body serves as a canned
    // reply. An empty object sent to the same path brings the normal answers back, which a test
    // needs before it can approve again.
    sim->control("/control/fault", {{"status", status}, {"body", body}});
  }
  // Submitted and approved at once by the double: the device's approved profile.
  state::TraderProfile approve(const state::TraderProfile& profile) {
    state::save_profile_draft(profile);
    EXPECT_EQ(post("/api/profile/submit").status, 200);
    // The submission writes an audit record of its own; dropping the log lets a test count just
    // the records of what follows.
    fs::remove(state::audit_path());
    return profile;
  }
  static std::optional<std::string> signature_file() {
    if (!fs::exists(identity::profile_signature_path())) return std::nullopt;
    return base::read_file(identity::profile_signature_path());
  }
};

TEST_F(ProfileAdmin, RefusedWithoutAdminUrlOrWhileAWatchRunsBeforeAnyRequest) {
  state::save_profile_draft(desk_profile());
  for (const char* url : {"", "  \t"}) {
    use_admin_url(url);
    for (const char* path : {"/api/profile/submit", "/api/profile/apply"}) {
      SCOPED_TRACE(std::string(path) + " '" + url + "'");
      EXPECT_EQ(outcome(post(path)), std::make_pair(400, std::string("VELMO_ADMIN_URL required")));
    }
  }
  ::unsetenv("VELMO_ADMIN_URL");
  EXPECT_EQ(outcome(post("/api/profile/apply")),
            std::make_pair(400, std::string("VELMO_ADMIN_URL required")));

  use_admin_url(sim->url());
  // The draft saved at the start is still there and the address is usable, so the watch is what
  // refuses now.
  state::RuntimeStatus status;
  status.state = "WATCHING";
  state::write_runtime_status(status);
  for (const char* path : {"/api/profile/submit", "/api/profile/apply"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcome(post(path)),
              std::make_pair(400, std::string("Stop watcher before changing profile")));
  }
  // An ended watch does not hold them back.
  status.state = "ERROR";
  state::write_runtime_status(status);
  // With the draft gone, the submission gets past the watch check and stops at the draft, still
  // without a request. That the refusal names the draft shows that `ERROR` does not count as
  // running.
  fs::remove(state::profile_draft_path());
  EXPECT_EQ(
      outcome(post("/api/profile/submit")),
      std::make_pair(400, "No draft: Profile not found: " + state::profile_draft_path().string()));
  // None of the refusals above reached the double or left an audit record. A failure after these
  // checks is recorded, as the tests below show.
  EXPECT_TRUE(sim->requests().empty());
  EXPECT_TRUE(audit_records().empty());
}

TEST_F(ProfileAdmin, SubmissionPassesTheRepliesMembersOnAfterOk) {
  state::save_profile_draft(desk_profile(3));
  HttpResponse res = post("/api/profile/submit");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"({"ok":true,"status":"approved","profile_version":3})");
  // The draft stays; nothing is applied until the approved profile is fetched.
  EXPECT_TRUE(fs::exists(state::profile_draft_path()));
  EXPECT_FALSE(fs::exists(state::profile_path()));

  struct Case {
    std::string reply, answer;
  };
  // `ok` comes first with true, and the reply's members are laid over it. A reply's own `ok`
  // changes the value but not the place: `{"queued": 1, "ok": "later"}` gives
  // `{"ok":"later","queued":1}`. Even a false `ok` is answered with 200, since the admin server
  // did reply.
  const Case cases[] = {
      {R"({"ok": false, "reason": "queued"})", R"({"ok":false,"reason":"queued"})"},
      {R"({"queued": 1, "ok": "later"})", R"({"ok":"later","queued":1})"},
      {"{}", R"({"ok":true})"},
  };
  for (const Case& c : cases) {
    fault(200, c.reply);
    res = post("/api/profile/submit");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, c.answer);
  }

  const std::vector<Json> records = audit_records();
  // One submission above and three from the table: a reply with a false `ok` is recorded as
  // submitted too.
  ASSERT_EQ(records.size(), 4u);
  for (const Json& r : records) {
    EXPECT_EQ(r["event"], "PROFILE");
    EXPECT_EQ(r["event_detail"], "Submitted");
    EXPECT_EQ(r["detail"], state::profile_detail(desk_profile(3)));
    EXPECT_EQ(r["name"], "Desk A");
    EXPECT_EQ(r["device_id"], device.device_id);
    EXPECT_EQ(r["engine_version"], "0.3.9");
  }
}

TEST_F(ProfileAdmin, FailedSubmissionIsRecordedAndRefusedWithTheClientsText) {
  state::save_profile_draft(desk_profile());
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string detail;
  };
  // Slashes alone pass the check for a missing address but count as empty in the client, so this
  // failure is recorded where a blank address is not. The pilot case comes last, as the loop does
  // not take its mode back.
  const Case cases[] = {
      {"server error", [this] { fault(500, "boom"); }, "Admin HTTP 500: boom"},
      {"slashes only", [this] { use_admin_url("///"); }, "VELMO_ADMIN_URL is empty"},
      {"plain http in the pilot deploy mode",
       [this] {
         // The draft has to be saved again in the new folder; without it the submission would stop
         // at the missing draft and not at the plain http address.
         use_pilot_mode();  // another data folder
         state::save_profile_draft(desk_profile());
         use_admin_url(sim->url("http"));
       },
       "Pilot mode requires HTTPS VELMO_ADMIN_URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state::audit_path());
    c.arrange();
    EXPECT_EQ(outcome(post("/api/profile/submit")), std::make_pair(400, c.detail));
    const std::vector<Json> records = audit_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event_detail"], "Error: " + c.detail);
    EXPECT_EQ(records[0]["detail"], state::profile_detail(desk_profile()));
    EXPECT_EQ(keys_of(records[0]).back(), "device_id");  // no engine version
    EXPECT_EQ(records[0]["name"], "Desk A");
  }
}

TEST_F(ProfileAdmin, ApplyWritesTheApprovedProfileAndSignatureWithoutARecord) {
  // The applied profile starts at version 5 with another threshold, so loading version 2
  // afterwards proves that it was replaced.
  state::TraderProfile applied = desk_profile(5);
  applied.threshold = 1.5;
  state::save_profile_raw(applied);
  approve(desk_profile(2));                  // a lower version is applied all the same
  for (int round = 0; round < 2; ++round) {  // and again, unchanged
    const HttpResponse res = post("/api/profile/apply");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(base::parse_json(res.body),
              (Json{{"ok", true}, {"profile", desk_profile(2).to_dict()}}));
    EXPECT_EQ(state::load_profile(), desk_profile(2));
    // The stored signature is compared with the one the double holds: it is the server's own and
    // was not made locally.
    const Json approved = sim->control("/control/state")["approved"][device.device_id];
    EXPECT_EQ(identity::load_profile_signature(), approved["signature"].get<std::string>());
    EXPECT_TRUE(_authorized_profile().first);
  }
  EXPECT_TRUE(audit_records().empty());
}

TEST_F(ProfileAdmin, ServerAnswerWithoutAnApprovalWithdrawsTheLocalSignature) {
  approve(desk_profile());
  ASSERT_EQ(post("/api/profile/apply").status, 200);
  // From here on the double has no approved profile for this device, and an apply gets its 404.
  sim->control("/control/withdraw", {{"device_id", device.device_id}});
  for (int round = 0; round < 2; ++round) {  // the second time there is nothing to delete
    SCOPED_TRACE(round);
    fs::remove(state::audit_path());
    const auto [status, detail] = outcome(post("/api/profile/apply"));
    EXPECT_EQ(status, 400);
    EXPECT_THAT(detail, StartsWith("Admin HTTP 404: "));
    // Just the signature goes. The profile file stays as it was, but without a signature it is no
    // longer authorized.
    EXPECT_EQ(signature_file(), std::nullopt);
    EXPECT_EQ(state::load_profile(), desk_profile());
    EXPECT_FALSE(_authorized_profile().first);
    const std::vector<Json> records = audit_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event"], "PROFILE");
    EXPECT_EQ(records[0]["event_detail"], "Error: " + detail);
    // A failed apply has no profile to describe: `detail` is an empty object and the record has no
    // `name`, unlike that of a failed submission.
    EXPECT_EQ(records[0]["detail"], Json::object());
    EXPECT_EQ(keys_of(records[0]),
              (std::vector<std::string>{"event_id", "timestamp", "event", "event_detail", "detail",
                                        "device_id"}));
    EXPECT_EQ(records[0]["device_id"], device.device_id);
  }
}

// The apply's own rule: "404" anywhere in the server's answer, or "not found" in any letter
// case; unlike the policy poller's pull, "signed profile required" alone does not withdraw.
TEST_F(ProfileAdmin, TheApplyWithdrawsTheSignatureByItsOwnRule) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string detail_start;
    bool withdrawn;
  };
  const Case cases[] = {
      {"status 404", [this] { fault(404, "{}"); }, "Admin HTTP 404: {}", true},
      {"error status whose body says Not Found", [this] { fault(500, "Page Not Found"); },
       "Admin HTTP 500: Page Not Found", true},
      {"error status whose body says a signed profile is required",
       [this] { fault(403, "signed profile required"); }, "Admin HTTP 403: signed profile required",
       false},
      {"server error whose text holds 404",
       [this] { fault(500, R"({"detail": "database error 404"})"); },
       R"(Admin HTTP 500: {"detail": "database error 404"})", true},
      // A failed request whose text holds 404 (the port) is no answer of the server.
      {"server not reached", [this] { use_admin_url("https://localhost:404"); },
       "Admin request failed: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left a fault or another address behind. Both must be undone first,
    // or `approve` and the apply after it would not get their normal answers.
    sim->control("/control/fault", Json::object());
    use_admin_url(sim->url());
    approve(desk_profile());
    ASSERT_EQ(post("/api/profile/apply").status, 200);
    const std::optional<std::string> signature = signature_file();
    c.arrange();
    const auto [status, detail] = outcome(post("/api/profile/apply"));
    EXPECT_EQ(status, 400);
    EXPECT_THAT(detail, StartsWith(c.detail_start));
    EXPECT_EQ(signature_file(), c.withdrawn ? std::nullopt : signature);
    EXPECT_TRUE(fs::exists(state::profile_path()));
    // `approve` cleared the log and a good apply writes nothing, so the one record is that of the
    // failed apply.
    EXPECT_EQ(audit_records().size(), 1u);
  }
}

TEST_F(ProfileAdmin, ApprovedProfileThatDoesNotCheckChangesNoFile) {
  // Version 4 is put in place first, so that there is a profile and a signature which a failed
  // apply could damage.
  const state::TraderProfile applied = approve(desk_profile(4));
  ASSERT_EQ(post("/api/profile/apply").status, 200);
  const std::string applied_text = base::read_file(state::profile_path());
  const std::optional<std::string> signature = signature_file();

  state::TraderProfile unnamed = desk_profile(5);
  unnamed.profile_name = "";
  // Has the double sign version 6, whose signature is kept. Paired with version 5 below, it is a
  // real signature over other content and not just broken text.
  sim->control("/control/profile",
               {{"device_id", device.device_id}, {"profile", desk_profile(6).to_dict()}});
  const std::string other_signature =
      sim->control("/control/state")["approved"][device.device_id]["signature"];
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string detail;
  };
  // The first three cases change the approved profile at the double. `unnamed` is sent without a
  // signature, which leaves the signing to the double, so the missing name is what fails. The last
  // three replace the reply itself, to leave out a member or give it the wrong type.
  const Case cases[] = {
      {"signature of another profile",
       [&] {
         sim->control("/control/profile", {{"device_id", device.device_id},
                                           {"profile", desk_profile(5).to_dict()},
                                           {"signature", other_signature}});
       },
       "Profile signature invalid"},
      {"empty signature",
       [&] {
         sim->control("/control/profile", {{"device_id", device.device_id},
                                           {"profile", desk_profile(5).to_dict()},
                                           {"signature", ""}});
       },
       "Profile signature required"},
      {"invalid profile",
       [&] {
         sim->control("/control/profile",
                      {{"device_id", device.device_id}, {"profile", unnamed.to_dict()}});
       },
       "Profile_name is required"},
      {"reply without a signature", [&] { fault(200, R"({"profile": {"profile_name": "x"}})"); },
       "Admin reply has no signature"},
      {"reply without a profile", [&] { fault(200, R"({"signature": "abc"})"); },
       "Admin reply has no profile"},
      {"profile that is no object", [&] { fault(200, R"({"profile": [], "signature": "abc"})"); },
       "Admin reply profile is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state::audit_path());
    c.arrange();
    EXPECT_EQ(outcome(post("/api/profile/apply")), std::make_pair(400, c.detail));
    // Compared as raw text and not as a parsed profile, so a rewrite that changes the bytes but
    // not the values would show too.
    EXPECT_EQ(base::read_file(state::profile_path()), applied_text);
    EXPECT_EQ(signature_file(), signature);
    const std::vector<Json> records = audit_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event_detail"], "Error: " + c.detail);
  }
  EXPECT_EQ(state::load_profile(), applied);
}

}  // namespace
}  // namespace orvane::app::web
