// The HTTPS exchange under the admin client: one request, one fresh connection, one reply.
//
// This is the only place that reaches the HTTPS library; a Windows build supplies its own
// implementation of send_admin_request. The contract:
// - TLS is always verified: the certificate chain against the trusted roots and the host name
//   against the certificate. The roots are the system's, or the CA file named by SSL_CERT_FILE
//   (and the folder named by SSL_CERT_DIR), the usual settings of OpenSSL-based clients.
// - Redirects are never followed: a 3xx comes back as the reply it is.
// - With https_only, no other protocol is spoken, whatever the URL says.
// - Three limits bound the exchange: connecting (with the TLS handshake) and every later wait
//   for data each get `wait_seconds`; the whole exchange gets `deadline_seconds`; a reply body
//   longer than `max_reply_bytes` is cut off.
// - Safe on any number of threads at once (no signals, nothing shared between calls).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvane::app::admin {

struct AdminRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // POST only
  double wait_seconds = 5.0;
  double deadline_seconds = 30.0;
  std::size_t max_reply_bytes = 1 << 20;
  bool https_only = false;
};

struct AdminReply {
  long status = 0;  // the final HTTP status
  std::string body;
};

// No reply status arrived or the reply could not be read whole: name resolution, refused or
// reset connection, TLS handshake or certificate failure, a refused protocol, an expired
// limit, an oversized reply. The message is the library's description of the failure.
class AdminTransportError : public base::Error {
 public:
  using Error::Error;
};

AdminReply send_admin_request(const AdminRequest& request);

}  // namespace orvane::app::admin
