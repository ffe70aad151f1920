// What a poll does with its batch of new chat lines before any workbook work: the bounded line
// log and the quote matching.
#include "app/watch/batch_lines.h"

#include <fmt/format.h>

#include <cmath>

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "source/quote_parser.h"

namespace orvane::app::watch {
namespace {

// The text a LINE entry and a send record show for a line: the watermark key in mode 3, where
// it is the line's identity, and the line as shown otherwise.
const std::string& raw_text(const source::SourceLine& line, std::int64_t mode) {
  return mode == 3 ? line.watermark_key : line.text;
}

}  // namespace

std::optional<std::pair<core::Quote, excel::InstrumentSlot>> _match_quote(
    std::string_view line, const std::vector<excel::InstrumentSlot>& slots) {
  for (const excel::InstrumentSlot& slot : slots) {
    std::optional<core::Quote> quote = source::parse_quote_line(
        line, slot.instrument, slot.yield_prefix, slot.required_side, slot.qty_abs);
    if (quote) return std::make_pair(std::move(*quote), slot);
  }
  return std::nullopt;
}

std::vector<BatchMatch> collect_batch_matches(const std::vector<source::SourceLine>& lines,
                                              const std::vector<excel::InstrumentSlot>& slots,
                                              const std::unordered_set<std::string>& processed_fps,
                                              bool skip_fingerprints) {
  std::vector<BatchMatch> matches;
  for (const source::SourceLine& line : lines) {
    auto found = _match_quote(line.text, slots);
    if (!found) continue;
    std::string fp = source::message_fingerprint(line.watermark_key);
    if (!skip_fingerprints && processed_fps.contains(fp)) continue;
    matches.push_back(
        BatchMatch{line, std::move(found->first), std::move(found->second), std::move(fp)});
  }
  if (matches.size() >= 2) {
    throw source::SourceReaderError("Ambiguous quotes in one poll: " +
                                    std::to_string(matches.size()));
  }
  return matches;
}

std::string _truncate_log_text(std::string_view text, std::size_t max_chars) {
  static constexpr std::string_view ELLIPSIS = "\u2026";
  // Byte offset where character number `max_chars - 1` starts, and whether there are more
  // than `max_chars` characters at all.
  std::size_t chars = 0, pos = 0, cut = 0;
  while (pos < text.size()) {
    if (chars + 1 == max_chars) cut = pos;
    pos += base::decode_utf8_char(text, pos).size;
    if (++chars > max_chars) break;
  }
  if (chars <= max_chars) return std::string(text);
  if (max_chars <= 1) return std::string(ELLIPSIS);
  return std::string(text.substr(0, cut)) + std::string(ELLIPSIS);
}

void log_new_source_lines(core::Logger& log, std::int64_t mode, std::string_view looking_for,
                          double threshold, const std::vector<source::SourceLine>& lines) {
  if (lines.empty()) return;
  if (!std::isfinite(threshold)) {
    throw base::ValueError("cannot convert float " + base::format_double(threshold) +
                           " to integer");
  }
  // The integer part, printed whole: 5000.0 -> 5000, -12.7 -> -12 (never "-0").
  const std::string threshold_text = fmt::format("{:.0f}", std::trunc(threshold) + 0.0);
  const std::size_t shown = std::min(lines.size(), LINE_LOG_MAX_PER_POLL);
  for (std::size_t i = 0; i < shown; ++i) {
    log.info("LINE | mode={} | looking_for={} | threshold={} | raw_line={}", mode, looking_for,
             threshold_text, _truncate_log_text(raw_text(lines[i], mode)));
  }
  if (lines.size() > LINE_LOG_MAX_PER_POLL) {
    log.info("LINE_OMITTED | +{}", lines.size() - LINE_LOG_MAX_PER_POLL);
  }
}

}  // namespace orvane::app::watch
