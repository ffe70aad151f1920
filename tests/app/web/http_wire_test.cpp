// The HTTP/1.1 message syntax of the console's server: request heads read or refused, chunked
// bodies decoded in any split and held to their cap, answers written.
#include "app/web/http_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::app::web {
namespace {

HeadResult read(const std::string& bytes) {
  return read_request_head(bytes);
}

// One request covers several reading rules. The empty line before the request line is skipped, the
// path is decoded without its query, and `+` becomes a space in a parameter. `%73` is 's' and
// `%2F` is '/', so `/api/%73tatus/a%2Fb` reads as `/api/status/a/b`, while `target` keeps the
// escapes.
TEST(HttpWire, HeadsAreReadWithTheirPathQueryHeadersAndFraming) {
  const std::string bytes =
      "\r\nPOST /api/%73tatus/a%2Fb?msg=a+b%20c&x&=v&flag= HTTP/1.1\r\n"
      "Host: 127.0.0.1:8765\r\n"
      "x-velmo-token:\t abc \t\r\n"
      "Cookie: a=1\r\n"
      "Cookie: b=2\r\n"
      "Content-Length: 5\r\n"
      "\r\n"
      "hello";
  const HeadResult result = read(bytes);
  ASSERT_EQ(result.outcome, HeadResult::complete);
  // The length counts the skipped leading CRLF and the blank line that ends the head, so dropping
  // that many bytes leaves exactly the five bytes of `hello`.
  EXPECT_EQ(result.length, bytes.size() - 5);
  const HttpRequest& req = result.head.request;
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/%73tatus/a%2Fb?msg=a+b%20c&x&=v&flag=");
  EXPECT_EQ(req.path, "/api/status/a/b");
  EXPECT_EQ(req.param("msg"), "a b c");
  EXPECT_EQ(req.params.count("x"), 1u);
  EXPECT_EQ(req.param(""), "v");
  EXPECT_EQ(req.header("X-VELMO-TOKEN"), "abc");
  EXPECT_EQ(req.header_values("cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(result.head.framing, BodyFraming::sized);
  EXPECT_EQ(result.head.content_length, 5u);
  EXPECT_TRUE(result.head.keep_alive);
  EXPECT_FALSE(result.head.expect_continue);
}

TEST(HttpWire, FramingAndTheConnectionsFate) {
  struct Case {
    const char* name;
    std::string headers;  // after a request line of `version`
    std::string version;
    BodyFraming framing;
    bool keep_alive;
    bool expect_continue;
  };
  const Case cases[] = {
      {"no body", "", "HTTP/1.1", BodyFraming::none, true, false},
      {"a zero length is no body", "Content-Length: 0\r\n", "HTTP/1.1", BodyFraming::none, true,
       false},
      {"repeated equal lengths", "Content-Length: 3\r\nContent-Length: 3\r\n", "HTTP/1.1",
       BodyFraming::sized, true, false},
      {"chunked, any case", "Transfer-Encoding: Chunked\r\n", "HTTP/1.1", BodyFraming::chunked,
       true, false},
      {"close among other words", "Connection: keep-alive, CLOSE\r\n", "HTTP/1.1",
       BodyFraming::none, false, false},
      {"HTTP/1.0 closes", "", "HTTP/1.0", BodyFraming::none, false, false},
      {"expects to continue", "Expect: 100-Continue\r\nContent-Length: 9\r\n", "HTTP/1.1",
       BodyFraming::sized, true, true},
      {"HTTP/1.0 never continues", "Expect: 100-continue\r\nContent-Length: 9\r\n", "HTTP/1.0",
       BodyFraming::sized, false, false},
      // A request that closes its connection is HTTP/1.1 all the same: it may be chunked and
      // may expect to continue.
      {"closing, then chunked", "Connection: close\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1",
       BodyFraming::chunked, false, false},
      {"closing, then expecting to continue",
       "Connection: close\r\nExpect: 100-continue\r\nContent-Length: 9\r\n", "HTTP/1.1",
       BodyFraming::sized, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The blank line that ends the head is added here, so a case's `headers` must be empty or end
    // with CRLF. No body follows: a head that announces nine bytes is complete without them.
    const HeadResult result = read("GET / " + c.version + "\r\n" + c.headers + "\r\n");
    ASSERT_EQ(result.outcome, HeadResult::complete);
    EXPECT_EQ(result.head.version,
              c.version == "HTTP/1.1" ? HttpVersion::http_1_1 : HttpVersion::http_1_0);
    EXPECT_EQ(result.head.framing, c.framing);
    EXPECT_EQ(result.head.keep_alive, c.keep_alive);
    EXPECT_EQ(result.head.expect_continue, c.expect_continue);
  }
}

// A refusal carries the status to answer with: 400 for broken syntax or conflicting framing, 501
// for a transfer coding other than a single `chunked`. On HTTP/1.0 even `chunked` gives 400.
TEST(HttpWire, BrokenHeadsAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const std::string ok_line = "GET / HTTP/1.1\r\n";
  // The NUL case states its length because a string built from the bare literal would stop at the
  // NUL byte: `X-A: a`, the NUL, `b` and two CRLFs make 6 + 1 + 1 + 4 = 12 bytes. Two equal length
  // headers are accepted, as the framing test shows, but `3, 3` in one header is not.
  const Case cases[] = {
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", 400},
      {"mixed-case method", "Get / HTTP/1.1\r\n\r\n", 400},
      {"method with a digit", "GET2 / HTTP/1.1\r\n\r\n", 400},
      {"overlong method", std::string(33, 'G') + " / HTTP/1.1\r\n\r\n", 400},
      {"no target", "GET HTTP/1.1\r\n\r\n", 400},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"absolute target", "GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", 400},
      {"asterisk target", "OPTIONS * HTTP/1.1\r\n\r\n", 400},
      {"control byte in the target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"non-ASCII target", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", 400},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 400},
      {"lower-case version", "GET / http/1.1\r\n\r\n", 400},
      {"trailing space", "GET / HTTP/1.1 \r\n\r\n", 400},
      {"bare LF in the request line", "GET / HTTP/1.1\nHost: a\r\n\r\n", 400},
      {"bare CR in a header", ok_line + "Host: a\rb\r\n\r\n", 400},
      {"space before the colon", ok_line + "Host : a\r\n\r\n", 400},
      {"no colon", ok_line + "Host\r\n\r\n", 400},
      {"empty name", ok_line + ": a\r\n\r\n", 400},
      {"folded line", ok_line + "X-A: 1\r\n 2\r\n\r\n", 400},
      {"NUL in a value", ok_line + std::string("X-A: a\0b\r\n\r\n", 12), 400},
      {"DEL in a value", ok_line + "X-A: a\x7f\r\n\r\n", 400},
      {"both framings", ok_line + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"lengths that differ", ok_line + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"length with a sign", ok_line + "Content-Length: +3\r\n\r\n", 400},
      {"length as a list", ok_line + "Content-Length: 3, 3\r\n\r\n", 400},
      {"empty length", ok_line + "Content-Length:\r\n\r\n", 400},
      {"length over 18 digits", ok_line + "Content-Length: 1234567890123456789\r\n\r\n", 400},
      {"chunked on HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"another coding", ok_line + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"a list of codings", ok_line + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"chunked twice",
       ok_line + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadResult result = read(c.bytes);
    EXPECT_EQ(result.outcome, HeadResult::refused);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(HttpWire, HeadsAreHeldToTheirSizeAndHeaderCount) {
  // Incomplete while within the cap, refused past it with or without its end.
  const std::string start = "GET / HTTP/1.1\r\nX-A: ";
  // The filler brings the head to MAX_HEAD_BYTES - 4 bytes, so CRLF CRLF would end it exactly at
  // the cap. It can still become a good head and has to be waited for.
  EXPECT_EQ(read(start + std::string(MAX_HEAD_BYTES - start.size() - 4, 'a')).outcome,
            HeadResult::incomplete);
  // `start` is 21 bytes, so this is 21 bytes past the cap and no further input could make it
  // acceptable.
  const HeadResult endless = read(start + std::string(MAX_HEAD_BYTES, 'a'));
  EXPECT_EQ(endless.outcome, HeadResult::refused);
  EXPECT_EQ(endless.status, 431);
  const HeadResult whole = read(start + std::string(MAX_HEAD_BYTES, 'a') + "\r\n\r\n");
  EXPECT_EQ(whole.status, 431);

  // Each of these lines takes eight bytes, which keeps the head under the size cap and lets the
  // count decide. Exactly MAX_HEADER_COUNT lines are read; one more gives 431, the same status as
  // too many bytes.
  std::string many = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < MAX_HEADER_COUNT; ++i) many += "X-A: 1\r\n";
  EXPECT_EQ(read(many + "\r\n").outcome, HeadResult::complete);
  EXPECT_EQ(read(many + "X-A: 1\r\n\r\n").status, 431);

  EXPECT_EQ(read("GET / HTTP/1.1\r\nHost: a\r\n").outcome, HeadResult::incomplete);
  EXPECT_EQ(read("").outcome, HeadResult::incomplete);
}

TEST(HttpWire, PercentDecodingKeepsWhatIsNotAnEscape) {
  // An escape needs two hex digits, in either letter case. `%zz`, `%4/` and a `%` at the end lack
  // them and stay as they are. The decoded `..` is left in the text: decoding does not resolve
  // path segments.
  EXPECT_EQ(percent_decode("/a%2e%2E/%zz/%4/%"), "/a../%zz/%4/%");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

// Feeds `bytes` to a decoder in pieces of `piece` bytes; the outcome of the last feed, the body,
// and what was left over after the body ended.
struct Decoded {
  ChunkedBody::Outcome outcome;
  std::string body;
  std::string rest;
};

Decoded decode(const std::string& bytes, std::size_t piece, std::size_t cap = 1 << 20) {
  ChunkedBody decoder(cap);
  Decoded out{ChunkedBody::Outcome::more, "", ""};
  std::size_t at = 0;
  while (at < bytes.size()) {
    // `substr` cuts the last piece short when fewer bytes are left. A `piece` of 0 would keep the
    // loop from advancing.
    const std::string_view part = std::string_view(bytes).substr(at, piece);
    std::size_t used = 0;
    out.outcome = decoder.feed(part, used, out.body);
    at += used;
    // Any outcome but `more` ends the decoding. `used` may then be less than the piece, and the
    // bytes after it are what follows the body.
    if (out.outcome != ChunkedBody::Outcome::more) {
      out.rest = bytes.substr(at);
      return out;
    }
    // While it wants more, the decoder must have taken the whole piece and hold a half-read size
    // line or CRLF itself.
    EXPECT_EQ(used, part.size());
  }
  return out;
}

TEST(HttpWire, ChunkedBodiesDecodeInAnySplit) {
  // Chunks of 5, 1 and 0xA = 10 bytes make the 16 bytes `hello 0123456789`. The extension after
  // `;`, the space after `A` and the trailer line are read and dropped. `NEXT` lies behind the end
  // of the body and must be left unread.
  const std::string bytes =
      "5\r\nhello\r\n1;name=value\r\n \r\nA \r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\nNEXT";
  for (std::size_t piece : {1u, 2u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(piece);
    const Decoded got = decode(bytes, piece);
    EXPECT_EQ(got.outcome, ChunkedBody::Outcome::done);
    EXPECT_EQ(got.body, "hello 0123456789");
    EXPECT_EQ(got.rest, "NEXT");
  }
  EXPECT_EQ(decode("0\r\n\r\n", 1).body, "");
  EXPECT_EQ(decode("0\r\n\r\n", 1).outcome, ChunkedBody::Outcome::done);
}

TEST(HttpWire, BrokenOrOversizedChunkedBodiesAreRefused) {
  using Outcome = ChunkedBody::Outcome;
  struct Case {
    const char* name;
    std::string bytes;
    Outcome outcome;
  };
  // The cap in this test is 1024 bytes, 0x400. `401` is 1025 and fails on its size line, before
  // data arrives. `200` and `201` are 512 + 513 = 1025, so the second size line passes the cap
  // though neither chunk does alone. Sixteen digits are refused as a broken size, not as too
  // large.
  const Case cases[] = {
      {"no size", "\r\n", Outcome::refused},
      {"not hexadecimal", "g\r\n", Outcome::refused},
      {"a sign", "+5\r\nhello\r\n0\r\n\r\n", Outcome::refused},
      {"bare LF after the size", "5\nhello\r\n0\r\n\r\n", Outcome::refused},
      {"data longer than its size", "5\r\nhello!\r\n0\r\n\r\n", Outcome::refused},
      {"bare CR in the size line", "5\r5\r\n", Outcome::refused},
      {"overlong size line", "1;" + std::string(2000, 'x') + "\r\n", Outcome::refused},
      {"sixteen digits", "1000000000000000\r\n", Outcome::refused},
      {"folded trailer", "0\r\n X: 1\r\n\r\n", Outcome::refused},
      {"one chunk over the cap", "401\r\n", Outcome::too_large},
      {"chunks that add up past the cap", "200\r\n" + std::string(512, 'a') + "\r\n201\r\n",
       Outcome::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outcome must not depend on the split, so each case runs in pieces of up to 1000 bytes
    // and then byte by byte.
    EXPECT_EQ(decode(c.bytes, 1000, 1024).outcome, c.outcome);
    EXPECT_EQ(decode(c.bytes, 1, 1024).outcome, c.outcome);
  }
  // Exactly at the cap is taken.
  EXPECT_EQ(decode("400\r\n" + std::string(1024, 'a') + "\r\n0\r\n\r\n", 100, 1024).outcome,
            Outcome::done);
}

// Content-Length is taken from the body (`{}` is 2 bytes) and not from the 999 that was set, and
// the Connection header set on the response is not passed on. The header whose value holds CRLF is
// left out whole; written as it stands it would add a Set-Cookie line.
TEST(HttpWire, AnswersCarryTheirLengthAndNoInjectedLines) {
  HttpResponse res;
  res.status = 404;
  res.set_header("Content-Type", "application/json");
  res.set_header("Content-Length", "999");
  res.set_header("Connection", "keep-alive");
  res.set_header("X-Bad", "a\r\nSet-Cookie: x=1");
  res.body = "{}";
  EXPECT_EQ(
      write_answer(res, false, false),
      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  // With both flags set the body is left out while Content-Length still gives its size, as in an
  // answer to HEAD, and `Connection: close` is added.
  EXPECT_EQ(write_answer(res, true, true),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n");
}

}  // namespace
}  // namespace orvane::app::web
