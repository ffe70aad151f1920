/*
 * Builds the requests to the admin server and turns each reply into JSON or an exception. The
 * public calls settle the base URL with _require_admin_url, append a fixed path and end in
 * exchange, which adds the device headers, hands the request to the transport and sorts the reply
 * by status and content. Failures travel as message text, so parse_admin_http_error takes apart
 * the same prefix that exchange writes.
 */
#include "app/admin/admin_client.h"

#include <chrono>

#include "app/admin/admin_transport.h"
#include "app/state/deploy_mode.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/text.h"

namespace orvane::app::admin {

namespace {

// Compared with a lower-cased copy of the URL, so it must stay in lower case.
constexpr std::string_view HTTPS_PREFIX = "https://";
// Written by exchange and read back by parse_admin_http_error; both must use this one constant, or
// callers stop recognising the server's answers.
constexpr std::string_view HTTP_ERROR_PREFIX = "Admin HTTP ";

// The status is judged before the body is parsed, so an error page that is not JSON still reports
// its HTTP code.
base::Json exchange(std::string method, const std::string& url, std::string body,
                    const identity::DeviceRecord& device, const AdminTimeouts& timeouts) {
  AdminRequest request;
  request.method = std::move(method);
  request.url = url;
  // Signed outside the try below, so a failure to read the secret keeps its own type instead of
  // becoming "Admin request failed".
  request.headers = _auth_headers(device);
  request.body = std::move(body);
  request.wait_seconds = timeouts.wait;
  request.deadline_seconds = timeouts.deadline;
  request.max_reply_bytes = ADMIN_MAX_REPLY_BYTES;
  // A second guard behind the prefix test of _require_admin_url, which _post_json and _get_json do
  // not run on the URL they are given.
  request.https_only = state::is_pilot();

  AdminReply reply;
  try {
    reply = send_admin_request(request);
  } catch (const AdminTransportError& e) {
    throw AdminClientError(std::string("Admin request failed: ") + e.what(),
                           std::current_exception());
  }
  if (reply.status < 200 || reply.status > 299) {
    throw AdminClientError(std::string(HTTP_ERROR_PREFIX) + base::format_int(reply.status) + ": " +
                           base::decode_utf8_replace(reply.body));
  }
  // Parsed outside the try, so that the encoding error reaches the caller unwrapped.
  if (!base::is_valid_utf8(reply.body)) return base::parse_json(reply.body);  // UnicodeError
  try {
    return base::parse_json(reply.body);
  } catch (const base::JsonDecodeError& e) {
    throw AdminClientError(std::string("Admin request failed: ") + e.what(),
                           std::current_exception());
  }
}

}  // namespace

// For "Admin HTTP 404: not found" the prefix goes first, the colon is then at index 3, and the
// result is status 404 with body "not found". Only the first ": " splits, so later ones stay in
// the body.
std::optional<AdminHttpErrorText> parse_admin_http_error(std::string_view message) {
  if (!message.starts_with(HTTP_ERROR_PREFIX)) return std::nullopt;
  message.remove_prefix(HTTP_ERROR_PREFIX.size());
  const std::size_t colon = message.find(": ");
  // One to three characters may stand before the colon, which also bounds the status at 999:
  // "Admin HTTP 1234: x" gives nullopt.
  if (colon == 0 || colon == std::string_view::npos || colon > 3) return std::nullopt;
  long status = 0;
  for (char c : message.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  return AdminHttpErrorText{status, std::string(message.substr(colon + 2))};
}

std::string _require_admin_url(std::optional<std::string_view> admin_url) {
  std::string url = base::strip(admin_url.value_or(""));
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) throw AdminClientError("VELMO_ADMIN_URL is empty");
  if (state::is_pilot() && !base::to_lower(url).starts_with(HTTPS_PREFIX))
    throw AdminClientError("Pilot mode requires HTTPS VELMO_ADMIN_URL");
  return url;
}

AdminHeaders _auth_headers(const identity::DeviceRecord& device, std::int64_t unix_seconds) {
  const std::string timestamp = base::format_int(unix_seconds);
  const base::Bytes secret = identity::get_device_credential_bytes(device);
  // The signed text and the X-Device-Timestamp header use the same string, so the receiver can
  // recompute the HMAC: device "dev1" at 1700000000 signs "dev1:1700000000".
  const std::string signed_text = device.device_id + ":" + timestamp;
  const std::string auth = base::to_hex(base::hmac_sha256(secret, base::to_bytes(signed_text)));
  const std::string version(state::ENGINE_VERSION);
  return {{"Content-Type", "application/json"},
          {"User-Agent", "Orvane/" + version},
          {"X-Device-Id", device.device_id},
          {"X-Device-Timestamp", timestamp},
          {"X-Device-Auth", auth},
          {"X-Credential-Protection", device.credential_protection},
          {"X-Engine-Version", version}};
}

AdminHeaders _auth_headers(const identity::DeviceRecord& device) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return _auth_headers(device, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

base::Json _post_json(const std::string& url, const base::Json& payload,
                      const identity::DeviceRecord& device, const AdminTimeouts& timeouts) {
  std::string body = base::dump_json(payload, base::REQUEST_LAYOUT);
  return exchange("POST", url, std::move(body), device, timeouts);
}

base::Json _get_json(const std::string& url, const identity::DeviceRecord& device,
                     const AdminTimeouts& timeouts) {
  return exchange("GET", url, "", device, timeouts);
}

base::Json submit_profile_draft(std::string_view admin_url, const identity::DeviceRecord& device,
                                const state::TraderProfile& profile,
                                const AdminTimeouts& timeouts) {
  const std::string url = _require_admin_url(admin_url) + std::string(PROFILE_SUBMIT_PATH);
  base::Json payload = base::Json::object();
  payload["profile"] = profile.to_dict();
  return _post_json(url, payload, device, timeouts);
}

base::Json fetch_signed_profile(std::string_view admin_url, const identity::DeviceRecord& device,
                                const AdminTimeouts& timeouts) {
  const std::string url = _require_admin_url(admin_url) + std::string(PROFILE_CURRENT_PATH);
  return _get_json(url, device, timeouts);
}

base::Json upload_audit_batch(std::string_view admin_url, const identity::DeviceRecord& device,
                              const base::Json& rows, const AdminTimeouts& timeouts) {
  // Shares the text version's path, so both upload calls send the same body for the same rows.
  return upload_audit_events(admin_url, device, base::dump_json(rows, base::REQUEST_LAYOUT),
                             timeouts);
}

base::Json upload_audit_events(std::string_view admin_url, const identity::DeviceRecord& device,
                               std::string events, const AdminTimeouts& timeouts) {
  const std::string url = _require_admin_url(admin_url) + std::string(AUDIT_INGEST_PATH);
  // The body {"events": rows} in the request layout, made around the array in its own buffer:
  // a large batch is not copied.
  events.insert(0, "{\"events\": ");
  // Closes the object opened by the insert: "[]" becomes {"events": []}. The text is not checked
  // here, so the caller must pass one complete JSON array.
  events.push_back('}');
  return exchange("POST", url, std::move(events), device, timeouts);
}

}  // namespace orvane::app::admin
