// How the sim platform classes reach the simulated desktop: one request (JSON) in, one response
// (JSON) out, as described in tools/simdesk/dispatch.h. Two transports share that shape: the
// local socket of the orvane-simdesk daemon (separate processes see one desktop) and an
// in-process one for unit tests (tools/simdesk/in_process.h).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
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

// A block of bytes that a call carries as Base64 text (another process's memory, a window's
// text): sent as the request's args "data", received as the answer's result "data". The bytes
// go between the caller's memory and the wire's text directly, with no copy in a Json value.
struct CallData {
  std::optional<base::BytesView> send;
  // Given the text of the answer's result "data" (valid during the call only), which the
  // response returned then lacks.
  std::function<void(std::string_view base64)> receive;
};

// Requests go out and answers come back as lines of text (the wire's text form, below); a
// transport moves the lines, this class makes and reads them. The request's text and, in the
// socket's transport, the answer's stay in buffers kept from call to call, so a call that
// moves a large block allocates nothing for it once they have grown. Thread-safe: one call at
// a time.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one request and returns the response ({"ok": ..., ...}). Throws SimdeskError when
  // the desktop cannot be reached or answers something that is not a response.
  Json call(const Json& request);
  // The same with a block of bytes: the request must hold an "args" object.
  Json call(const Json& request, const CallData& data);

 protected:
  // Sends one request line (its line feed included) and returns the answer's line without its
  // line feed, valid until the next exchange. Throws SimdeskError when the desktop cannot be
  // reached.
  virtual std::string_view exchange(std::string_view line) = 0;
  // After an answer that was not a response: a connection is then out of step.
  virtual void drop() {}

 private:
  std::mutex mu_;
  std::string line_;
};

// The wire's text form of one message: one line of JSON (the data files' dialect, compact).
// encode_wire throws base::UnicodeError for text that is not UTF-8; decode_wire throws
// base::ValueError (JsonDecodeError, UnicodeError) for a line that is not one JSON value.
std::string encode_wire(const Json& value);
Json decode_wire(std::string_view line);

// Builds {"method": method, "args": args} and sends it.
Json call_method(Transport& transport, const std::string& method, Json args = Json::object());
Json call_method(Transport& transport, const std::string& method, Json args, const CallData& data);

// The "result" of a successful response, moved out (a result can be a whole chat's text);
// null when it has none.
Json take_result(Json& response);

// A client of the daemon's AF_UNIX socket. Connects on first use and again after a broken
// connection (one retry).
class SocketTransport : public Transport {
 public:
  explicit SocketTransport(std::string socket_path);
  ~SocketTransport() override;

 protected:
  std::string_view exchange(std::string_view line) override;
  void drop() override;

 private:
  void connect();
  std::string_view exchange_once(std::string_view line);

  std::string path_;
  int fd_ = -1;
  std::string pending_;   // bytes read from the socket: the last answer's line and what follows
  std::size_t used_ = 0;  // the bytes of pending_ handed out as the last answer
};

// The socket named by ORVANE_SIMDESK_SOCKET; throws SimdeskError when the variable is unset.
std::unique_ptr<Transport> transport_from_env();

// As transport_from_env, but when the variable is unset the transport stands in for a desktop
// that has gone: every call throws the SimdeskError that says what is missing.
std::unique_ptr<Transport> transport_from_env_or_missing();

}  // namespace orvane::platform::sim
