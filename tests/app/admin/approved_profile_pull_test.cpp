/*
 * Runs single pulls of the signed profile against the simulated admin server and checks what each
 * leaves behind: the last sync record, the profile file and the signature file. A pull first looks
 * at the admin URL and the runtime state, then asks the server, and the answer leads to an applied
 * profile, an up-to-date report, a wait, a revocation or a plain failure. The sync record is
 * shared by the whole process, so the fixture resets it before each test.
 */
#include "app/admin/approved_profile_pull.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/admin/admin_client.h"
#include "app/admin/admin_fixture.h"
#include "app/state/paths.h"
#include "app/state/runtime_status.h"
#include "base/base64.h"
#include "base/file.h"
#include "base/time.h"

namespace orvane::app::admin {
namespace {

namespace fs = std::filesystem;

// A 404 status counts with or without a body, while 403 and 410 count here through their text,
// matched without regard to case. A 404 inside the body of a 500 does not count, so the number
// must be read from the status position and not searched for in the whole message.
TEST(AdminMissingSignedProfile, OnlyTheServersAnswerDecides) {
  struct Case {
    const char* message;
    bool missing;
  };
  const std::vector<Case> cases = {
      {"Admin HTTP 404: ", true},
      {"Admin HTTP 404: {\"detail\": \"gone\"}", true},
      {"Admin HTTP 403: {\"detail\": \"Signed Profile Required\"}", true},
      {"Admin HTTP 410: Device NOT FOUND", true},
      {"Admin HTTP 500: upstream answered 404", false},
      {"Admin HTTP 401: device authentication failed", false},
      // Failed requests never count, whatever their text holds.
      {"Admin request failed: Could not resolve host: admin-404.example", false},
      {"Admin request failed: Resolving timed out after 4040 milliseconds", false},
      {"Admin request failed: not found", false},
      {"VELMO_ADMIN_URL is empty", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_admin_missing_signed_profile(c.message), c.missing) << c.message;
}

class ProfilePullTest : public testing::AdminLinkTest {
 protected:
  void SetUp() override {
    AdminLinkTest::SetUp();
    // The record outlives a test within one process; without the reset, the checks for an empty
    // record would depend on test order.
    reset_last_profile_sync_for_tests();
    use_admin_url(sim->url());
  }

  // Approves `profile` on the server as if the administrator had signed it.
  void approve(const state::TraderProfile& profile) const {
    submit_profile_draft(sim->url(), device, profile);
  }

  static std::string file_text(const fs::path& path) { return base::read_file(path); }
  static fs::path sig_path() { return identity::profile_signature_path(); }

  static void set_state(const std::string& state) {
    state::RuntimeStatus status;
    status.state = state;
    state::write_runtime_status(status);
  }
};

TEST_F(ProfilePullTest, NoAdminUrlOrARunningWatchMakesNoRequest) {
  ::unsetenv("VELMO_ADMIN_URL");
  try_pull_approved_profile();
  EXPECT_EQ(get_last_profile_sync(), base::Json::object());

  use_admin_url(sim->url());
  try_pull_approved_profile();  // 404: nothing approved yet
  const base::Json waiting = get_last_profile_sync();
  set_state("WATCHING");
  try_pull_approved_profile();
  EXPECT_EQ(get_last_profile_sync(), waiting);
  // Of the three pulls only the middle one reached the server: the first had no URL and the third
  // found the state WATCHING. Both skipped pulls also left the record as it was.
  EXPECT_EQ(sim->requests().size(), 1u);
}

// The console says when the last check ran: the record as it is, and the time of its pull.
TEST_F(ProfilePullTest, TheStampedRecordAddsTheTimeOfItsPull) {
  EXPECT_EQ(get_last_profile_sync_stamped(), base::Json::object());
  use_admin_url(sim->url());
  const auto before = std::chrono::system_clock::now();
  try_pull_approved_profile();
  base::Json stamped = get_last_profile_sync_stamped();
  const std::string at = stamped.at("checked_at");
  // 19 characters of date and time plus 6 of offset make 25.
  EXPECT_EQ(at.size(), 25u) << at;  // 2026-03-15T09:30:05+09:00
  // Both texts have the same layout and local offset, so comparing them as strings compares the
  // times. Equality is allowed because a pull can finish within the same second.
  EXPECT_GE(at, base::format_local_timestamp(before));
  stamped.erase("checked_at");
  EXPECT_EQ(stamped, get_last_profile_sync());
}

TEST_F(ProfilePullTest, AppliesAnApprovedProfileThenStaysUpToDate) {
  const state::TraderProfile profile = desk_profile(3);
  approve(profile);
  set_state("SENT");  // idle for the pull
  try_pull_approved_profile();
  // Comparing the dumped text, not the object, also pins the order of the keys.
  EXPECT_EQ(get_last_profile_sync().dump(),
            R"({"ok":true,"pending":false,"applied":true,"profile_version":3,)"
            R"("message":"auto-applied signed profile"})");
  EXPECT_EQ(state::load_profile(), profile);
  EXPECT_NO_THROW(
      identity::verify_signed_profile(state::load_profile(), identity::load_profile_signature()));

  // The trader's runtime settings survive while the server returns the same signature.
  state::TraderProfile tuned = state::load_profile();
  // The threshold lies outside the signed fields, so the edited file still verifies against the
  // stored signature and the next pull has no reason to replace it.
  tuned.threshold = 1.5;
  state::save_profile_raw(tuned);
  const auto written = fs::last_write_time(state::profile_path());
  try_pull_approved_profile();
  EXPECT_EQ(get_last_profile_sync().dump(), R"({"ok":true,"pending":false,"profile_version":3,)"
                                            R"("message":"signed profile up to date"})");
  // An unchanged write time shows that the file was not rewritten at all, which equal contents
  // alone would not prove.
  EXPECT_EQ(fs::last_write_time(state::profile_path()), written);
  EXPECT_EQ(state::load_profile().threshold, 1.5);
}

TEST_F(ProfilePullTest, SignatureWithATrailingLineBreakIsAppliedOnce) {
  const state::TraderProfile profile = desk_profile(4);
  approve(profile);
  // Reads back the profile and signature the simulator already holds, so that posting them again
  // changes nothing but the line break at the end of the signature.
  const base::Json approved = sim->control("/control/state").at("approved").at(device.device_id);
  sim->control("/control/profile",
               {{"device_id", device.device_id},
                {"profile", approved.at("profile")},
                {"signature", approved.at("signature").get<std::string>() + "\r\n"}});
  try_pull_approved_profile();
  EXPECT_EQ(get_last_profile_sync().at("message"), "auto-applied signed profile");
  try_pull_approved_profile();
  // If the line break took part in the comparison with the stored signature, each pull would see a
  // new signature and apply the profile again.
  EXPECT_EQ(get_last_profile_sync().at("message"), "signed profile up to date");
}

TEST_F(ProfilePullTest, WhatGetsApplied) {
  approve(desk_profile(5));
  try_pull_approved_profile();
  ASSERT_EQ(get_last_profile_sync().at("message"), "auto-applied signed profile");

  // A policy field edited on disk: the local profile no longer verifies, the approved one is
  // applied again.
  state::TraderProfile edited = state::load_profile();
  // The signature on disk still equals the server's after this edit. Comparing signatures alone
  // would report the profile as up to date, so the pull must also verify the local profile.
  edited.excel_sheet = "Other";
  state::save_profile_raw(edited);
  try_pull_approved_profile();
  EXPECT_EQ(get_last_profile_sync().at("message"), "auto-applied signed profile");
  EXPECT_EQ(state::load_profile().excel_sheet, "Sheet1");

  // A lower version with another signature replaces the applied one.
  approve(desk_profile(2));
  try_pull_approved_profile();
  EXPECT_EQ(get_last_profile_sync().at("profile_version"), 2);
  EXPECT_EQ(state::load_profile().profile_version, 2);
}

TEST_F(ProfilePullTest, SignatureThatDoesNotVerifyChangesNothing) {
  approve(desk_profile(2));
  try_pull_approved_profile();
  // Both files are kept as text because they only make sense as a pair: replacing one without the
  // other would leave a profile that fails verification.
  const std::string profile_before = file_text(state::profile_path());
  const std::string sig_before = file_text(sig_path());

  base::Json forged = desk_profile(9).to_dict();
  // 64 bytes is the length of a real Ed25519 signature, so the rejection comes from the
  // verification and not from a length check.
  sim->control("/control/profile", {{"device_id", device.device_id},
                                    {"profile", forged},
                                    {"signature", base::b64url_encode(base::Bytes(64, 1))}});
  try_pull_approved_profile();
  EXPECT_EQ(get_last_profile_sync().dump(),
            R"({"ok":false,"pending":false,"message":"Profile signature invalid"})");
  EXPECT_EQ(file_text(state::profile_path()), profile_before);
  EXPECT_EQ(file_text(sig_path()), sig_before);
}

TEST_F(ProfilePullTest, MalformedRepliesAreOtherFailures) {
  // The three bodies are valid JSON of the wrong shape: an array, an object without a profile, and
  // a profile that is a number. All arrive with status 200, so the status gives no hint of
  // trouble.
  for (const char* body :
       {"[]", "{\"signature\": \"x\"}", "{\"profile\": 1, \"signature\": \"x\"}"}) {
    sim->control("/control/fault", {{"status", 200}, {"body", body}});
    try_pull_approved_profile();
    const base::Json record = get_last_profile_sync();
    EXPECT_EQ(record.at("ok"), false) << body;
    // Three keys is the size of the plain failure record, so a malformed reply is not marked as
    // revoked or applied.
    EXPECT_EQ(record.size(), 3u) << body;
    EXPECT_FALSE(record.at("message").get<std::string>().empty()) << body;
  }
  EXPECT_FALSE(fs::exists(state::profile_path()));
}

TEST_F(ProfilePullTest, WithdrawnApprovalRevokesThenWaits) {
  approve(desk_profile(3));
  try_pull_approved_profile();
  ASSERT_TRUE(fs::exists(sig_path()));

  sim->control("/control/withdraw", {{"device_id", device.device_id}});
  try_pull_approved_profile();
  EXPECT_EQ(get_last_profile_sync().dump(),
            R"({"ok":false,"pending":false,"revoked":true,"message":"signed profile revoked"})");
  // Revoking deletes only the signature. The profile file stays, but it no longer has a signature
  // to verify against.
  EXPECT_FALSE(fs::exists(sig_path()));
  EXPECT_TRUE(fs::exists(state::profile_path()));

  // The server gives the same answer as before, but there is no local signature left to revoke, so
  // the result changes from a failure to a pending wait.
  try_pull_approved_profile();
  EXPECT_EQ(get_last_profile_sync().dump(),
            R"({"ok":true,"pending":true,"message":"waiting for Admin approval"})");
}

TEST_F(ProfilePullTest, ServerAnswersDecideRevocation) {
  struct Case {
    int status;
    const char* body;
    bool revoked;
  };
  const std::vector<Case> cases = {
      {403, "{\"detail\": \"SIGNED PROFILE REQUIRED\"}", true},
      {404, "", true},
      {500, "{\"detail\": \"database error 404\"}", false},
      {401, "{\"detail\": \"unknown device\"}", false},
  };
  approve(desk_profile(3));
  for (const Case& c : cases) {
    // An empty object lifts the fault left by the previous case, so the next pull gets the
    // approved profile again. Without it, the cases after a revocation would start with no
    // signature.
    sim->control("/control/fault", base::Json::object());
    try_pull_approved_profile();  // (re)applies, so a signature is in place
    ASSERT_TRUE(fs::exists(sig_path()));
    sim->control("/control/fault", {{"status", c.status}, {"body", c.body}});
    try_pull_approved_profile();
    EXPECT_EQ(fs::exists(sig_path()), !c.revoked) << c.status << " " << c.body;
    EXPECT_EQ(get_last_profile_sync().contains("revoked"), c.revoked) << c.status;
    // Answers that do not revoke are passed on word for word, for example "Admin HTTP 401: "
    // followed by the JSON body.
    if (!c.revoked) {
      EXPECT_EQ(get_last_profile_sync().at("message"),
                "Admin HTTP " + std::to_string(c.status) + ": " + c.body);
    }
  }
}

TEST_F(ProfilePullTest, ServerThatIsDownLeavesTheSignature) {
  approve(desk_profile(3));
  try_pull_approved_profile();
  // Destroying the simulator leaves nothing to answer at the configured URL, so the next pull
  // fails before any HTTP status exists. Such a failure says nothing about the approval, and the
  // signature must survive it.
  sim.reset();
  try_pull_approved_profile();
  const base::Json record = get_last_profile_sync();
  EXPECT_EQ(record.at("ok"), false);
  EXPECT_EQ(record.at("pending"), false);
  EXPECT_TRUE(record.at("message").get<std::string>().starts_with("Admin request failed: "));
  EXPECT_TRUE(fs::exists(sig_path()));
}

}  // namespace
}  // namespace orvane::app::admin
