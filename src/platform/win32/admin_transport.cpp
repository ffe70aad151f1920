// The admin client's HTTPS exchange on WinHTTP: the certificate is checked against the
// Windows trusted roots and the host name by WinHTTP itself, and nothing here relaxes it.
#include "app/admin_transport.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// WinHTTP.
#include <winhttp.h>

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "platform/win32/win32_util.h"

namespace orvane::app {

namespace {

using platform::win32::narrow;
using platform::win32::widen;
using SteadyClock = std::chrono::steady_clock;

// WinHTTP's own error texts live in its module.
std::string winhttp_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0,
                                 reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "WinHTTP error " + std::to_string(code);
  return narrow(text);
}

[[noreturn]] void fail(const char* step) {
  const DWORD code = GetLastError();
  throw AdminTransportError(std::string(step) + ": " + winhttp_message(code));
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
  Internet session(WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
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

}  // namespace orvane::app
