#include "app/admin/admin_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/admin/admin_fixture.h"
#include "app/state/deploy_mode.h"
#include "base/base64.h"
#include "base/bytes.h"

namespace orvane::app::admin {
namespace {

using testing::AdminLinkTest;
using testing::AdminSim;
using testing::TempHomeTest;
using testing::TestCa;

// The message of the AdminClientError that `call` raises ("" when it raises none).
template <typename F>
std::string admin_error(F&& call) {
  try {
    call();
  } catch (const AdminClientError& e) {
    return e.what();
  }
  return "";
}

// ---- Headers and base URL (no server) ----

class AdminHeadersTest : public TempHomeTest {};

TEST_F(AdminHeadersTest, HeadersInOrderWithTheDeviceHmac) {
  base::Bytes key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<std::uint8_t>(i));
  identity::DeviceRecord device;
  device.device_id = device.machine_id = "dev-1";
  device.credential_blob = base::b64url_encode(key);
  device.credential_protection = "plaintext_dev";
  // Reference codes from `openssl dgst -sha256 -mac HMAC -macopt hexkey:0001..1f`.
  const AdminHeaders expected = {
      {"Content-Type", "application/json"},
      {"User-Agent", "Orvane/0.3.9"},
      {"X-Device-Id", "dev-1"},
      {"X-Device-Timestamp", "1700000000"},
      {"X-Device-Auth", "e23fb6619a042e9f8500d3faa91994c844e595b86cfc8a936df0a53cbebe279f"},
      {"X-Credential-Protection", "plaintext_dev"},
      {"X-Engine-Version", "0.3.9"}};
  EXPECT_EQ(_auth_headers(device, 1700000000), expected);

  // An empty id still gives every header; the code then covers ":<timestamp>".
  device.device_id.clear();
  const AdminHeaders headers = _auth_headers(device, 1700000000);
  ASSERT_EQ(headers.size(), 7u);
  EXPECT_EQ(headers[2].second, "");
  EXPECT_EQ(headers[4].second, "44acec2b32892de184cda469065c6e6a3ca4c43b5756b068fe80dd6b3c36b493");
}

TEST_F(AdminHeadersTest, BaseUrlRules) {
  struct Case {
    const char* url;
    bool pilot;
    const char* result;  // the URL, or the error message
  };
  const std::vector<Case> cases = {
      {"  https://admin.example/base//  ", false, "https://admin.example/base"},
      {"http://admin.example", false, "http://admin.example"},
      {"///", false, "VELMO_ADMIN_URL is empty"},
      {" / ", false, "VELMO_ADMIN_URL is empty"},
      {"", true, "VELMO_ADMIN_URL is empty"},
      {"http://admin.example", true, "Pilot mode requires HTTPS VELMO_ADMIN_URL"},
      {"admin.example", true, "Pilot mode requires HTTPS VELMO_ADMIN_URL"},
      {"HTTPS://Admin.Example/", true, "HTTPS://Admin.Example"},
  };
  for (const Case& c : cases) {
    if (c.pilot)
      use_pilot_mode();
    else
      ::unsetenv("VELMO_DEPLOY_MODE");
    std::string got;
    try {
      got = _require_admin_url(c.url);
    } catch (const AdminClientError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << "'" << c.url << "' pilot=" << c.pilot;
  }
  EXPECT_EQ(admin_error([] { _require_admin_url(std::nullopt); }), "VELMO_ADMIN_URL is empty");
}

TEST_F(AdminHeadersTest, HttpErrorTextIsParsedOnlyFromServerAnswers) {
  const auto answer = parse_admin_http_error("Admin HTTP 404: not\nhere");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "not\nhere");
  EXPECT_EQ(parse_admin_http_error("Admin HTTP 500: ")->body, "");
  EXPECT_FALSE(parse_admin_http_error("Admin request failed: Could not resolve host: a404"));
  EXPECT_FALSE(parse_admin_http_error("Admin HTTP x: y"));
}

// ---- Exchanges with the admin-server double ----

TEST_F(AdminLinkTest, SubmitThenFetchTheSignedProfile) {
  const state::TraderProfile profile = desk_profile();
  const base::Json submitted = submit_profile_draft(sim->url(), device, profile);
  EXPECT_EQ(submitted.at("status"), "approved");

  const base::Json current = fetch_signed_profile(sim->url() + "//", device);
  // Korean text went out as escapes and came back whole.
  EXPECT_EQ(current.at("profile"), profile.to_dict());
  const std::string signature = current.at("signature").get<std::string>();
  EXPECT_NO_THROW(identity::verify_signed_profile(profile, signature));

  const base::Json requests = sim->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].at("path"), "/api/profile/submit");
  EXPECT_EQ(requests[1].at("path"), "/api/profile/current");
  for (const auto& request : requests) {
    EXPECT_EQ(request.at("device_id"), device.device_id);
    EXPECT_EQ(request.at("auth"), "ok");  // the HMAC verified on the server
  }
}

TEST_F(AdminLinkTest, ThreadsCallTheClientAtOnce) {
  // The console's event loop, the poller and the uploader may all be in a request together.
  submit_profile_draft(sim->url(), device, desk_profile());
  std::vector<std::thread> threads;
  std::atomic<int> answered = 0;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i)
        if (fetch_signed_profile(sim->url(), device).contains("signature")) ++answered;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, 9);
}

TEST_F(AdminLinkTest, WrongDeviceSecretIsRefusedByTheServer) {
  sim->control("/control/device", {{"device_id", device.device_id},
                                   {"secret", base::b64url_encode(base::Bytes(32, 7))}});
  EXPECT_EQ(admin_error([&] { fetch_signed_profile(sim->url(), device); }),
            "Admin HTTP 401: {\"detail\": \"device authentication failed: bad device auth\"}");
}

TEST_F(AdminLinkTest, AuditIngestCountsDuplicates) {
  const base::Json first = base::Json::array(
      {{{"event_id", "e1"}, {"event", "STATUS"}}, {{"event_id", "e2"}, {"event", "SERVER"}}});
  const base::Json second = base::Json::array(
      {{{"event_id", "e2"}, {"event", "SERVER"}}, {{"event_id", "e3"}, {"event", "PROFILE"}}});
  EXPECT_EQ(upload_audit_batch(sim->url(), device, first),
            (base::Json{{"accepted", 2}, {"duplicates", 0}}));
  EXPECT_EQ(upload_audit_batch(sim->url(), device, second),
            (base::Json{{"accepted", 1}, {"duplicates", 1}}));
  EXPECT_EQ(sim->control("/control/state").at("audit").at(device.device_id).size(), 3u);
}

// The uploader writes a batch record by record, and the client puts {"events": ...} around
// that text: the body must be the one the rows as values would give.
TEST(AuditBatchText, RecordByRecordIsTheRequestLayoutOfTheRows) {
  const base::Json rows = base::Json::array(
      {{{"event_id", "e1"}, {"detail", {{"raw_line", "김대리: 25-10 47+"}}}},
       {{"event_id", "e2"}, {"total_ms", 1.0}, {"nested", base::Json::array({1, "x"})}}});
  const std::string events = "[" + base::dump_json(rows[0], base::REQUEST_LAYOUT) + ", " +
                             base::dump_json(rows[1], base::REQUEST_LAYOUT) + "]";
  EXPECT_EQ(events, base::dump_json(rows, base::REQUEST_LAYOUT));
  EXPECT_EQ("{\"events\": " + events + "}",
            base::dump_json(base::Json{{"events", rows}}, base::REQUEST_LAYOUT));
}

TEST_F(AdminLinkTest, RepliesOutsideTwoHundredAndBodiesThatAreNotJson) {
  struct Case {
    int status;
    const char* body;
    const char* message;
    bool whole;  // the message is the whole error text, else its beginning
  };
  const std::vector<Case> cases = {
      {404, "no profile", "Admin HTTP 404: no profile", true},
      {500, "", "Admin HTTP 500: ", true},
      {503, "line one\nline two", "Admin HTTP 503: line one\nline two", true},
      {204, "", "Admin request failed: ", false},
      {200, "", "Admin request failed: ", false},
      {200, "{not json", "Admin request failed: ", false},
  };
  for (const Case& c : cases) {
    sim->control("/control/fault", {{"status", c.status}, {"body", c.body}});
    const std::string error = admin_error([&] { fetch_signed_profile(sim->url(), device); });
    if (c.whole)
      EXPECT_EQ(error, c.message);
    else
      EXPECT_TRUE(error.starts_with(c.message) && error.size() > std::string(c.message).size())
          << c.status << " '" << c.body << "' gave '" << error << "'";
  }
  // Any JSON value of a 2xx reply is returned as it is.
  sim->control("/control/fault", {{"status", 200}, {"body", "[1, 2]"}});
  EXPECT_EQ(fetch_signed_profile(sim->url(), device), base::Json::array({1, 2}));
}

// A reply is read up to the cap and no further, whatever its status: a server cannot make the
// console hold more.
TEST_F(AdminLinkTest, RepliesOverTheSizeCapAreCutOff) {
  const std::string fill(ADMIN_MAX_REPLY_BYTES - 2, 'a');
  sim->control("/control/fault", {{"status", 200}, {"body", "\"" + fill + "\""}});
  EXPECT_EQ(fetch_signed_profile(sim->url(), device), base::Json(fill));
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    sim->control("/control/fault", {{"status", status}, {"body", "\"" + fill + "a\""}});
    EXPECT_EQ(admin_error([&] { fetch_signed_profile(sim->url(), device); }),
              "Admin request failed: reply larger than 1048576 bytes");
  }
}

TEST_F(AdminLinkTest, MissingDeviceSecretFailsBeforeAnythingIsSent) {
  identity::DeviceRecord broken = device;
  broken.credential_blob.clear();
  try {
    fetch_signed_profile(sim->url(), broken);
    FAIL() << "no error";
  } catch (const identity::IdentityError& e) {
    EXPECT_STREQ(e.what(), "Device credential missing");
  }
  EXPECT_TRUE(sim->requests().empty());
}

// ---- Transport safety: every refusal happens before a request reaches a server ----

TEST_F(AdminLinkTest, CertificateForAnotherHostIsRefused) {
  // The certificate names "localhost" only.
  const std::string error =
      admin_error([&] { fetch_signed_profile(sim->url("https", "127.0.0.1"), device); });
  EXPECT_TRUE(error.starts_with("Admin request failed: ")) << error;
  EXPECT_TRUE(sim->requests().empty());
}

TEST_F(AdminLinkTest, CertificateFromAnUntrustedCaIsRefused) {
  TestCa rogue(root_, "rogue-ca");
  const auto [cert, key] = rogue.issue("rogue-server", "localhost");
  AdminSim impostor(root_, cert, key);
  register_device(impostor);
  const std::string error = admin_error([&] { fetch_signed_profile(impostor.url(), device); });
  EXPECT_TRUE(error.starts_with("Admin request failed: ")) << error;
  EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(AdminLinkTest, PlainHttpOnlyInTheDevMode) {
  AdminSim plain(root_, {}, {});
  register_device(plain);
  const std::string url = plain.url("http", "127.0.0.1");
  use_pilot_mode();
  EXPECT_EQ(admin_error([&] { fetch_signed_profile(url, device); }),
            "Pilot mode requires HTTPS VELMO_ADMIN_URL");
  EXPECT_TRUE(plain.requests().empty());

  ::unsetenv("VELMO_DEPLOY_MODE");
  EXPECT_EQ(admin_error([&] { fetch_signed_profile(url, device); }),
            "Admin HTTP 404: {\"detail\": \"signed profile not found\"}");
  EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(AdminLinkTest, RedirectsAreNotFollowed) {
  AdminSim elsewhere(root_, {}, {});
  for (const std::string& target : {elsewhere.url("http", "127.0.0.1"), elsewhere.url()}) {
    sim->control(
        "/control/fault",
        {{"status", 302}, {"body", "moved"}, {"location", target + "/api/profile/current"}});
    EXPECT_EQ(admin_error([&] { fetch_signed_profile(sim->url(), device); }),
              "Admin HTTP 302: moved");
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// ---- Limits of one exchange ----

TEST_F(AdminLinkTest, TricklingReplyIsCutAtTheDeadlineAndAStallAtTheWait) {
  // Scaled down from 5 s per wait and 30 s in all, which the same code enforces. Which limit
  // ended the exchange shows in its error, not in how long it took. On a loaded machine the
  // double's handshake and bytes come late, so the trickle's bytes come far more often than the
  // wait, and a stall lasts far longer.
  struct Case {
    double byte_interval;  // the 66-byte body, one byte at a time
    AdminTimeouts timeouts;
    const char* error;  // what the error holds
    double min_seconds;
  };
  const std::vector<Case> cases = {
      // every wait is short: only the deadline ends it (curl's "Operation timed out after")
      {0.2, {5.0, 8.0}, "timed out after", 8.0},
      // the first wait is too long
      {8.0, {2.0, 30.0}, "Admin request failed: no data for 2.0 seconds", 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte_interval);
    sim->control("/control/fault", {{"status", 200},
                                    {"body", std::string(64, ' ').append("{}")},
                                    {"byte_interval", c.byte_interval}});
    const auto start = std::chrono::steady_clock::now();
    const std::string error =
        admin_error([&] { fetch_signed_profile(sim->url(), device, c.timeouts); });
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(error.starts_with("Admin request failed: ")) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_GE(took, c.min_seconds);
  }
}

TEST_F(AdminLinkTest, ServerThatIsDownFailsTheRequest) {
  const std::string url = sim->url();
  sim.reset();  // the port now refuses connections
  const std::string error = admin_error([&] { fetch_signed_profile(url, device); });
  EXPECT_TRUE(error.starts_with("Admin request failed: ")) << error;
}

}  // namespace
}  // namespace orvane::app::admin
