// The console server's reading of requests: a stream of bytes read as the server reads it, one
// request head after another, each body by its framing (a chunked one fed in pieces of the size
// the first byte gives). Heads are either read, refused or waited for; a read head takes no more
// bytes than it was given; bodies never pass their cap; an answer made from what was read is one
// head and nothing more.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/web/http_wire.h"
#include "fuzz_input.h"

using namespace orvane;
using app::web::BodyFraming;
using app::web::ChunkedBody;
using app::web::HeadResult;

namespace {

constexpr std::size_t BODY_CAP = 4096;

void check_answer(const app::web::HttpRequest& request) {
  app::web::HttpResponse response;
  for (const auto& [name, value] : request.headers) response.set_header(name, value);
  response.set_header(request.method, request.target);
  const std::string head = app::web::write_answer(response, true, false);
  fuzz::require(head.ends_with("\r\n\r\n"), "an answer's head ends with its empty line");
  fuzz::require(head.find("\r\n\r\n") == head.size() - 4, "an answer has one head");
  std::size_t at = 0;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line(head.data() + at, end - at);
    fuzz::require(line.find_first_of("\r\n") == std::string_view::npos, "no stray line break");
    at = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::size_t piece = input.byte();
  std::string_view rest = input.text_until('\xff');
  // A few requests at most: the stream ends at the first that cannot be read whole.
  for (int requests = 0; requests < 8; ++requests) {
    const HeadResult result = app::web::read_request_head(rest);
    if (result.outcome == HeadResult::refused) {
      fuzz::require(result.status == 400 || result.status == 431 || result.status == 501,
                    "a refusal is 400, 431 or 501");
      return 0;
    }
    if (result.outcome == HeadResult::incomplete) {
      fuzz::require(rest.size() <= app::web::MAX_HEAD_BYTES,
                    "an incomplete head is within its cap");
      return 0;
    }
    fuzz::require(result.length > 0 && result.length <= rest.size(), "a head takes what it had");
    const app::web::RequestHead& head = result.head;
    fuzz::require(!head.request.method.empty() && head.request.target.starts_with('/'),
                  "a read head has a method and a target");
    check_answer(head.request);
    rest.remove_prefix(result.length);
    if (head.framing == BodyFraming::sized) {
      if (head.content_length > rest.size()) return 0;
      rest.remove_prefix(head.content_length);
    } else if (head.framing == BodyFraming::chunked) {
      ChunkedBody decoder(BODY_CAP);
      std::string body;
      ChunkedBody::Outcome outcome = ChunkedBody::Outcome::more;
      while (!rest.empty() && outcome == ChunkedBody::Outcome::more) {
        const std::string_view part = rest.substr(0, piece == 0 ? rest.size() : piece);
        std::size_t used = 0;
        outcome = decoder.feed(part, used, body);
        fuzz::require(used <= part.size(), "a piece takes at most itself");
        fuzz::require(outcome != ChunkedBody::Outcome::more || used == part.size(),
                      "a body that goes on takes every byte given");
        fuzz::require(body.size() <= BODY_CAP, "a body stays within its cap");
        rest.remove_prefix(used);
      }
      if (outcome != ChunkedBody::Outcome::done) return 0;
    }
  }
  return 0;
}
