// What every chat source reader shares: the chat-line record, the line fingerprint, the newest-N
// window, the readers' error type, and the reader base that turns "every line shown now" into
// "the lines not reported before".
//
// The base remembers the fingerprints (SHA-1 of the watermark key) of the lines it has seen,
// at most WATERMARK_WINDOW of them, the oldest forgotten first, and only ever looks at the newest
// WATERMARK_WINDOW visible lines. A derived reader says how to find its window and how to read
// the lines shown now; it may replace the three watermark operations (the mode-3 reader does).
// The memory lives in the object only; a reader serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/ui_automation.h"
#include "platform/window_manager.h"

namespace orvane::source {

// How many of the newest visible lines the watermark looks at, and how many distinct
// fingerprints a reader remembers.
inline constexpr std::int64_t WATERMARK_WINDOW = 1000;

// One chat line: its text and its de-duplication key (every reader sets the key to the text).
struct SourceLine {
  std::string text;
  std::string watermark_key;
  bool operator==(const SourceLine&) const = default;
};

// A line whose key is `watermark_key` when given (an empty key too), else the text itself.
SourceLine source_line(std::string text, std::optional<std::string> watermark_key = std::nullopt);
std::vector<SourceLine> as_source_lines(const std::vector<std::string>& lines);

// 40 lower-case hexadecimal digits: the SHA-1 of the text's UTF-8 bytes.
std::string message_fingerprint(std::string_view text);

// The position in a list of `size` elements where the watermark window (below) begins.
inline std::size_t watermark_window_start(std::size_t size,
                                          std::optional<std::int64_t> window = std::nullopt) {
  const std::int64_t n = window.value_or(WATERMARK_WINDOW);
  if (n <= 0 || size <= static_cast<std::size_t>(n)) return 0;
  return size - static_cast<std::size_t>(n);
}

// The newest `window` elements of `lines` (WATERMARK_WINDOW when absent), in their order; the
// whole list when `window` <= 0 or the list is no longer than that.
template <class T>
std::vector<T> watermark_window(const std::vector<T>& lines,
                                std::optional<std::int64_t> window = std::nullopt) {
  return std::vector<T>(
      lines.begin() + static_cast<std::ptrdiff_t>(watermark_window_start(lines.size(), window)),
      lines.end());
}

// Every failure of a chat source reader, lower layers' failures included (re-raised with the
// same message and the lower error as the cause).
class SourceReaderError : public base::Error {
 public:
  using Error::Error;
};

// What find_source_window found: the messenger's top-level window handle, or the mode-3
// window's UI Automation element. No caller needs it.
using SourceWindow = std::variant<platform::Hwnd, platform::UiaElement>;

// The lines a read shows, top to bottom, as the watermark operations look at them: valid until
// the reader's next read.
class VisibleLines {
 public:
  virtual ~VisibleLines() = default;
  virtual std::size_t size() const = 0;
  virtual std::string_view watermark_key(std::size_t i) const = 0;
  virtual SourceLine line(std::size_t i) const = 0;
};

// A transparent hash, so that texts can be looked up by view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

class BaseSourceReader {
 public:
  BaseSourceReader() = default;
  virtual ~BaseSourceReader() = default;
  BaseSourceReader(const BaseSourceReader&) = delete;
  BaseSourceReader& operator=(const BaseSourceReader&) = delete;

  // Locates the source window and keeps it for the following reads. SourceReaderError.
  virtual SourceWindow find_source_window() = 0;
  // Every chat line the source shows now, top to bottom. SourceReaderError.
  virtual std::vector<SourceLine> get_visible_message_lines() = 0;

  // Sets the memory up afresh from `lines` (an empty list counts) or from the lines visible now:
  // the newest WATERMARK_WINDOW are remembered unless `process_existing_on_start`, so that they
  // still count as new. Logs "source watermark | existing=.. | dump=.. | window=.. |
  // process_existing=..".
  virtual void initialize_watermark(bool process_existing_on_start,
                                    std::optional<std::vector<SourceLine>> lines = std::nullopt);
  // Remembers the newest WATERMARK_WINDOW visible lines, forgetting nothing first. Logs
  // "source watermark reseed | visible=.. | window=.. | total=..".
  virtual void reseed_watermark_from_visible();
  // The newest WATERMARK_WINDOW visible lines not reported before, top to bottom, each new key
  // once (its upper occurrence). The first call sets the memory up from the same read and
  // returns nothing, or with `process_existing_on_start` every line it considers.
  virtual std::vector<SourceLine> get_new_message_lines(bool process_existing_on_start = false);

  // A multi-line report on the source window and its first `max_messages` lines.
  virtual std::string diagnose(std::int64_t max_messages = 200) = 0;

  bool initialized() const noexcept { return initialized_; }
  // The remembered fingerprints, oldest first.
  std::deque<std::string> watermark_order() const;
  // How many lines' fingerprints are kept for the next passes: those of the last two passes,
  // once more than two windows' worth are kept.
  std::size_t cached_fingerprints() const noexcept { return fingerprints_.size(); }

 protected:
  // One read of the lines shown now, for the watermark operations, and its stamp: a number
  // that a later read repeats only when its lines are the same as this read's (0: no such
  // promise). The base reads get_visible_message_lines(), with stamp 0; a reader that knows
  // when its lines are unchanged answers without copying them, and a poll of lines already
  // looked at then does no work per line.
  virtual const VisibleLines& read_visible_lines(std::uint64_t* stamp);

  // Remembers one fingerprint under the bound `window` (WATERMARK_WINDOW when absent; <= 0
  // drops nothing): a known one stays where it is, a new one goes to the back and pushes the
  // oldest out beyond the bound.
  void remember(const std::string& fp, std::optional<std::int64_t> window = std::nullopt);

  bool initialized_ = false;

 private:
  class ListedLines;

  // remember(); true when a fingerprint was forgotten to make room.
  bool remember_fingerprint(std::string_view fp, std::int64_t bound);
  // message_fingerprint of `key`, kept for the keys of the last two passes over the lines: a
  // chat shows mostly the same lines from one change to the next.
  const std::string& fingerprint_of(std::string_view key);
  // Forgets the fingerprints of keys that neither this pass nor the one before met, once more
  // than two windows' worth are kept.
  void prune_fingerprints();
  void set_up(bool process_existing_on_start, const VisibleLines& current, std::uint64_t stamp);
  // Remembers the considered lines' fingerprints; those not held before are returned when
  // `fresh` is given.
  void take_in(const VisibleLines& visible, std::uint64_t stamp, std::vector<SourceLine>* fresh);
  // Notes after a pass whether every considered line of `visible` is now remembered, so that a
  // later read of the same lines (the same stamp) answers "nothing new" without looking at them.
  // When the pass forgot fingerprints to make room, each considered line is looked up again.
  void note_settled(const VisibleLines& visible, std::uint64_t stamp, bool forgot);

  struct Fingerprint {
    std::string hex;
    std::uint64_t pass;  // the last pass that met its key
  };
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  using FingerprintMap = std::unordered_map<std::string, Fingerprint, TextHash, std::equal_to<>>;
  TextSet watermark_;
  std::deque<const std::string*> watermark_order_;  // elements of watermark_
  // The stamp of the lines whose considered lines are all remembered (0: none).
  std::uint64_t settled_stamp_ = 0;
  FingerprintMap fingerprints_;
  std::uint64_t pass_ = 0;
  std::unique_ptr<VisibleLines> listed_;  // the base's last read, until the next
};

}  // namespace orvane::source

template <>
struct std::hash<orvane::source::SourceLine> {
  std::size_t operator()(const orvane::source::SourceLine& line) const noexcept {
    const std::size_t a = std::hash<std::string>{}(line.text);
    const std::size_t b = std::hash<std::string>{}(line.watermark_key);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
