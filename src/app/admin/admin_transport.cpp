// The admin client's HTTPS exchange on libcurl, loaded when the first request is made: only
// the console talks to the admin server, and the watcher, the same program, never loads the
// library and the dozens it pulls in.
#include "app/admin/admin_transport.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "platform/shared_library.h"

namespace orvane::app::admin {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* CURL_LIBRARY = "libcurl.so.4";

// The library's functions this file calls, from the loaded library.
struct CurlApi {
  explicit CurlApi(const platform::SharedLibrary& lib)
      : global_init(lib.function<decltype(global_init)>("curl_global_init")),
        easy_init(lib.function<decltype(easy_init)>("curl_easy_init")),
        easy_cleanup(lib.function<decltype(easy_cleanup)>("curl_easy_cleanup")),
        easy_setopt(lib.function<decltype(easy_setopt)>("curl_easy_setopt")),
        easy_perform(lib.function<decltype(easy_perform)>("curl_easy_perform")),
        easy_getinfo(lib.function<decltype(easy_getinfo)>("curl_easy_getinfo")),
        easy_strerror(lib.function<decltype(easy_strerror)>("curl_easy_strerror")),
        slist_append(lib.function<decltype(slist_append)>("curl_slist_append")),
        slist_free_all(lib.function<decltype(slist_free_all)>("curl_slist_free_all")) {}

  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Loads and initialises the library once; every later call gets the same functions. A library
// that cannot be loaded fails each request with the loader's message (and is tried again).
const CurlApi& curl() {
  static std::mutex mu;
  static const CurlApi* api = nullptr;
  std::lock_guard lock(mu);
  if (api == nullptr) {
    try {
      static const platform::SharedLibrary lib(CURL_LIBRARY);
      static const CurlApi loaded(lib);
      if (loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw AdminTransportError("the HTTPS library could not be initialised");
      api = &loaded;
    } catch (const platform::SharedLibraryError& e) {
      throw AdminTransportError(std::string("the HTTPS library could not be loaded: ") + e.what(),
                                std::current_exception());
    }
  }
  return *api;
}

long to_millis(double seconds) {
  return static_cast<long>(seconds * 1000.0);
}

// What the callbacks of one exchange share.
struct Exchange {
  std::string body;
  std::size_t max_bytes = 0;
  double wait_seconds = 0;
  SteadyClock::time_point last_activity = SteadyClock::now();
  curl_off_t last_total = 0;
  std::string abort_reason;  // set when a callback ends the exchange
};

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
  if (std::chrono::duration<double>(now - ex->last_activity).count() > ex->wait_seconds) {
    ex->abort_reason = "no data for " + base::format_double(ex->wait_seconds) + " seconds";
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

// An option's value, passed on as libcurl reads it for that option (long, curl_off_t or a
// pointer).
template <typename T>
void set(CURL* h, CURLoption option, T value) {
  curl().easy_setopt(h, option, value);
}

}  // namespace

AdminReply send_admin_request(const AdminRequest& request) {
  const CurlApi& api = curl();
  std::unique_ptr<CURL, CurlDeleter> handle(api.easy_init());
  if (!handle) throw AdminTransportError("the HTTPS library could not start a request");
  CURL* h = handle.get();

  Exchange ex;
  ex.max_bytes = request.max_reply_bytes;
  ex.wait_seconds = request.wait_seconds;
  char error_text[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto add_header = [&headers, &api](const std::string& line) {
    curl_slist* grown = api.slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw AdminTransportError("out of memory building the request");
    (void)headers.release();  // now owned by `grown`
    headers.reset(grown);
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // A POST body goes at once, without waiting for a "100 Continue".
  add_header("Expect:");

  set(h, CURLOPT_URL, request.url.c_str());
  set(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    set(h, CURLOPT_POST, 1L);
    set(h, CURLOPT_POSTFIELDS, request.body.data());
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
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
  set(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(h, CURLOPT_XFERINFODATA, &ex);
  set(h, CURLOPT_WRITEFUNCTION, &on_body);
  set(h, CURLOPT_WRITEDATA, &ex);
  set(h, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = api.easy_perform(h);
  if (code != CURLE_OK) {
    if (!ex.abort_reason.empty()) throw AdminTransportError(ex.abort_reason);
    throw AdminTransportError(error_text[0] ? error_text : api.easy_strerror(code));
  }
  AdminReply reply;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(ex.body);
  return reply;
}

}  // namespace orvane::app::admin
