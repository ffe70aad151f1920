// HTTP/1.1 on the wire for the console's server: a request head read from the bytes a client
// sent, a chunked body decoded as it arrives, and an answer written out. Pure code over bytes,
// with no sockets and no exceptions, so that it is tested and fuzzed on its own.
//
// What a request head must be; anything else is refused (400, or 431 for a head over
// MAX_HEAD_BYTES, 501 for a transfer coding other than chunked) and its connection closed:
// - the request line "METHOD /target HTTP/1.1" (or HTTP/1.0), single spaces, the method made of
//   upper-case letters only, the target "/" followed by visible ASCII characters;
// - header lines "name: value", the name a token without space before the colon, the value
//   without control characters but tab; no folded lines, at most MAX_HEADER_COUNT of them;
// - every line ending in CR LF; empty lines before the request line are skipped;
// - the body framed by Content-Length (every copy the same number) or by Transfer-Encoding
//   "chunked" alone, never both; HTTP/1.0 has no chunked bodies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/web/http.h"

namespace orvane::app::web {

inline constexpr std::size_t MAX_HEAD_BYTES = 32 * 1024;
inline constexpr std::size_t MAX_HEADER_COUNT = 100;

enum class BodyFraming { none, sized, chunked };
enum class HttpVersion { http_1_0, http_1_1 };

struct RequestHead {
  HttpRequest request;  // method, target, decoded path, query parameters and headers; no body
  HttpVersion version = HttpVersion::http_1_0;  // of the request line
  BodyFraming framing = BodyFraming::none;
  std::size_t content_length = 0;  // when sized
  bool keep_alive = false;         // HTTP/1.1 without "Connection: close"
  bool expect_continue = false;    // "Expect: 100-continue" on HTTP/1.1
};

struct HeadResult {
  enum Outcome { incomplete, complete, refused };
  Outcome outcome = incomplete;
  std::size_t length = 0;  // complete: the bytes taken, up to and with the empty line
  int status = 0;          // refused: 400, 431 or 501
  RequestHead head;
};

// Reads the request head at the start of `bytes`: incomplete while its empty line has not come
// (and the bytes are within MAX_HEAD_BYTES).
HeadResult read_request_head(std::string_view bytes);

// The decoded form of a path: each "%" and two hexadecimal digits becomes its byte; any other
// "%" stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// A chunked body, decoded piece by piece as its bytes arrive.
class ChunkedBody {
 public:
  enum class Outcome {
    more,       // every byte given was taken; the body goes on
    done,       // the last chunk and its trailer are in; `used` may leave bytes of what follows
    refused,    // not chunked coding (400)
    too_large,  // the body would exceed its cap (413)
  };

  explicit ChunkedBody(std::size_t max_body_bytes) : max_body_bytes_(max_body_bytes) {}

  // Decodes what it can of `bytes`, appending the body's data to `body`; `used` is set to the
  // number of bytes taken.
  Outcome feed(std::string_view bytes, std::size_t& used, std::string& body);

 private:
  enum class State { size_line, data, data_end, trailer, done };
  Outcome take_line(std::string_view line);

  std::size_t max_body_bytes_;
  State state_ = State::size_line;
  std::string line_;            // the line being gathered
  std::size_t chunk_left_ = 0;  // data bytes of the current chunk still to come
  std::size_t body_bytes_ = 0;  // data bytes so far
  std::size_t trailer_bytes_ = 0;
};

// The standard reason phrase of `status`; "Unknown" for one without.
std::string_view reason_phrase(int status);

// The bytes of an answer: the status line, its headers with Content-Length (and
// "Connection: close" when `close`) set here, then the body unless `head_only`. A header whose
// name or value holds a line break is left out.
std::string write_answer(const HttpResponse& response, bool head_only, bool close);

}  // namespace orvane::app::web
