// The console's HTTP server, behind one seam: the requests and answers the console sees, and the
// server that carries them.
//
// Contract:
// - One handler answers every request, whatever its method and path. `path` is the decoded path
//   without the query; `target` is the request target as sent; header names compare without
//   regard to ASCII case.
// - A request with neither Content-Length nor Transfer-Encoding has no body and is answered at
//   once (HTTP/1.1), never held until the read time-out.
// - Answers go out with TCP_NODELAY; request bodies over `max_body_bytes` are refused (413)
//   before the handler sees them.
//
// The server library is loaded by the console only: on Linux it lives in a module beside the
// executable, so the watcher, the other role of the same program, never maps it nor the TLS
// library it initialises on load. The Windows build links it in.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app::web {

// ASCII case-insensitive order of header names (HTTP field names are ASCII).
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char x = lower(a[i]);
      const unsigned char y = lower(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
  static unsigned char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a')
                                : static_cast<unsigned char>(c);
  }
};

using HttpHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using HttpParams = std::multimap<std::string, std::string, std::less<>>;

struct HttpRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent
  HttpHeaders headers;
  HttpParams params;  // the query's parameters, decoded
  std::string body;
  std::string remote_addr;
  int remote_port = -1;

  // The first value of header `name`, or "" when the request has none.
  std::string header(std::string_view name) const;
  // Every value of header `name`, in the order they came.
  std::vector<std::string> header_values(std::string_view name) const;
  // The first value of parameter `name`, or "" when the query has none.
  std::string param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  void set_header(std::string name, std::string value) {
    headers.emplace(std::move(name), std::move(value));
  }
  bool has_header(std::string_view name) const { return headers.contains(name); }
  // The first value of header `name`, or "" when the answer has none.
  std::string header(std::string_view name) const;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

struct HttpServerOptions {
  HttpHandler handler;
  // Called after each answer is sent, with the request line, the peer and the status only.
  std::function<void(const HttpRequest&, const HttpResponse&)> logger;
  // Called with the listening socket's handle before it is bound.
  std::function<void(long long socket_handle)> socket_options;
  std::size_t max_body_bytes = 0;
};

class HttpServer {
 public:
  virtual ~HttpServer() = default;
  // Binds host:port; false when the address is taken or unavailable.
  virtual bool bind(const std::string& host, int port) = 0;
  // Serves on the bound socket until stop(); returns then.
  virtual void listen() = 0;
  // Makes listen() return; safe from any thread once is_running() is true.
  virtual void stop() = 0;
  virtual bool is_running() const = 0;
};

// A server that is not yet bound. base::Error "Cannot load the console's HTTP server: <why>"
// when its library cannot be loaded.
std::unique_ptr<HttpServer> open_http_server(HttpServerOptions options);

}  // namespace orvane::app::web

// The server library's one entry point (what the module exports): a new server the caller owns.
extern "C" orvane::app::web::HttpServer* orvane_http_server_open(
    const orvane::app::web::HttpServerOptions* options);
