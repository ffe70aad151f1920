/*
 * Turns raw bytes into a checked request, and a response back into bytes; only ChunkedBody keeps
 * state between calls. read_request_head finds the end of the head, cuts it into lines, gives the
 * first to read_request_line and the others to read_header_line, then has read_framing judge the
 * finished header set. For a chunked body, the bytes after HeadResult::length are what
 * ChunkedBody::feed expects; it gathers lines across calls and passes each to take_line, which
 * picks the next state. write_answer is independent of the reading side.
 */
#include "app/web/http_wire.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"

namespace orvane::app::web {

namespace {

using base::hex_digit_value;
using base::is_ascii_digit;

// Counts the whole line with its CR LF and any chunk extension, so at most 1022 characters of
// content fit.
constexpr std::size_t CHUNK_LINE_LIMIT = 1024;
constexpr std::size_t MAX_METHOD_LENGTH = 32;
// Content-Length has at most this many digits: any such number fits std::size_t (64 bits), so
// reading it cannot overflow.
constexpr std::size_t MAX_CONTENT_LENGTH_DIGITS = 18;

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// The characters of a header name (RFC 9110 token).
bool is_token_char(char c) {
  // Plain range checks keep the answer independent of the locale, and bytes above 0x7f match none
  // of them.
  if (c >= 'a' && c <= 'z') return true;
  if (is_upper(c) || is_ascii_digit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (CaseInsensitiveLess::lower(a[i]) != CaseInsensitiveLess::lower(b[i])) return false;
  }
  return true;
}

// Whether the comma-separated list `value` holds `word` (any letter case).
bool list_has(std::string_view value, std::string_view word) {
  // Cuts at each comma and trims the piece, so "keep-alive, Close" holds "close", while "closed"
  // does not.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (same_ascii(trim(value.substr(0, comma)), word)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The request line: method, target and version, each checked.
bool read_request_line(std::string_view line, RequestHead& head) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0 || first > MAX_METHOD_LENGTH) return false;
  const std::string_view method = line.substr(0, first);
  for (char c : method) {
    if (!is_upper(c)) return false;
  }
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (target.empty() || target.front() != '/') return false;
  // Both tests are needed for either kind of char: bytes from 0x80 up are negative when char is
  // signed and fall under the first, or large when it is unsigned and fall under the second.
  for (char c : target) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  // HTTP/1.0 needs no assignment because RequestHead starts with that version.
  if (version == "HTTP/1.1") {
    head.version = HttpVersion::http_1_1;
  } else if (version != "HTTP/1.0") {
    return false;
  }
  HttpRequest& request = head.request;
  request.method = method;
  request.target = target;
  const std::size_t query = target.find('?');
  // The query is split off before decoding, so an encoded "%3F" stays part of the path. Here "+"
  // is kept as it is, unlike in the parameters below.
  request.path = percent_decode(target.substr(0, query));
  if (query == std::string_view::npos) return true;
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // Empty pairs are skipped: "a=1&&b" gives a = "1" and b = "". Only the first "=" splits, so
    // "a=b=c" gives a = "b=c".
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view name = pair.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      // Decoding comes after the split, so "%26" and "%3D" inside a value cannot be taken for
      // separators.
      request.params.emplace(percent_decode(name, true), percent_decode(value, true));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return true;
}

bool read_header_line(std::string_view line, HttpHeaders& headers) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  for (char c : name) {
    if (!is_token_char(c)) return false;
  }
  const std::string_view value = trim(line.substr(colon + 1));
  for (char c : value) {
    // Through unsigned char, bytes from 0x80 up pass; as a signed char they would be negative and
    // count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  headers.emplace(std::string(name), std::string(value));
  return true;
}

// Sets the body framing and the connection's fate from the headers: the status to refuse with,
// or 0.
int read_framing(RequestHead& head) {
  const HttpHeaders& headers = head.request.headers;
  const auto [te_first, te_last] = headers.equal_range("Transfer-Encoding");
  const auto [cl_first, cl_last] = headers.equal_range("Content-Length");
  const bool http11 = head.version == HttpVersion::http_1_1;
  if (te_first != te_last) {
    // With both headers present the two ends of the body could disagree, so neither is preferred.
    if (cl_first != cl_last || !http11) return 400;
    // One coding in all, chunked; a list, or another coding, is not served.
    std::size_t codings = 0;
    for (auto it = te_first; it != te_last; ++it) {
      // The whole value is compared, so "gzip, chunked" gives 501, and so do two separate
      // "chunked" headers through the count below.
      if (!same_ascii(trim(it->second), "chunked")) return 501;
      ++codings;
    }
    if (codings != 1) return 501;
    head.framing = BodyFraming::chunked;
  } else if (cl_first != cl_last) {
    const std::string& first = cl_first->second;
    if (first.empty() || first.size() > MAX_CONTENT_LENGTH_DIGITS) return 400;
    for (char c : first) {
      if (!is_ascii_digit(c)) return 400;
    }
    for (auto it = cl_first; it != cl_last; ++it) {
      // Copies are compared as text, not as numbers: "5" and "05" are refused, as is "5, 5" in one
      // header for its comma.
      if (it->second != first) return 400;
    }
    // The checks above leave 1 to 18 digits, so stoull has nothing to throw on.
    head.content_length = static_cast<std::size_t>(std::stoull(first));
    head.framing = head.content_length == 0 ? BodyFraming::none : BodyFraming::sized;
  }
  // The version alone sets the default, and the loop can only turn it off: an HTTP/1.0 client
  // asking for keep-alive is still closed.
  head.keep_alive = http11;
  for (auto [it, last] = headers.equal_range("Connection"); it != last; ++it) {
    if (list_has(it->second, "close")) head.keep_alive = false;
  }
  if (http11) {
    for (auto [it, last] = headers.equal_range("Expect"); it != last; ++it) {
      if (same_ascii(trim(it->second), "100-continue")) head.expect_continue = true;
    }
  }
  return 0;
}

HeadResult refuse(int status) {
  HeadResult result;
  result.outcome = HeadResult::refused;
  result.status = status;
  return result;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: "%41" becomes "A" (4 * 16 + 1 = 65), while a trailing
    // "%4" is copied as it stands. The output is not decoded again, so "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

// Works on all bytes received so far and keeps nothing between calls, so after an incomplete
// result the caller passes the same bytes again with more appended.
HeadResult read_request_head(std::string_view bytes) {
  // Empty lines before the request line (a client's stray line end after a body) are skipped.
  std::size_t start = 0;
  while (start + 1 < bytes.size() && bytes[start] == '\r' && bytes[start + 1] == '\n') start += 2;
  const std::size_t end = bytes.find("\r\n\r\n", start);
  if (end == std::string_view::npos) {
    // Without this limit a client that never sends the empty line would be waited for without end.
    if (bytes.size() > MAX_HEAD_BYTES) return refuse(431);
    return {};
  }
  // Measured from the start of `bytes`, so skipped empty lines count towards the limit and are
  // included in the length the caller drops.
  const std::size_t length = end + 4;
  if (length > MAX_HEAD_BYTES) return refuse(431);

  HeadResult result;
  RequestHead& head = result.head;
  // Keeps the CR LF of the last line but leaves out the empty line, so every search for a line end
  // below succeeds and eol is never npos.
  std::string_view rest = bytes.substr(start, end + 2 - start);
  bool first_line = true;
  std::size_t header_count = 0;
  while (!rest.empty()) {
    const std::size_t eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    // A lone CR or LF inside a line, or a folded line, is never taken.
    if (line.find_first_of("\r\n") != std::string_view::npos) return refuse(400);
    if (first_line) {
      if (!read_request_line(line, head)) return refuse(400);
      first_line = false;
      continue;
    }
    // A leading space or tab marks a folded line, which would otherwise continue the previous
    // header's value.
    if (line.empty() || is_space(line.front())) return refuse(400);
    // The hundredth header is still taken; the next one gives 431.
    if (++header_count > MAX_HEADER_COUNT) return refuse(431);
    if (!read_header_line(line, head.request.headers)) return refuse(400);
  }
  if (const int status = read_framing(head)) return refuse(status);
  result.outcome = HeadResult::complete;
  result.length = length;
  return result;
}

ChunkedBody::Outcome ChunkedBody::take_line(std::string_view line) {
  if (state_ == State::size_line) {
    std::size_t digits = 0;
    std::uint64_t size = 0;
    while (digits < line.size() && hex_digit_value(line[digits]) >= 0) {
      // Fifteen hexadecimal digits are 60 bits, so the shift by 16 cannot overflow; leading zeros
      // count too. "1a" reads as 1 * 16 + 10 = 26.
      if (digits == 15) return Outcome::refused;  // over any body this side would take
      size = size * 16 + static_cast<std::uint64_t>(hex_digit_value(line[digits]));
      ++digits;
    }
    if (digits == 0) return Outcome::refused;
    // Chunk extensions (";name=value") are allowed and ignored.
    const std::string_view after = trim(line.substr(digits));
    if (!after.empty() && after.front() != ';') return Outcome::refused;
    // body_bytes_ never passes the cap, because each chunk is checked here before its data is
    // taken, so the subtraction cannot wrap. With a cap of 100 and 90 bytes in, a size of "a" (10)
    // fits and "b" (11) is too large.
    if (size > max_body_bytes_ - body_bytes_) return Outcome::too_large;
    chunk_left_ = static_cast<std::size_t>(size);
    state_ = size == 0 ? State::trailer : State::data;
    return Outcome::more;
  }
  // Chunk data must be followed directly by CR LF, which arrives here as an empty line; anything
  // else means the stated size was wrong.
  if (state_ == State::data_end) {
    if (!line.empty()) return Outcome::refused;
    state_ = State::size_line;
    return Outcome::more;
  }
  // A trailer: header lines, each taken as read and dropped, until the empty line.
  if (line.empty()) {
    state_ = State::done;
    return Outcome::done;
  }
  HttpHeaders ignored;
  if (is_space(line.front()) || !read_header_line(line, ignored)) return Outcome::refused;
  return Outcome::more;
}

// For "4\r\nWiki\r\n0\r\n\r\n" the states run size_line, data, data_end, size_line, trailer, done.
// Only done is remembered: after refused or too_large the caller must stop feeding. `body` is
// appended to, so data from before a refusal stays in it.
ChunkedBody::Outcome ChunkedBody::feed(std::string_view bytes, std::size_t& used,
                                       std::string& body) {
  used = 0;
  if (state_ == State::done) return Outcome::done;
  while (used < bytes.size()) {
    if (state_ == State::data) {
      // chunk_left_ is above zero in this state, since a zero size goes to the trailer, so each
      // pass takes at least one byte.
      const std::size_t take = std::min(chunk_left_, bytes.size() - used);
      body.append(bytes.substr(used, take));
      used += take;
      chunk_left_ -= take;
      body_bytes_ += take;
      if (chunk_left_ == 0) state_ = State::data_end;
      continue;
    }
    // A line: gathered up to its LF, which must follow a CR.
    const std::size_t lf = bytes.find('\n', used);
    const std::size_t take = (lf == std::string_view::npos ? bytes.size() : lf + 1) - used;
    line_.append(bytes.substr(used, take));
    used += take;
    // Summed over all trailer lines, because many short ones would each pass the limit on a single
    // line.
    if (state_ == State::trailer) trailer_bytes_ += take;
    // Tested before the line is known to be complete, so a line without an LF cannot grow line_
    // past its limit from call to call.
    if (line_.size() > (state_ == State::trailer ? MAX_HEAD_BYTES : CHUNK_LINE_LIMIT) ||
        trailer_bytes_ > MAX_HEAD_BYTES)
      return Outcome::refused;
    if (lf == std::string_view::npos) return Outcome::more;
    // Looks in line_ rather than `bytes`, because the CR may have come with an earlier call.
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r') return Outcome::refused;
    // The text moves to a local that `content` can view, and line_ is cleared since a moved-from
    // string has no specified content.
    const std::string line = std::move(line_);
    line_.clear();
    const std::string_view content(line.data(), line.size() - 2);
    if (content.find('\r') != std::string_view::npos) return Outcome::refused;
    const Outcome outcome = take_line(content);
    // Returning at once on done leaves `used` just past the final empty line, so bytes of a
    // following request are not consumed.
    if (outcome != Outcome::more) return outcome;
  }
  return Outcome::more;
}

// The views point at string literals and stay valid for the whole run.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string write_answer(const HttpResponse& response, bool head_only, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
  out += reason_phrase(response.status);
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    // These three describe the framing written below; a copy from the response could contradict
    // it.
    if (same_ascii(name, "Content-Length") || same_ascii(name, "Connection") ||
        same_ascii(name, "Transfer-Encoding"))
      continue;
    if (name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // Written for head_only as well, giving the size of the body that is left out.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_only) out += response.body;
  return out;
}

}  // namespace orvane::app::web
