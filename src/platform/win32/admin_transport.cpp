// The admin client's HTTPS exchange on WinHTTP: the certificate is checked against the
// Windows trusted roots and the host name by WinHTTP itself, and nothing here relaxes it. The
// exchange goes through the proxy that the user's settings name, as the user's browser does.
#include "app/admin/admin_transport.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// WinHTTP.
#include <winhttp.h>

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "platform/win32/win32_util.h"

namespace orvane::app::admin {

namespace {

using platform::win32::widen;
using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* step) {
  const DWORD code = GetLastError();
  throw AdminTransportError(std::string(step) + ": " + platform::win32::winhttp_message(code));
}

class Internet {
 public:
  explicit Internet(HINTERNET h) : h_(h) {}
  ~Internet() {
    if (h_) WinHttpCloseHandle(h_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// The user's proxy settings (Internet Options), followed as a browser follows them: automatic
// detection or a configuration script first, for the request's URL; else the proxy named there,
// with its bypass list; else a direct connection.
class UserProxy {
 public:
  UserProxy() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return;  // none set: direct
    auto_detect_ = config.fAutoDetect;
    take(config.lpszAutoConfigUrl, script_);
    take(config.lpszProxy, proxy_);
    take(config.lpszProxyBypass, bypass_);
  }

  HINTERNET open_session() const {
    if (proxy_.empty())
      return WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
    return WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_.c_str(),
                       bypass_.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass_.c_str(), 0);
  }

  // The proxy that automatic configuration finds for `url`, set on the request; when it finds
  // none (no script, no answer), the session's choice stands.
  void apply_automatic(HINTERNET session, HINTERNET request, const std::wstring& url) const {
    if (!auto_detect_ && script_.empty()) return;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (auto_detect_) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script_.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = script_.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &found)) return;
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &found, sizeof found);
    if (found.lpszProxy) GlobalFree(found.lpszProxy);
    if (found.lpszProxyBypass) GlobalFree(found.lpszProxyBypass);
  }

 private:
  static void take(LPWSTR text, std::wstring& into) {
    if (text == nullptr) return;
    into = text;
    GlobalFree(text);
  }

  bool auto_detect_ = false;
  std::wstring script_, proxy_, bypass_;
};

// The time a blocking step may take: one wait, never past the whole exchange's deadline.
class Limits {
 public:
  explicit Limits(const AdminRequest& request)
      : wait_(request.wait_seconds),
        deadline_(SteadyClock::now() +
                  std::chrono::duration_cast<SteadyClock::duration>(
                      std::chrono::duration<double>(request.deadline_seconds))) {}

  int next_step_ms() const {
    const double left = std::chrono::duration<double>(deadline_ - SteadyClock::now()).count();
    if (left <= 0) throw AdminTransportError("the exchange took longer than its deadline");
    return static_cast<int>(std::max(1.0, std::min(wait_, left) * 1000.0));
  }

  void apply(HINTERNET request) const {
    const int ms = next_step_ms();
    if (!WinHttpSetTimeouts(request, ms, ms, ms, ms)) fail("WinHttpSetTimeouts");
  }

 private:
  double wait_;
  SteadyClock::time_point deadline_;
};

}  // namespace

AdminReply send_admin_request(const AdminRequest& request) {
  const std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) fail("invalid URL");
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (!https && (request.https_only || parts.nScheme != INTERNET_SCHEME_HTTP))
    throw AdminTransportError("protocol refused: only https is allowed");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const Limits limits(request);
  // A session of its own for each exchange: one fresh connection, nothing shared.
  const UserProxy proxy;
  Internet session(proxy.open_session());
  if (!session) fail("WinHttpOpen");
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | 0x00002000 /* TLS 1.3 */;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // a system without TLS 1.3
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols))
      fail("WinHttpSetOption(SECURE_PROTOCOLS)");
  }
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) fail("WinHttpConnect");
  const std::wstring method = widen(request.method);
  Internet exchange(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       https ? WINHTTP_FLAG_SECURE : 0));
  if (!exchange) fail("WinHttpOpenRequest");
  proxy.apply_automatic(session.get(), exchange.get(), url);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(exchange.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
    fail("WinHttpSetOption(REDIRECT_POLICY)");
  DWORD no_keep_alive = WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(exchange.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_keep_alive,
                   sizeof no_keep_alive);

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += widen(name + ": " + value + "\r\n");
  const bool post = request.method == "POST";
  if (post && request.body.size() > 0xFFFFFFFFu)
    throw AdminTransportError("request body too large");
  const auto body_size = static_cast<DWORD>(post ? request.body.size() : 0);

  limits.apply(exchange.get());
  if (!WinHttpSendRequest(exchange.get(),
                          headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()),
                          post ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA,
                          body_size, body_size, 0))
    fail("sending the request");
  limits.apply(exchange.get());
  if (!WinHttpReceiveResponse(exchange.get(), nullptr)) fail("receiving the reply");

  AdminReply reply;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    fail("reading the reply status");
  reply.status = static_cast<long>(status);

  char buffer[16384];
  for (;;) {
    limits.apply(exchange.get());
    DWORD got = 0;
    if (!WinHttpReadData(exchange.get(), buffer, sizeof buffer, &got)) fail("reading the reply");
    if (got == 0) break;
    if (reply.body.size() + got > request.max_reply_bytes)
      throw AdminTransportError(
          "reply larger than " +
          base::format_int(static_cast<std::int64_t>(request.max_reply_bytes)) + " bytes");
    reply.body.append(buffer, got);
  }
  return reply;
}

}  // namespace orvane::app::admin
