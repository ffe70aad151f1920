// The admin client: the device-authenticated JSON requests to the admin server.
//
// Three requests, each on its own fresh HTTPS connection: submit a profile draft, fetch the
// approved signed profile, upload a batch of audit records. Every request carries the device
// id and an HMAC-SHA256 of "<device_id>:<unix seconds>" keyed with the device secret, never
// the secret itself. The client keeps no state and reads no setting: callers pass the base URL
// (normally identity::admin_url()). Safe to call from several threads at once.
//
// Every failure of the exchange is an AdminClientError with one of four messages:
//   "VELMO_ADMIN_URL is empty"                     nothing left of the base URL after trimming
//   "Pilot mode requires HTTPS VELMO_ADMIN_URL"    pilot deploy mode and not an https URL
//   "Admin HTTP {code}: {body}"                    the server answered a status outside 2xx
//                                                  (3xx included: redirects are not followed);
//                                                  the whole body, bad UTF-8 replaced
//   "Admin request failed: {error}"                no answer (connection, TLS, time-out, a reply
//                                                  over the size cap) or a 2xx body not JSON
// The lower-level failure is attached as the cause. Reading the device secret fails with its
// IdentityError, and a 2xx body that is not UTF-8 with base::UnicodeError, before or instead of
// any of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/identity/identity.h"
#include "app/state/profile.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::app::admin {

class AdminClientError : public base::Error {
 public:
  using Error::Error;
};

inline constexpr std::string_view PROFILE_SUBMIT_PATH = "/api/profile/submit";
inline constexpr std::string_view PROFILE_CURRENT_PATH = "/api/profile/current";
inline constexpr std::string_view AUDIT_INGEST_PATH = "/api/audit/ingest";

// Limits of one exchange: `wait` bounds connecting and each wait for data, `deadline` the whole
// exchange, so a server that trickles its reply cannot hold the calling thread for ever.
struct AdminTimeouts {
  double wait = 5.0;
  double deadline = 30.0;
};
// Replies are small JSON objects; anything longer is refused.
inline constexpr std::size_t ADMIN_MAX_REPLY_BYTES = 1 << 20;

using AdminHeaders = std::vector<std::pair<std::string, std::string>>;

// POST /api/profile/submit with {"profile": <the nineteen fields>}; the decoded reply.
base::Json submit_profile_draft(std::string_view admin_url, const identity::DeviceRecord& device,
                                const state::TraderProfile& profile,
                                const AdminTimeouts& timeouts = {});
// GET /api/profile/current; the decoded reply (normally {"profile": ..., "signature": ...}).
base::Json fetch_signed_profile(std::string_view admin_url, const identity::DeviceRecord& device,
                                const AdminTimeouts& timeouts = {});
// POST /api/audit/ingest with {"events": rows}; the decoded reply. `rows` is a JSON array.
base::Json upload_audit_batch(std::string_view admin_url, const identity::DeviceRecord& device,
                              const base::Json& rows, const AdminTimeouts& timeouts = {});
// The same with the array already written in the request layout (dump_json with
// REQUEST_LAYOUT), so that a large batch is held once as text and never as values.
base::Json upload_audit_events(std::string_view admin_url, const identity::DeviceRecord& device,
                               std::string events, const AdminTimeouts& timeouts = {});

// The status and body of an "Admin HTTP {code}: {body}" message, the answer of the server;
// nullopt for every other message (a transport failure's text can hold "404" in a host name or
// a time, so callers that decide on the server's answer must not search the whole text).
struct AdminHttpErrorText {
  long status;
  std::string body;
};
std::optional<AdminHttpErrorText> parse_admin_http_error(std::string_view message);

// The base URL trimmed, every trailing "/" removed, in its own letter case; the first two
// errors of the table above.
std::string _require_admin_url(std::optional<std::string_view> admin_url);

// Content-Type, User-Agent, X-Device-Id, X-Device-Timestamp, X-Device-Auth,
// X-Credential-Protection, X-Engine-Version, in this order, for the given Unix time (whole
// seconds) or now.
AdminHeaders _auth_headers(const identity::DeviceRecord& device, std::int64_t unix_seconds);
AdminHeaders _auth_headers(const identity::DeviceRecord& device);

// The body as pure-ASCII JSON (", " and ": ", non-ASCII as \u escapes), then the exchange.
base::Json _post_json(const std::string& url, const base::Json& payload,
                      const identity::DeviceRecord& device, const AdminTimeouts& timeouts = {});
base::Json _get_json(const std::string& url, const identity::DeviceRecord& device,
                     const AdminTimeouts& timeouts = {});

}  // namespace orvane::app::admin
