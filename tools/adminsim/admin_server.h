// The admin-server double: what the product's admin client talks to in tests and the demo.
//
// The admin side (HTTPS, or plain HTTP when asked) serves the three requests of the admin
// client after checking the device headers: a known device id, a timestamp within five
// minutes, and X-Device-Auth equal to HMAC-SHA256("<device_id>:<timestamp>") under that
// device's secret. A failed check is answered 401. Then:
//   POST /api/profile/submit   validates the profile, approves it at once and signs its policy
//                              payload with the double's Ed25519 key
//   GET  /api/profile/current  {"profile", "signature"} of the device's approved profile, or 404
//   POST /api/audit/ingest     stores events by event_id; {"accepted": n, "duplicates": m}
//
// The control side (plain HTTP, loopback only) lets a test script the server:
//   POST /control/device    {"device_id", "secret"}      register a device secret (URL-safe Base64)
//   POST /control/profile   {"device_id", "profile", ["signature"]}
//                           set the approved profile as given (signed here when no signature)
//   POST /control/withdraw  {"device_id"}                withdraw the device's approval
//   POST /control/fault     {["status"], ["body"], ["location"], ["byte_interval"]}
//                           answer every admin request with this status and body (a Location
//                           header when given), one byte every byte_interval seconds when given;
//                           an empty object clears the fault
//   GET  /control/state     {"requests": [{method, path, device_id, auth}], "approved": {...},
//                            "audit": {device_id: [events]}}
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"

namespace orvane::adminsim {

// How many seconds a device timestamp may differ from the server's clock.
inline constexpr long long MAX_TIMESTAMP_SKEW_SECONDS = 300;

struct Fault {
  int status = 200;
  std::string body;
  std::string location;
  double byte_interval = 0;  // > 0: the body goes one byte at a time
};

struct Answer {
  int status = 200;
  std::string body;  // JSON text, or the fault's body
  std::string location;
  double byte_interval = 0;
};

// The server's state and its answers, without the HTTP layer. Thread-safe.
class AdminState {
 public:
  explicit AdminState(base::Bytes signing_seed);

  std::string public_key_b64() const;

  // An admin request: method, path, the request's headers by lower-case name, and its body.
  Answer handle_admin(const std::string& method, const std::string& path,
                      const std::map<std::string, std::string>& headers, const std::string& body,
                      long long now_unix);
  // A control request; the answer's body is JSON.
  Answer handle_control(const std::string& method, const std::string& path,
                        const std::string& body);

 private:
  struct Approved {
    base::Json profile;
    std::string signature;
  };
  // "ok", or why the device headers do not check.
  std::string check_device(const std::map<std::string, std::string>& headers,
                           long long now_unix) const;
  std::string sign(const base::Json& profile) const;

  mutable std::mutex mu_;
  base::Bytes seed_;
  std::map<std::string, base::Bytes> secrets_;
  std::map<std::string, Approved> approved_;
  std::map<std::string, std::set<std::string>> seen_events_;
  std::map<std::string, std::vector<base::Json>> events_;
  std::vector<base::Json> requests_;
  std::optional<Fault> fault_;
};

}  // namespace orvane::adminsim
