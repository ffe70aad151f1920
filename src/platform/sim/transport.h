// How the sim platform classes reach the simulated desktop: one request (JSON) in, one response
// (JSON) out, as described in tools/simdesk/dispatch.h. Two transports share that shape: the
// local socket of the orvane-simdesk daemon (separate processes see one desktop) and an
// in-process one for unit tests (tools/simdesk/in_process.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace orvane::platform::sim {

using base::Json;

// The environment variable that names the daemon's socket.
inline constexpr const char* SOCKET_ENV = "ORVANE_SIMDESK_SOCKET";

// The desktop cannot be reached, or answered something that is not a response.
class SimdeskError : public base::Error {
 public:
  using Error::Error;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one request and returns the response ({"ok": ..., ...}). Throws SimdeskError when
  // the desktop cannot be reached.
  virtual Json call(const Json& request) = 0;
};

// The wire's text form of one message: one line of JSON (the data files' dialect, compact).
// encode_wire throws base::UnicodeError for text that is not UTF-8; decode_wire throws
// base::ValueError (JsonDecodeError, UnicodeError) for a line that is not one JSON value.
std::string encode_wire(const Json& value);
Json decode_wire(std::string_view line);

// Builds {"method": method, "args": args} and sends it.
Json call_method(Transport& transport, const std::string& method, Json args = Json::object());

// The "result" of a successful response, moved out (a result can be a whole chat's text);
// null when it has none.
Json take_result(Json& response);

// A client of the daemon's AF_UNIX socket. Connects on first use and again after a broken
// connection (one retry); thread-safe (one call at a time).
class SocketTransport : public Transport {
 public:
  explicit SocketTransport(std::string socket_path);
  ~SocketTransport() override;
  Json call(const Json& request) override;

 private:
  void connect_locked();
  void close_locked();
  // Sends `line` (a request and its line feed); the answer without its line feed.
  std::string exchange_locked(const std::string& line);

  std::mutex mu_;
  std::string path_;
  int fd_ = -1;
  std::string pending_;  // bytes read past the last response line
};

// The socket named by ORVANE_SIMDESK_SOCKET; throws SimdeskError when the variable is unset.
std::unique_ptr<Transport> transport_from_env();

// As transport_from_env, but when the variable is unset the transport stands in for a desktop
// that has gone: every call throws the SimdeskError that says what is missing.
std::unique_ptr<Transport> transport_from_env_or_missing();

}  // namespace orvane::platform::sim
