#include "source/quote_parser.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "base/format.h"
#include "base/text.h"
#include "platform/thread_slot.h"

namespace orvane::source {

// A compiled pattern and whether the JIT compiler took it. Outside the anonymous namespace:
// TargetPattern, which the header declares, holds one.
namespace parser_detail {
struct CodeDeleter {
  void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct Compiled {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  bool jit = false;
};
}  // namespace parser_detail

namespace {

using parser_detail::Compiled;
using CodePtr = std::unique_ptr<pcre2_code, parser_detail::CodeDeleter>;

// The system's white-space set. PCRE2's own \s (even with UCP) differs from it, so every \s of
// the grammar is written as this class. \d under UCP is any Unicode decimal digit (Nd).
#define ORVANE_WS                                                                       \
  R"([\t-\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f})" \
  R"(\x{205f}\x{3000}])"

// Every open-ended repetition is possessive: what follows a run of white space or digits is
// never white space or a digit itself, so giving characters back could not make a match, and
// each pattern runs in time linear in its subject.
constexpr const char* PRICE_SIDE_PATTERN =
    "^" ORVANE_WS R"(++(?P<price>\d{2,3}))" ORVANE_WS "*+(?P<side>[+-]|사자|팔자)" ORVANE_WS "*+";
constexpr const char* QTY_PATTERN = R"(^(?P<num>\d++))" ORVANE_WS "*+억?";
// The white space that trimming removes at the start of a line.
constexpr const char* LEADING_WS_PATTERN = "^" ORVANE_WS "*+";
// The parenthesised time of the sender-and-time prefix; the prefix itself is matched by hand
// (see match_sender_ts), which asks this pattern only about times written with other digits.
constexpr const char* TIME_PATTERN = R"(^\(\d{1,2}:\d{2}(?::\d{2})?\)$)";
#undef ORVANE_WS

// Capture groups, numbered in pattern order.
constexpr int PRICE_GROUP = 1, SIDE_GROUP = 2;
constexpr int NUM_GROUP = 1;
constexpr std::uint32_t MAX_PAIRS = 8;  // enough for every pattern here

// The calling thread's matching state: one match-data block, reused by every match of the
// thread, and the patterns of its most recent targets. A thread slot frees it when the thread
// ends; the thread_local pointer is the fast way to it.
struct ThreadState {
  struct MatchDataDeleter {
    void operator()(pcre2_match_data* md) const noexcept { pcre2_match_data_free(md); }
  };
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md{
      pcre2_match_data_create(MAX_PAIRS, nullptr)};
  std::unordered_map<std::string, TargetPattern> cache;
  const TargetPattern* last = nullptr;
};

ThreadState& thread_state() {
  static platform::ThreadSlot slot([](void* state) { delete static_cast<ThreadState*>(state); });
  thread_local ThreadState* state = nullptr;
  if (state == nullptr) {
    auto fresh = std::make_unique<ThreadState>();
    slot.set(fresh.get());
    state = fresh.release();
  }
  return *state;
}

// The result of one successful match: offsets of the whole match and of its groups.
class Groups {
 public:
  Groups(std::string_view subject, const PCRE2_SIZE* ovector)
      : subject_(subject), ovector_(ovector) {}
  std::size_t begin(int group) const { return ovector_[2 * group]; }
  std::size_t end(int group) const { return ovector_[2 * group + 1]; }
  std::string_view text(int group) const {
    return subject_.substr(begin(group), end(group) - begin(group));
  }

 private:
  std::string_view subject_;
  const PCRE2_SIZE* ovector_;
};

// Compiles in UTF + UCP mode, "." stopping at line feeds only and "$" also matching before a
// final line feed; JIT-compiled where the platform supports it.
Compiled compile(std::string_view pattern) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             PCRE2_UTF | PCRE2_UCP, &error, &offset, context.get()));
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw base::Error("Cannot compile pattern: " + std::string(reinterpret_cast<char*>(message)));
  }
  const bool jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
  return {std::move(code), jit};
}

// Matches `pattern` against `subject`; the groups stay valid until the thread's next match.
// `checked_utf`: the subject is known to be valid UTF-8, so PCRE2 may skip its validation
// (and, when JIT-compiled, its whole argument checking: the fast path).
std::optional<Groups> match(const Compiled& pattern, std::string_view subject, bool checked_utf) {
  pcre2_match_data* md = thread_state().md.get();
  const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const int rc = checked_utf && pattern.jit
                     ? pcre2_jit_match(pattern.code.get(), data, subject.size(), 0, 0, md, nullptr)
                     : pcre2_match(pattern.code.get(), data, subject.size(), 0,
                                   checked_utf ? PCRE2_NO_UTF_CHECK : 0, md, nullptr);
  if (rc >= 0) return Groups(subject, pcre2_get_ovector_pointer(md));
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  // A subject that was not checked may be invalid UTF-8, which matches nothing.
  if (!checked_utf && rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
    return std::nullopt;
  }
  // Anything else (a resource limit, for one) is a failure of the engine, never "no match".
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(rc, message, sizeof message);
  throw base::Error("Pattern match failed: " + std::string(reinterpret_cast<char*>(message)));
}

struct FixedPatterns {
  Compiled price_side = compile(PRICE_SIDE_PATTERN);
  Compiled qty = compile(QTY_PATTERN);
  Compiled leading_ws = compile(LEADING_WS_PATTERN);
  Compiled time = compile(TIME_PATTERN);
};

const FixedPatterns& fixed_patterns() {
  static const FixedPatterns patterns;
  return patterns;
}

// Backslash before every ASCII character that is not a letter, digit or underscore: PCRE2 reads
// such an escape as the character itself. Other characters stand for themselves.
std::string escape_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool word = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                      u == '_' || u >= 0x80;
    if (!word) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The target pattern of the calling thread's most recent targets, compiled once per target.
const TargetPattern& cached_target_pattern(std::string_view target) {
  ThreadState& state = thread_state();
  auto& cache = state.cache;
  const TargetPattern*& last = state.last;
  if (last != nullptr && last->target() == target) return *last;
  auto it = cache.find(std::string(target));
  if (it == cache.end()) {
    // Built before the cache is touched: a target that cannot be built (it throws) leaves the
    // cache and `last` as they were.
    TargetPattern pattern = build_target_pattern(target);
    if (cache.size() >= 64) {  // a watcher uses one or two targets
      last = nullptr;
      cache.clear();
    }
    it = cache.emplace(std::string(target), std::move(pattern)).first;
  }
  last = &it->second;
  return *last;
}

// The integer value of a run of decimal digits (any script), or nullopt for text that is not
// such a run or whose value exceeds 64 bits. One pass, decoding only what is not ASCII.
std::optional<std::int64_t> digits_value(std::string_view digits) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t pos = 0; pos < digits.size();) {
    const auto b = static_cast<unsigned char>(digits[pos]);
    int d;
    if (b < 0x80) {
      d = b >= '0' && b <= '9' ? b - '0' : -1;
      pos += 1;
    } else {
      const auto c = base::decode_utf8_char(digits, pos);
      if (c.code == base::INVALID_CHAR) return std::nullopt;
      d = base::decimal_digit_value(c.code);
      pos += c.size;
    }
    if (d < 0 || value > (MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Whether `text` is a non-empty run of decimal digits (any script), however long.
bool is_digit_run(std::string_view text) {
  std::u32string chars;
  try {
    chars = base::utf8_to_utf32(text);
  } catch (const base::UnicodeError&) {
    return false;
  }
  return !chars.empty() && std::all_of(chars.begin(), chars.end(), [](char32_t c) {
    return base::decimal_digit_value(c) >= 0;
  });
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool empty_or_remark(std::string_view text) {
  return text.empty() || text.front() == '(' || text.front() == '*';
}

// "h:mm" or "h:mm:ss" as 1 January 1900 at that time; nullopt when not a valid time of day.
std::optional<core::LocalDateTime> time_on_first_day(std::string_view ts) {
  std::int64_t parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t start = 0;
  while (count < 3) {
    const std::size_t colon = ts.find(':', start);
    const auto value = digits_value(ts.substr(start, colon - start));
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  using namespace std::chrono;
  return local_days{year{1900} / 1 / 1} + hours{parts[0]} + minutes{parts[1]} + seconds{parts[2]};
}

// The character at `pos` of valid UTF-8 text.
base::DecodedChar char_at(std::string_view text, std::size_t pos) noexcept {
  const auto b = static_cast<unsigned char>(text[pos]);
  return b < 0x80 ? base::DecodedChar{b, 1} : base::decode_utf8_char(text, pos);
}

// The end of the white-space run that starts at `pos`.
std::size_t skip_space(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size()) {
    const auto c = char_at(text, pos);
    if (!base::is_space(c.code)) break;
    pos += c.size;
  }
  return pos;
}

// The end of "(h:mm[:ss])" when that starts at `open`, or npos. Every ASCII character must be
// exactly what the shape asks for; a character beyond ASCII may stand where a digit does, and
// the pattern engine then decides whether it is one, so the digits are those of the other
// patterns.
std::size_t parenthesised_time_end(std::string_view text, std::size_t open) {
  constexpr auto npos = std::string_view::npos;
  std::size_t pos = open + 1;
  bool other_digits = false;
  const auto digit = [&]() {
    if (pos >= text.size()) return false;
    const auto c = char_at(text, pos);
    if (c.code < 0x80 ? (c.code < '0' || c.code > '9') : base::is_space(c.code)) return false;
    other_digits |= c.code >= 0x80;
    pos += c.size;
    return true;
  };
  const auto literal = [&](char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  if (!digit()) return npos;
  digit();  // one or two digits
  if (!literal(':') || !digit() || !digit()) return npos;
  if (literal(':') && (!digit() || !digit())) return npos;
  if (!literal(')')) return npos;
  if (other_digits && !match(fixed_patterns().time, text.substr(open, pos - open), true)) {
    return npos;
  }
  return pos;
}

struct SenderTsMatch {
  std::string_view sender, ts, body;
};

// The rest of the prefix from the "(" at `open`: the time, optional white space, a colon
// (":" or "："), optional white space and a body that holds no line feed except a final one.
// `inner_lf` is the last line feed before the line's last character.
std::optional<SenderTsMatch> match_time_and_body(std::string_view line, std::size_t open,
                                                 std::size_t inner_lf) {
  const std::size_t time_end = parenthesised_time_end(line, open);
  if (time_end == std::string_view::npos) return std::nullopt;
  std::size_t pos = skip_space(line, time_end);
  if (line.substr(pos, 1) == ":") {
    pos += 1;
  } else if (line.substr(pos, 3) == "：") {
    pos += 3;
  } else {
    return std::nullopt;
  }
  const std::size_t body_begin = skip_space(line, pos);
  if (inner_lf != std::string_view::npos && inner_lf >= body_begin) return std::nullopt;
  std::size_t body_end = line.size();
  if (body_begin < body_end && line.back() == '\n') --body_end;
  return SenderTsMatch{{},
                       line.substr(open + 1, time_end - open - 2),
                       line.substr(body_begin, body_end - body_begin)};
}

// The sender-and-time prefix of valid UTF-8 text, giving exactly the groups of
//   ^\s*(?P<sender>.+?)\s*\((?P<ts>\d{1,2}:\d{2}(?::\d{2})?)\)\s*[:：]\s*(?P<body>.*)$
// ("." stopping at line feeds, "$" also before a final line feed) in one pass. A backtracking
// engine retries the white space before every "(" from each position of the lazy sender, which
// takes time quadratic in the length of a blank run.
std::optional<SenderTsMatch> match_sender_ts(std::string_view line) {
  constexpr auto npos = std::string_view::npos;
  const std::size_t sender_begin = skip_space(line, 0);
  if (sender_begin == line.size()) return std::nullopt;
  const std::size_t inner_lf = line.size() >= 2 ? line.rfind('\n', line.size() - 2) : npos;
  // The sender holds no line feed, so it ends before the first one.
  const std::size_t first_lf = line.find('\n', sender_begin);
  // The sender is as short as possible: it ends at the white space before the first "(" from
  // which the rest matches. It holds at least one character.
  std::size_t pos = sender_begin + char_at(line, sender_begin).size;
  std::size_t run = npos;  // where the white-space run before `pos` began
  while (pos < line.size()) {
    const auto c = char_at(line, pos);
    if (base::is_space(c.code)) {
      if (run == npos) run = pos;
    } else {
      const std::size_t sender_end = run == npos ? pos : run;
      if (first_lf < sender_end) break;
      if (c.code == '(') {
        if (auto m = match_time_and_body(line, pos, inner_lf)) {
          m->sender = line.substr(sender_begin, sender_end - sender_begin);
          return m;
        }
      }
      run = npos;
    }
    pos += c.size;
  }
  // Otherwise the sender can only be a single white-space character (not a line feed) just
  // before a "(" that ends the leading white space; trimmed, it is empty.
  if (line[sender_begin] == '(' && line.find_first_not_of('\n') < sender_begin) {
    return match_time_and_body(line, sender_begin, inner_lf);
  }
  return std::nullopt;
}

// `checked_utf`: the line is known to be valid UTF-8. `with_body` false leaves `body` empty,
// for callers that do not use it.
LineMeta extract_meta_impl(std::string_view line, bool checked_utf, bool with_body) {
  const auto m = checked_utf || base::is_valid_utf8(line) ? match_sender_ts(line) : std::nullopt;
  if (!m) return {std::nullopt, std::nullopt, with_body ? std::string(line) : std::string()};
  LineMeta meta{std::nullopt, time_on_first_day(m->ts),
                with_body ? std::string(m->body) : std::string()};
  std::string sender = base::strip(m->sender);
  if (!sender.empty()) meta.sender = std::move(sender);
  return meta;
}

}  // namespace

struct TargetPattern::Code {
  Compiled compiled;
};

TargetPattern build_target_pattern(std::string_view target) {
  if (!base::is_valid_utf8(target)) {
    throw QuoteParseError("Target is not valid UTF-8: " + base::ascii_quote_text(target));
  }
  TargetPattern pattern;
  pattern.target_ = std::string(target);
  pattern.code_ = std::make_shared<const TargetPattern::Code>(
      TargetPattern::Code{compile(R"((?<![\d-]))" + escape_pattern(target) + R"((?![\d-]))")});
  return pattern;
}

std::optional<TargetPattern::Match> TargetPattern::search(std::string_view text) const {
  // Most chat lines never name the target: a plain substring search turns them away before
  // the pattern engine runs.
  if (!target_.empty() && text.find(target_) == std::string_view::npos) return std::nullopt;
  const auto m = match(code_->compiled, text, false);
  if (!m) return std::nullopt;
  return Match{m->begin(0), m->end(0)};
}

double digits_to_yield(std::string_view digits, double yield_prefix) {
  const auto n = digits_value(digits);
  // A run of digits too long for 64 bits is still digits, of an unsupported length.
  if (!n && !is_digit_run(digits)) {
    throw QuoteParseError("Invalid digits: " + base::quote_text(digits));
  }
  switch (code_point_count(digits)) {
    case 2:
      return yield_prefix + static_cast<double>(*n) / 100.0;
    case 3:
      return yield_prefix + static_cast<double>(*n) / 1000.0;
    default:
      throw QuoteParseError("Unsupported digit length: " + base::quote_text(digits));
  }
}

std::string parse_side_marker(std::string_view marker) {
  if (marker == "+" || marker == "사자") return "BUY";
  if (marker == "-" || marker == "팔자") return "SELL";
  throw QuoteParseError("Unknown side marker: " + base::quote_text(marker));
}

LineMeta extract_meta(std::string_view line) {
  return extract_meta_impl(line, false, true);
}

std::optional<core::Quote> parse_quote_line(std::optional<std::string_view> line,
                                            std::string_view target, double yield_prefix,
                                            std::optional<std::string_view> required_side,
                                            std::int64_t required_qty) {
  if (!line || line->empty()) return std::nullopt;
  const std::string_view text = *line;

  // Only the leftmost occurrence of the target counts. This search also validates the UTF-8,
  // so the matches below skip that check.
  std::optional<TargetPattern::Match> target_match;
  try {
    target_match = cached_target_pattern(target).search(text);
  } catch (const QuoteParseError&) {
    return std::nullopt;  // a target that is not valid UTF-8 occurs in no valid line
  }
  if (!target_match) return std::nullopt;

  const std::string_view after = text.substr(target_match->end);
  const auto price_side = match(fixed_patterns().price_side, after, true);
  if (!price_side) return std::nullopt;
  const std::string_view price = price_side->text(PRICE_GROUP);
  const std::string_view marker = price_side->text(SIDE_GROUP);
  const std::size_t token_begin = price_side->begin(PRICE_GROUP);
  const std::string_view raw_token =
      after.substr(token_begin, price_side->end(SIDE_GROUP) - token_begin);

  // After the marker: nothing, a remark, or a quantity optionally followed by a remark. The
  // marker's match ends with all the white space behind it, so `rest` starts with a non-space
  // character (or is empty) and trimming only shortens its end.
  const std::size_t rest_begin = target_match->end + price_side->end(0);
  const std::string rest = base::strip(text.substr(rest_begin));
  const std::size_t content_end =
      rest.empty() ? target_match->end + price_side->end(SIDE_GROUP) : rest_begin + rest.size();
  std::int64_t quantity = 100;
  if (!empty_or_remark(rest)) {
    const auto qty = match(fixed_patterns().qty, rest, true);
    if (!qty) return std::nullopt;
    const auto parsed = digits_value(qty->text(NUM_GROUP));
    if (!parsed) return std::nullopt;  // beyond 64 bits: it can equal no required quantity
    const std::size_t qty_end = qty->end(0);
    if (!empty_or_remark(base::strip(std::string_view(rest).substr(qty_end)))) {
      return std::nullopt;
    }
    quantity = *parsed;
  }
  if (quantity != required_qty) return std::nullopt;

  std::string side = parse_side_marker(marker);
  if (required_side && !required_side->empty() && *required_side != "ANY") {
    const std::string required = base::to_upper(*required_side);
    if ((required == "BUY" || required == "SELL") && required != side) return std::nullopt;
  }
  const double yield_value = digits_to_yield(price, yield_prefix);

  // The line trimmed: from its first non-space character to the end of `rest`, or of the
  // marker when nothing follows it, without decoding the whole line again.
  const auto leading = match(fixed_patterns().leading_ws, text, true);
  const std::size_t line_begin = leading ? leading->end(0) : 0;
  std::string raw_line(text.substr(line_begin, content_end - line_begin));
  LineMeta meta = extract_meta_impl(text, true, false);
  // A Quote's fields are const, so it cannot be moved into the optional; building it in place
  // through a conversion avoids copying its texts.
  const auto build = [&]() -> core::Quote {
    return {.instrument = std::string(target),
            .raw_line = std::move(raw_line),
            .raw_token = std::string(raw_token),
            .yield_value = yield_value,
            .side = std::move(side),
            .timestamp = meta.timestamp,
            .sender = std::move(meta.sender),
            .quantity = quantity};
  };
  struct InPlace {
    const decltype(build)& make;
    operator core::Quote() const { return make(); }  // NOLINT: implicit by design
  };
  return std::optional<core::Quote>(std::in_place, InPlace{build});
}

std::string format_parser_result(const core::Quote& quote) {
  return "instrument = " + quote.instrument +
         "\nyield = " + base::format_double(quote.yield_value) + "\nside = " + quote.side +
         "\nraw_token = " + quote.raw_token;
}

}  // namespace orvane::source
