/*
 * Answers a simulated admin server's requests from state held in memory, each taking an HTTP
 * request already split into its parts and giving back an Answer for the caller to send. Admin
 * requests pass one gate: the device check runs, the request is logged with its outcome, a set
 * fault replaces the answer, and only then does a failed check give 401. Control requests skip
 * that gate and change the secrets, approvals and fault the admin side reads. Both entry points
 * hold one mutex for their whole run, so the private helpers they call must not lock it again.
 */
#include "adminsim/admin_server.h"

#include <cstdlib>

#include "app/identity/crypto_sign.h"
#include "app/state/profile.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/read.h"

namespace orvane::adminsim {

namespace {

// The empty location and zero interval mean no Location header and a body sent in one piece; only
// a fault sets them otherwise.
Answer json_answer(int status, const base::Json& body) {
  return {status, base::dump_json(body, base::AUDIT_LAYOUT), "", 0};
}

Answer detail(int status, const std::string& text) {
  return json_answer(status, base::Json{{"detail", text}});
}

// Equal texts, compared in time independent of where they differ.
bool same_secret_text(const std::string& a, const std::string& b) {
  // Only a length difference returns early. Past it, each byte pair's XOR is gathered into diff,
  // which stays 0 only if all pairs match: "ab" against "ac" leaves 'b' ^ 'c' = 1.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The lookup is exact, so the map's keys and `name` must both be lower case. An absent header
// reads as empty.
std::string header(const std::map<std::string, std::string>& headers, const char* name) {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// An absent member and one that is not text both give "", so callers cannot tell them apart.
std::string text_member(const base::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// The seed is not changed after this, so public_key_b64 can read it without the mutex.
AdminState::AdminState(base::Bytes signing_seed) : seed_(std::move(signing_seed)) {}

std::string AdminState::public_key_b64() const {
  return base::b64url_encode(base::ed25519_public_from_private(seed_));
}

// Covers the text canonical_json makes of policy_payload(profile), not the profile as sent; a
// verifier has to build the same bytes.
std::string AdminState::sign(const base::Json& profile) const {
  const std::string message = app::identity::canonical_json(app::state::policy_payload(profile));
  return base::b64url_encode(base::ed25519_sign(seed_, base::to_bytes(message)));
}

std::string AdminState::check_device(const std::map<std::string, std::string>& headers,
                                     long long now_unix) const {
  const std::string device_id = header(headers, "x-device-id");
  const std::string timestamp = header(headers, "x-device-timestamp");
  const std::string auth = header(headers, "x-device-auth");
  if (device_id.empty() || timestamp.empty() || auth.empty()) return "missing device headers";
  auto secret = secrets_.find(device_id);
  if (secret == secrets_.end()) return "unknown device";
  // The limit is inclusive and works both ways: with the clock at 1000, timestamps 700 to 1300
  // pass and 699 does not.
  const auto seconds = base::parse_int_text(timestamp);
  if (!seconds || std::llabs(*seconds - now_unix) > MAX_TIMESTAMP_SKEW_SECONDS)
    return "timestamp out of range";
  // Hashes the timestamp text as received, not the parsed number, since the client computed its
  // code over that text.
  const std::string expected =
      base::to_hex(base::hmac_sha256(secret->second, base::to_bytes(device_id + ":" + timestamp)));
  if (!same_secret_text(auth, expected)) return "bad device auth";
  return "ok";
}

Answer AdminState::handle_admin(const std::string& method, const std::string& path,
                                const std::map<std::string, std::string>& headers,
                                const std::string& body, long long now_unix) {
  std::lock_guard lock(mu_);
  const std::string device_id = header(headers, "x-device-id");
  const std::string auth = check_device(headers, now_unix);
  // Logged before the fault and the 401, so /control/state also shows refused requests and the
  // reason in "auth".
  requests_.push_back(
      {{"method", method}, {"path", path}, {"device_id", device_id}, {"auth", auth}});
  // Comes before the 401, so a fault also answers requests whose device check failed, and nothing
  // but the log changes while it is set.
  if (fault_) return {fault_->status, fault_->body, fault_->location, fault_->byte_interval};
  if (auth != "ok") return detail(401, "device authentication failed: " + auth);

  if (method == "GET" && path == "/api/profile/current") {
    auto it = approved_.find(device_id);
    if (it == approved_.end()) return detail(404, "signed profile not found");
    return json_answer(200, {{"profile", it->second.profile}, {"signature", it->second.signature}});
  }
  // A GET for a path other than the one above ends here with 405, not 404.
  if (method != "POST") return detail(405, "Method Not Allowed");
  base::Json request;
  try {
    request = base::parse_json(body);
  } catch (const std::exception& e) {
    return detail(400, std::string("body is not JSON: ") + e.what());
  }
  // The body is checked before the path, so a POST with a bad body gets 400 even where the path is
  // unknown.
  if (!request.is_object()) return detail(400, "body is not a JSON object");

  if (path == "/api/profile/submit") {
    try {
      app::state::TraderProfile profile =
          app::state::TraderProfile::from_dict(request.value("profile", base::Json()));
      profile.validate();
      // The profile is signed and stored as to_dict writes it, not as submitted. If reading or
      // validating throws, the device's earlier approval stays.
      const base::Json stored = profile.to_dict();
      approved_[device_id] = {stored, sign(stored)};
      return json_answer(
          200,
          {{"ok", true}, {"status", "approved"}, {"profile_version", stored["profile_version"]}});
    } catch (const std::exception& e) {
      return detail(400, e.what());
    }
  }
  if (path == "/api/audit/ingest") {
    // Without "events" the list is empty, and the answer counts 0 accepted and 0 duplicates.
    const base::Json events = request.value("events", base::Json::array());
    if (!events.is_array()) return detail(400, "events must be a list");
    int accepted = 0, duplicates = 0;
    for (const base::Json& event : events) {
      const std::string id = event.is_object() ? text_member(event, "event_id") : "";
      // insert reports false for an id this device has already sent. Events without a text
      // event_id skip the test and are stored each time: ids a, a, none, none give 3 accepted and
      // 1 duplicate.
      if (!id.empty() && !seen_events_[device_id].insert(id).second) {
        ++duplicates;
        continue;
      }
      ++accepted;
      events_[device_id].push_back(event);
    }
    return json_answer(200, {{"accepted", accepted}, {"duplicates", duplicates}});
  }
  return detail(404, "Not Found");
}

// Neither the device check nor the fault applies here, so a script can still clear a fault that is
// answering all admin requests.
Answer AdminState::handle_control(const std::string& method, const std::string& path,
                                  const std::string& body) {
  std::lock_guard lock(mu_);
  if (method == "GET" && path == "/control/state") {
    // Started as an object so that no approvals show as {} rather than null.
    base::Json approved = base::Json::object();
    for (const auto& [id, entry] : approved_)
      approved[id] = {{"profile", entry.profile}, {"signature", entry.signature}};
    base::Json audit = base::Json::object();
    for (const auto& [id, list] : events_) audit[id] = list;
    return json_answer(200, {{"requests", requests_}, {"approved", approved}, {"audit", audit}});
  }
  base::Json request;
  try {
    request = base::parse_json(body);
    // Thrown inside the try so that it shares the 400 answer of a parse error.
    if (!request.is_object()) throw base::ValueError("body is not a JSON object");
  } catch (const std::exception& e) {
    return detail(400, e.what());
  }
  const std::string device_id = text_member(request, "device_id");
  try {
    if (path == "/control/device") {
      secrets_[device_id] = base::b64url_decode(text_member(request, "secret"));
    } else if (path == "/control/profile") {
      // at() throws when "profile" is absent, giving 400 with the approval unchanged. The profile
      // is not validated, and a given signature is stored unchecked, so a test can set up a pair
      // that does not verify.
      const base::Json profile = request.at("profile");
      approved_[device_id] = {profile, request.contains("signature")
                                           ? text_member(request, "signature")
                                           : sign(profile)};
    } else if (path == "/control/withdraw") {
      // Erasing an unknown device does nothing and still answers ok. The device's secret and
      // events stay.
      approved_.erase(device_id);
    } else if (path == "/control/fault") {
      if (request.empty()) {
        fault_.reset();
      } else {
        // Filled in a local first: a value that cannot be read throws before the assignment,
        // leaving the earlier fault in force.
        Fault fault;
        fault.status = static_cast<int>(base::read_int(request.value("status", base::Json(200))));
        fault.body = text_member(request, "body");
        fault.location = text_member(request, "location");
        fault.byte_interval = base::read_number(request.value("byte_interval", base::Json(0)));
        fault_ = fault;
      }
    } else {
      return detail(404, "Not Found");
    }
  } catch (const std::exception& e) {
    return detail(400, e.what());
  }
  return json_answer(200, {{"ok", true}});
}

}  // namespace orvane::adminsim
