// The admin client's HTTPS exchange on libcurl.
#include "app/admin_transport.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/format.h"

namespace orvane::app {

namespace {

using SteadyClock = std::chrono::steady_clock;

// If initialisation throws, call_once leaves the flag unset, so the next request tries again;
// callers that arrive at the same time wait for the first.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw AdminTransportError("the HTTPS library could not be initialised");
  });
}

// Cuts off fractions of a millisecond: 2.5 gives 2500, 0.0019 gives 1.
long to_millis(double seconds) {
  return static_cast<long>(seconds * 1000.0);
}

// What the callbacks of one exchange share.
struct Exchange {
  std::string body;
  std::size_t max_bytes = 0;
  double wait_seconds = 0;
  // Starts at construction, so the time spent connecting counts towards the first wait.
  SteadyClock::time_point last_activity = SteadyClock::now();
  curl_off_t last_total = 0;
  std::string abort_reason;  // set when a callback ends the exchange
};

// The limit is tested before appending, so `body` never grows past it. With a limit of 10 and 8
// bytes held, 2 more fit and 3 more end the exchange.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex->body.size() + n > ex->max_bytes) {
    ex->abort_reason = "reply larger than " +
                       base::format_int(static_cast<std::int64_t>(ex->max_bytes)) + " bytes";
    return 0;  // libcurl ends the transfer with a write error
  }
  ex->body.append(data, n);
  return n;
}

// libcurl calls this at least once a second while the exchange runs; it measures each wait
// from the last byte that moved in either direction.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  const auto now = SteadyClock::now();
  if (dlnow + ulnow != ex->last_total) {
    ex->last_total = dlnow + ulnow;
    ex->last_activity = now;
    return 0;
  }
  // With a wait of 30 seconds, a silence of exactly 30 passes and one of 30.1 ends the exchange;
  // the nonzero return makes libcurl abort.
  if (std::chrono::duration<double>(now - ex->last_activity).count() > ex->wait_seconds) {
    ex->abort_reason = "no data for " + base::format_double(ex->wait_seconds) + " seconds";
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl_easy_setopt is variadic and converts nothing to the option's type, so this overload makes
// sure a number arrives as the long that libcurl reads.
void set(CURL* h, CURLoption option, long value) {
  curl_easy_setopt(h, option, value);
}
void set(CURL* h, CURLoption option, const char* value) {
  curl_easy_setopt(h, option, value);
}

}  // namespace

// Makes one blocking exchange on a handle and connection of its own. An error status or a redirect
// comes back as an ordinary reply; AdminTransportError means that the exchange could not be
// completed.
AdminReply send_admin_request(const AdminRequest& request) {
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw AdminTransportError("the HTTPS library could not start a request");
  CURL* h = handle.get();

  Exchange ex;
  ex.max_bytes = request.max_reply_bytes;
  ex.wait_seconds = request.wait_seconds;
  char error_text[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto add_header = [&headers](const std::string& line) {
    // On failure the append returns null and leaves the old list alone, so `headers` still frees
    // it. On success a non-empty list keeps its head node, so a reset without the release would
    // free the very list being kept.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw AdminTransportError("out of memory building the request");
    (void)headers.release();  // now owned by `grown`
    headers.reset(grown);
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // A POST body goes at once, without waiting for a "100 Continue".
  add_header("Expect:");

  set(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    set(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must stay unchanged until the
    // transfer ends; the explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    set(h, CURLOPT_HTTPGET, 1L);
  }
  set(h, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file && *ca_file)
    set(h, CURLOPT_CAINFO, ca_file);
  if (const char* ca_dir = std::getenv("SSL_CERT_DIR"); ca_dir && *ca_dir)
    set(h, CURLOPT_CAPATH, ca_dir);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_FRESH_CONNECT, 1L);
  set(h, CURLOPT_FORBID_REUSE, 1L);
  set(h, CURLOPT_CONNECTTIMEOUT_MS, to_millis(request.wait_seconds));
  set(h, CURLOPT_TIMEOUT_MS, to_millis(request.deadline_seconds));
  set(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // A callback's own reason comes first, because libcurl would report only a generic write error
    // or abort. The error buffer may stay empty, and then the standard text for the code is used.
    if (!ex.abort_reason.empty()) throw AdminTransportError(ex.abort_reason);
    throw AdminTransportError(error_text[0] ? error_text : curl_easy_strerror(code));
  }
  AdminReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(ex.body);
  return reply;
}

}  // namespace orvane::app
