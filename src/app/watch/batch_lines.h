// What a poll of the watcher does with its batch of new chat lines before it touches the
// workbook: the bounded line log and the matching of quotes for the watched instrument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "core/models.h"
#include "excel/instrument_slot.h"
#include "source/common.h"

namespace orvane::app::watch {

inline constexpr std::size_t LINE_LOG_MAX_CHARS = 160;
inline constexpr std::size_t LINE_LOG_MAX_PER_POLL = 20;

// One quote found in a batch: the line, its quote, the slot it matched and the fingerprint of
// the line's watermark key.
struct BatchMatch {
  source::SourceLine line;
  core::Quote quote;
  excel::InstrumentSlot slot;
  std::string fingerprint;
};

// The first slot that `line` quotes, with its quote; nullopt when none does.
std::optional<std::pair<core::Quote, excel::InstrumentSlot>> _match_quote(
    std::string_view line, const std::vector<excel::InstrumentSlot>& slots);

// The batch's quotes for the slots, in line order, passing over lines whose fingerprint is in
// `processed_fps` unless `skip_fingerprints`. Two or more raise source::SourceReaderError
// "Ambiguous quotes in one poll: <n>".
std::vector<BatchMatch> collect_batch_matches(const std::vector<source::SourceLine>& lines,
                                              const std::vector<excel::InstrumentSlot>& slots,
                                              const std::unordered_set<std::string>& processed_fps,
                                              bool skip_fingerprints = false);

// The text cut to `max_chars` characters (code points), the last one then "…".
std::string _truncate_log_text(std::string_view text, std::size_t max_chars = LINE_LOG_MAX_CHARS);

// One INFO entry "LINE | mode=.. | looking_for=.. | threshold=<integer part> | raw_line=.." for
// each of the first LINE_LOG_MAX_PER_POLL lines (the watermark key in mode 3, the text
// otherwise, cut to LINE_LOG_MAX_CHARS), then "LINE_OMITTED | +<n>" when lines were left out.
// A threshold that is not finite raises base::ValueError before anything is written.
void log_new_source_lines(core::Logger& log, std::int64_t mode, std::string_view looking_for,
                          double threshold, const std::vector<source::SourceLine>& lines);

}  // namespace orvane::app::watch
