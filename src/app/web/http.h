// The console's HTTP server, behind one seam: the requests and answers the console sees, and the
// server that carries them.
//
// Contract:
// - One handler answers every request, whatever its method and path. `path` is the decoded path
//   without the query; `target` is the request target as sent; header names compare without
//   regard to ASCII case.
// - Before any of a request's body is read, the guard judges its head; a refusal is sent in
//   place of the handler's answer, the body is never read, and the connection is closed.
// - Bodies are framed by Content-Length or by chunked coding; either over `max_body_bytes` is
//   refused (413) and its connection closed, the chunked one as soon as it passes the cap. A
//   request with neither has no body and is answered at once.
// - Requests are read and answers written by one thread that never blocks on a client; the
//   handler runs on whole requests only, one at a time, in the order their heads were complete;
//   those that `at_once` picks run on a second worker of their own, beside the first, so that a
//   long request never holds them up.
// - A client that ends its side of the connection or loses it while its request waits for the
//   handler (or is in it) has given up: its connection is closed and the request marked
//   (client_gone()); one not yet handled is dropped unhandled, and a long handler can ask
//   before it acts. (A client that half-closes after its request is taken to have gone too.)
//   A client cannot hold the server: its request head must be whole within `head_timeout_ms`
//   of the moment its connection is ready for it (whatever it sends meanwhile), its body within
//   `body_timeout_ms` of its head, and its answer taken within `write_timeout_ms`; a client
//   past a deadline is closed, and so is one whose socket breaks, whatever it waits for.
// - At most `max_connections` are held open, and fewer where the process's limit on
//   descriptors asks it: counted before connections are let in, the connections leave a
//   reserve free beyond what the rest of the process holds then (the handler's files, a running
//   watch's handles), so the bound falls as that use grows and connections over it are
//   displaced (never below a few, for the trader's page). A new connection displaces one that
//   makes no progress: one closing anyway, else the one waiting longest for its request head
//   or with its answer untaken longest, else the one waiting longest for its body. Never one
//   whose request waits for the handler, nor one let in too recently to have been read; while
//   none can be displaced, new connections wait in the system's queue until there is room, and
//   meanwhile a connection whose answer has been written does not start on its next request
//   (pipelined, it would always have one in hand) but waits to be displaced.
//   When accepting fails for lack of descriptors all the same, the bound is cut below the
//   connections then held and a connection is displaced (unless that has just freed nothing
//   usable: the descriptors are held elsewhere); otherwise, and on other failures, accepting
//   pauses briefly.
// - At most half the bound may hold a request for the first worker (waiting for it, or in
//   it), so that requests for the second always find room; a request past that is answered
//   503 with a short text, and its connection closed.
// - Pipelined requests are answered in order; a head that breaks the message syntax
//   (http_wire.h) is answered 400 (431, 501) and its connection closed. Answers go out with
//   TCP_NODELAY.
//
// The server is loaded by the console only: on Linux it lives in a module beside the executable,
// so the watcher, the other role of the same program, never maps it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
  // Set by the server, from its reading thread, once the client has gone (see above).
  std::shared_ptr<const std::atomic<bool>> gone;

  // Whether the client has gone and nobody waits for the answer any more.
  bool client_gone() const { return gone && gone->load(); }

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

// The guard: an answer that refuses the request, or nothing to let it on to the handler.
using HttpGuard = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;

struct HttpServerOptions {
  HttpHandler handler;
  // Runs on the server's reading thread with the request's head (no body), while the handler may
  // be busy with an earlier request: it must not wait for anything the handler holds.
  HttpGuard guard;
  // Picks, by its head (on the reading thread, after the guard), a request for the second
  // worker: requests that must be answered while a long one runs. The handler then runs on two
  // threads at once.
  std::function<bool(const HttpRequest& head)> at_once;
  // Called once an answer is made, with the request line, the peer and the status only; for a
  // head that could not be read, the method is empty and the target is its first line.
  std::function<void(const HttpRequest&, const HttpResponse&)> logger;
  // Called with the listening socket's handle before it is bound.
  std::function<void(long long socket_handle)> socket_options;
  std::size_t max_body_bytes = 1 << 20;
  int head_timeout_ms = 10000;
  int body_timeout_ms = 10000;
  int write_timeout_ms = 10000;
  std::size_t max_connections = 64;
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
  // The port bound (the one the system chose when bound to port 0); -1 before a bind.
  virtual int port() const = 0;
};

// A server that is not yet bound. base::Error "Cannot load the console's HTTP server: <why>"
// when its library cannot be loaded.
std::unique_ptr<HttpServer> open_http_server(HttpServerOptions options);

}  // namespace orvane::app::web

// The server library's one entry point (what the module exports): a new server the caller owns.
extern "C" orvane::app::web::HttpServer* orvane_http_server_open(
    const orvane::app::web::HttpServerOptions* options);
