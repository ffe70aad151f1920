// The console's HTTP server over cpp-httplib: the one file that uses the library. On Linux it
// is built as the module that `--serve` loads (see http.h); it uses nothing else of the program.
#include <httplib.h>

#include <utility>

#include "app/web/http.h"

namespace orvane::app::web {
namespace {

// The request line and the peer: all the logger needs.
HttpRequest request_line(const httplib::Request& in) {
  HttpRequest out;
  out.method = in.method;
  out.path = in.path;
  out.target = in.target;
  out.remote_addr = in.remote_addr;
  out.remote_port = in.remote_port;
  return out;
}

HttpRequest to_request(const httplib::Request& in) {
  HttpRequest out = request_line(in);
  for (const auto& [name, value] : in.headers) out.headers.emplace(name, value);
  for (const auto& [name, value] : in.params) out.params.emplace(name, value);
  out.body = in.body;
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  const CaseInsensitiveLess less;
  return !less(a, b) && !less(b, a);
}

class HttplibServer final : public HttpServer {
 public:
  explicit HttplibServer(const HttpServerOptions& options) : options_(options) {
    if (options_.socket_options) {
      server_.set_socket_options(
          [this](socket_t sock) { options_.socket_options(static_cast<long long>(sock)); });
    }
    server_.set_payload_max_length(options_.max_body_bytes);
    // Answers go out in more than one write; without this, each waits for the client's delayed
    // acknowledgement of the last (about 40 ms per request on a kept-alive connection).
    server_.set_tcp_nodelay(true);
    // Every answer is logged, the library's own refusals (400, 413) included.
    if (options_.logger) {
      server_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        HttpResponse answer;
        answer.status = res.status;
        options_.logger(request_line(req), answer);
      });
    }
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      HttpResponse response;
      options_.handler(to_request(req), response);
      res.status = response.status;
      std::string content_type;
      for (auto& [name, value] : response.headers) {
        if (same_name(name, "Content-Type")) {
          content_type = std::move(value);
        } else {
          res.set_header(name, value);
        }
      }
      if (content_type.empty()) {
        res.body = std::move(response.body);
      } else {
        res.set_content(std::move(response.body), content_type);
      }
    };
    // A request with neither Content-Length nor Transfer-Encoding has no body (HTTP/1.1); the
    // library would wait for one until its read time-out, so such requests are answered before
    // it tries.
    server_.set_pre_routing_handler([handle](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
        return httplib::Server::HandlerResponse::Unhandled;
      handle(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    // Every method and every path reach the one handler.
    const std::string any_path = "[\\s\\S]*";
    server_.Get(any_path, handle);
    server_.Post(any_path, handle);
    server_.Put(any_path, handle);
    server_.Patch(any_path, handle);
    server_.Delete(any_path, handle);
    server_.Options(any_path, handle);
  }

  bool bind(const std::string& host, int port) override { return server_.bind_to_port(host, port); }
  void listen() override { server_.listen_after_bind(); }
  void stop() override { server_.stop(); }
  bool is_running() const override { return server_.is_running(); }

 private:
  HttpServerOptions options_;
  httplib::Server server_;
};

}  // namespace
}  // namespace orvane::app::web

#if defined(__GNUC__) && !defined(_WIN32)
#define ORVANE_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define ORVANE_MODULE_EXPORT
#endif

extern "C" ORVANE_MODULE_EXPORT orvane::app::web::HttpServer* orvane_http_server_open(
    const orvane::app::web::HttpServerOptions* options) {
  return new orvane::app::web::HttplibServer(*options);
}
