// The chat source reader of mode 3: the Text controls of the one top-level window whose text
// contains the configured title, read through UI Automation.
//
// Window side:
// - find_source_window initialises COM on the calling thread (S_FALSE and RPC_E_CHANGED_MODE
//   count as success; it never uninitialises), lists the desktop's top-level windows (hidden
//   ones too), and takes the one whose element text, lower-cased, contains the lower-cased
//   title; the window must have Text controls. A first attempt that fails with a type-library
//   mismatch ("typelib different") is made once more. The UI Automation layer here generates no
//   wrappers from type libraries, so there is no wrapper cache to discard before the retry.
// - Reads reuse the remembered window while its native handle still names a visible window,
//   and look it up again otherwise.
// - The Text-control search is tried up to three times, 0.05 s apart on the platform clock; an
//   empty result is not retried.
//
// Line side: each control's element text (the Text pattern's document for an element with a
// class name that supports it, else its name) split into lines, stripped, blank ones dropped,
// repeats kept. A poll reports a line only when the current snapshot (its newest
// WATERMARK_WINDOW lines) holds more copies of its text than any snapshot since the
// initialisation did, and only when it shares at least one text with the previous snapshot.
// An empty snapshot after one that held lines counts as a failed read: nothing is reported and
// the previous snapshot and counts stay, so lines arriving meanwhile are not lost.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "source/common.h"

namespace orvane::source {

inline constexpr int UIA_TEXT_ENUM_MAX_RETRIES = 2;
inline constexpr double UIA_TEXT_ENUM_RETRY_DELAY_SECONDS = 0.05;
// COM initialisation results that count as success: S_OK, S_FALSE, and RPC_E_CHANGED_MODE in
// its signed and unsigned 32-bit readings.
inline constexpr std::array<std::int64_t, 4> COM_INIT_OK = {0, 1, -2147417850, 2147549446};

// Line key -> count; a missing key counts 0.
using CountMap = std::unordered_map<std::string, std::int64_t>;

// The lines of `now` that are new against `prev`: nothing when `prev` is empty or shares no key
// with `now`; else for each key, as many of its first occurrences in `now` as its count there
// exceeds the baseline (`max_counts`, or when null the counts of `prev`). Snapshot order.
std::vector<SourceLine> new_lines_after(const std::vector<SourceLine>& prev,
                                        const std::vector<SourceLine>& now,
                                        const CountMap* max_counts = nullptr);
// Raises each key's maximum to its count in `lines`; nothing falls, nothing is removed.
void bump_max_counts(CountMap& max_counts, const std::vector<SourceLine>& lines);

// Whether the error's text, lower-cased, contains "typelib different".
bool is_typelib_mismatch(const std::exception& error);

class UiaSourceReader : public BaseSourceReader {
 public:
  // SourceReaderError "Source_window_title is required" for an empty or blank title. Touches
  // neither COM nor UI Automation.
  explicit UiaSourceReader(std::string source_window_title,
                           platform::Platform& platform = platform::default_platform());

  // The window's element. SourceReaderError: "COM initialize failed for UIA source: ...",
  // "Failed to enumerate UIA desktop windows: ...", "Window containing title '<title>' not
  // found", "Ambiguous source windows matching '<title>': [...]", "Failed to enumerate Text
  // controls: ...", "No UIA Text controls", "Source window resolve failed: ...".
  SourceWindow find_source_window() override;
  std::vector<SourceLine> get_visible_message_lines() override;
  // The lines of the given window (no lookup). "Failed to read UIA Text: ..." when a control's
  // text cannot be read; nothing partial is returned.
  std::vector<SourceLine> get_visible_message_lines(const platform::UiaElement& window);
  // Takes the newest WATERMARK_WINDOW of `lines` (or of the lines visible now) as the previous
  // snapshot and their counts as the maxima. The flag has no effect: lines present now are
  // never reported.
  void initialize_watermark(bool process_existing_on_start,
                            std::optional<std::vector<SourceLine>> lines = std::nullopt) override;
  // Does nothing.
  void reseed_watermark_from_visible() override {}
  std::vector<SourceLine> get_new_message_lines(bool process_existing_on_start = false) override;
  std::string diagnose(std::int64_t max_messages = 200) override;

  const std::string& source_window_title() const noexcept { return source_window_title_; }
  const std::vector<SourceLine>& prev_snapshot() const noexcept { return prev_snapshot_; }
  const CountMap& max_counts() const noexcept { return max_counts_; }

 private:
  platform::UiaElement find_window();
  platform::UiaElement find_source_window_once();
  bool window_valid();
  platform::UiaElement ensure_window();
  std::vector<platform::UiaElement> collect_text_controls(const platform::UiaElement& window);
  std::string element_text(const platform::UiaElement& element);

  platform::Platform& platform_;
  std::string source_window_title_;
  std::optional<platform::UiaElement> window_;
  std::vector<SourceLine> prev_snapshot_;
  CountMap max_counts_;
};

}  // namespace orvane::source
