/*
 * Looks up headers and query parameters, and obtains the server behind the HttpServer interface:
 * from a library in the program's directory when ORVANE_HTTP_MODULE is defined, otherwise by a
 * direct call.
 */
#include "app/web/http.h"

#include <utility>

#include "base/error.h"

#ifdef ORVANE_HTTP_MODULE
#include "platform/program_dir.h"
#include "platform/shared_library.h"
#endif

namespace orvane::app::web {
namespace {

// An absent name and an empty value both give "", so callers cannot tell them apart here.
template <class Map>
std::string first_value(const Map& map, std::string_view name) {
  const auto found = map.find(name);
  return found == map.end() ? std::string() : found->second;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  return first_value(headers, name);
}

std::vector<std::string> HttpRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  // A multimap keeps equal keys in insertion order; no match gives an empty range, hence an empty
  // vector.
  const auto [first, last] = headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

std::string HttpRequest::param(std::string_view name) const {
  return first_value(params, name);
}

std::string HttpResponse::header(std::string_view name) const {
  return first_value(headers, name);
}

std::unique_ptr<HttpServer> open_http_server(HttpServerOptions options) {
#ifdef ORVANE_HTTP_MODULE
  using Open = HttpServer* (*)(const HttpServerOptions*);
  Open open = nullptr;
  // A load that throws leaves the static uninitialised, so the next call tries again.
  try {
    // Loaded once and kept: the server's code runs until the process ends.
    static const platform::SharedLibrary library(
        (platform::program_dir() / ORVANE_HTTP_MODULE).string());
    open = library.function<Open>("orvane_http_server_open");
  } catch (const platform::SharedLibraryError& e) {
    throw base::Error("Cannot load the console's HTTP server: " + std::string(e.what()),
                      std::current_exception());
  }
  // `options` ends with this call, so the server must keep its own copy.
  return std::unique_ptr<HttpServer>(open(&options));
#else
  return std::unique_ptr<HttpServer>(orvane_http_server_open(&options));
#endif
}

}  // namespace orvane::app::web
