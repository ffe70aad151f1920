/*
 * Finds the chat window through UI Automation, turns the text of its Text controls into trimmed
 * lines, and works out which of them have not been reported yet. A read goes from the remembered
 * window (or a new lookup) to its controls, their element text and finally source lines. Polling
 * compares such a snapshot with the previous one and with the highest count seen for each line
 * key. The first poll only records that state unless initialize_watermark has already done so.
 */
#include "source/reader_uia.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "base/format.h"
#include "base/text.h"
#include "platform/com.h"
#include "source/report.h"

namespace orvane::source {
namespace {

using platform::UiaElement;

// Repeated lines add up under one key: lines A, B, A give A=2 and B=1. The order of the lines is
// lost here, so new_lines_after walks the snapshot again to restore it.
CountMap count_keys(const std::vector<SourceLine>& lines) {
  CountMap counts;
  for (const auto& line : lines) ++counts[line.watermark_key];
  return counts;
}

// Looks up with find because operator[] would insert a zero entry, which a const map does not
// allow.
std::int64_t count_of(const CountMap& counts, const std::string& key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

// Must be called from inside a catch block: the bare `throw` re-raises the exception being handled
// so that its message can be read, and with none active it would end the program. The original
// stays attached as the cause. An exception not derived from std::exception leaves unchanged.
[[noreturn]] void rethrow_as_source_error(const std::string& prefix) {
  try {
    throw;
  } catch (const std::exception& e) {
    throw SourceReaderError(prefix + e.what(), std::current_exception());
  }
}

}  // namespace

// Works on counts, not positions, so scrolling or reordering alone reports nothing. With a
// baseline of A=1, B=1 and a snapshot B, A, A, C, the surplus is A=1 and C=1, and the result is
// the first A followed by C. Copies of a line share one key, so which copy is reported affects
// only its place in the output.
std::vector<SourceLine> new_lines_after(const std::vector<SourceLine>& prev,
                                        const std::vector<SourceLine>& now,
                                        const CountMap* max_counts) {
  if (prev.empty()) return {};
  std::unordered_set<std::string> prev_keys;
  for (const auto& line : prev) prev_keys.insert(line.watermark_key);
  if (std::none_of(now.begin(), now.end(),
                   [&](const SourceLine& l) { return prev_keys.contains(l.watermark_key); }))
    return {};
  // Kept as a named local so that the reference below has an object to bind to when no maxima are
  // given; with maxima, counting `prev` is skipped.
  const CountMap prev_counts = max_counts ? CountMap{} : count_keys(prev);
  const CountMap& baseline = max_counts ? *max_counts : prev_counts;

  CountMap need;
  for (const auto& [key, count] : count_keys(now))
    if (const std::int64_t extra = count - count_of(baseline, key); extra > 0) need[key] = extra;
  std::vector<SourceLine> out;
  // Each reported line uses up one unit of its key's surplus; once that reaches zero, further
  // copies count as already known.
  for (const auto& line : now) {
    auto it = need.find(line.watermark_key);
    if (it == need.end() || it->second <= 0) continue;
    out.push_back(line);
    --it->second;
  }
  return out;
}

// Maxima only rise, so a line that scrolls out and comes back is not new: after A=2, a snapshot
// with one A leaves the maximum at 2, and a later one with two reports nothing.
void bump_max_counts(CountMap& max_counts, const std::vector<SourceLine>& lines) {
  for (const auto& [key, count] : count_keys(lines))
    if (count > count_of(max_counts, key)) max_counts[key] = count;
}

bool is_typelib_mismatch(const std::exception& error) {
  return base::to_lower(error.what()).find("typelib different") != std::string::npos;
}

UiaSourceReader::UiaSourceReader(std::string source_window_title, platform::Platform& platform)
    : platform_(platform), source_window_title_(std::move(source_window_title)) {
  // Tests the member, since the parameter has already been moved from.
  if (base::strip(source_window_title_).empty())
    throw SourceReaderError("Source_window_title is required");
}

// ---- the window ----

SourceWindow UiaSourceReader::find_source_window() {
  return find_window();
}

// Runs the lookup at most twice, the second time only after a type-library mismatch. Both handlers
// test for it, because an error already wrapped in the reader's type still carries the cause's
// text in its message. The reader's own errors pass on as they are; other standard exceptions get
// the resolve prefix.
UiaElement UiaSourceReader::find_window() {
  for (int attempt = 0;; ++attempt) {
    try {
      return find_source_window_once();
    } catch (const SourceReaderError& e) {
      if (attempt == 0 && is_typelib_mismatch(e)) continue;
      throw;
    } catch (const std::exception& e) {
      if (attempt == 0 && is_typelib_mismatch(e)) continue;
      throw SourceReaderError(std::string("Source window resolve failed: ") + e.what(),
                              std::current_exception());
    }
  }
}

UiaElement UiaSourceReader::find_source_window_once() {
  auto& uia = platform_.uia();
  std::int32_t hr = 0;
  try {
    hr = uia.co_initialize();
  } catch (...) {
    rethrow_as_source_error("COM initialize failed for UIA source: ");
  }
  // `hr` is a signed 32-bit value, so RPC_E_CHANGED_MODE arrives as -2147417850 and matches that
  // entry once widened to 64 bits.
  if (std::find(COM_INIT_OK.begin(), COM_INIT_OK.end(), hr) == COM_INIT_OK.end()) {
    const platform::ComError error(hr);
    throw SourceReaderError(std::string("COM initialize failed for UIA source: ") + error.what(),
                            std::make_exception_ptr(error));
  }
  // Comes after COM initialisation, which the client needs. It stands outside the try blocks, so
  // find_window decides how a failure here is retried or worded.
  uia.create_client();

  // Lower-cased but not trimmed: blanks around the configured title must also occur in the
  // window's text.
  const std::string needle = base::to_lower(source_window_title_);
  std::vector<UiaElement> windows;
  try {
    windows = uia.root_children();
  } catch (...) {
    rethrow_as_source_error("Failed to enumerate UIA desktop windows: ");
  }
  std::vector<UiaElement> matches;
  std::set<std::string> titles;  // UTF-8 byte order is code-point order
  for (const auto& w : windows) {
    std::string text;
    try {
      text = element_text(w);
    } catch (const std::exception&) {
      continue;  // a window whose text cannot be read is skipped
    }
    if (base::to_lower(text).find(needle) == std::string::npos) continue;
    matches.push_back(w);
    titles.insert(text);
  }
  if (matches.empty())
    throw SourceReaderError("Window containing title '" + source_window_title_ + "' not found");
  // Counts windows, not titles: two windows with the same text are still ambiguous, although the
  // set makes the message list that text once.
  if (matches.size() > 1)
    throw SourceReaderError("Ambiguous source windows matching " +
                            base::quote_text(source_window_title_) + ": " +
                            base::quote_list({titles.begin(), titles.end()}));
  // Called only for its check; the controls are discarded. As it throws before the assignment
  // below, a failed lookup leaves the previously remembered window in place.
  collect_text_controls(matches.front());
  window_ = matches.front();
  return *window_;
}

bool UiaSourceReader::window_valid() {
  // A window without a native handle cannot be tested for existence, so it counts as invalid and
  // the next read looks it up again.
  if (!window_ || !window_->native_window_handle || *window_->native_window_handle == 0)
    return false;
  const platform::Hwnd h = *window_->native_window_handle;
  return platform_.windows().is_window(h) && platform_.windows().is_window_visible(h);
}

UiaElement UiaSourceReader::ensure_window() {
  if (window_valid()) return *window_;
  return find_window();
}

std::vector<UiaElement> UiaSourceReader::collect_text_controls(const UiaElement& window) {
  for (int attempt = 0;; ++attempt) {
    std::vector<UiaElement> controls;
    try {
      controls = platform_.uia().find_text_descendants(window);
    } catch (...) {
      // Attempts 0 and 1 sleep and go round again; attempt 2 gives up and reports the failure.
      if (attempt < UIA_TEXT_ENUM_MAX_RETRIES) {
        platform_.clock().sleep(UIA_TEXT_ENUM_RETRY_DELAY_SECONDS);
        continue;
      }
      rethrow_as_source_error("Failed to enumerate Text controls: ");
    }
    if (controls.empty()) throw SourceReaderError("No UIA Text controls");
    return controls;
  }
}

std::string UiaSourceReader::element_text(const UiaElement& element) {
  auto& uia = platform_.uia();
  // A COM failure of a read gives the empty text; reaching the Text pattern may fail, and then
  // the name serves.
  std::string cls;
  try {
    cls = uia.current_class_name(element);
  } catch (const platform::UiaError&) {
  }
  if (!cls.empty()) {
    try {
      // Document text that is present but empty is still returned; only an absent value or a
      // UiaError leads on to the name. Failures of other types leave this method, and its callers
      // then skip the window or wrap the error.
      if (auto text = uia.document_text(element)) return *text;
    } catch (const platform::UiaError&) {
    }
  }
  try {
    return uia.current_name(element);
  } catch (const platform::UiaError&) {
    return {};
  }
}

// ---- the lines ----

std::vector<SourceLine> UiaSourceReader::get_visible_message_lines() {
  return get_visible_message_lines(ensure_window());
}

std::vector<SourceLine> UiaSourceReader::get_visible_message_lines(const UiaElement& window) {
  std::vector<SourceLine> out;
  for (const auto& control : collect_text_controls(window)) {
    std::string text;
    try {
      text = element_text(control);
    } catch (...) {
      rethrow_as_source_error("Failed to read UIA Text: ");
    }
    for (const std::string& raw : base::split_lines(text))
      if (std::string line = base::strip(raw); !line.empty()) out.push_back(source_line(line));
  }
  return out;
}

// The counts come from the trimmed snapshot, not from all of `current`, so the maxima and the
// previous snapshot describe the same lines. Passing `lines` in saves a second read of the window.
void UiaSourceReader::initialize_watermark(bool /*process_existing_on_start*/,
                                           std::optional<std::vector<SourceLine>> lines) {
  const std::vector<SourceLine> current = lines ? std::move(*lines) : get_visible_message_lines();
  prev_snapshot_ = watermark_window(current);
  max_counts_ = count_keys(prev_snapshot_);
  initialized_ = true;
}

std::vector<SourceLine> UiaSourceReader::get_new_message_lines(bool process_existing_on_start) {
  std::vector<SourceLine> now = watermark_window(get_visible_message_lines());
  if (!initialized_) {
    initialize_watermark(process_existing_on_start, std::move(now));
    return {};
  }
  // A transient empty read must not become the reference: the next snapshot would share no
  // line with it and every line arriving meanwhile would be lost.
  if (now.empty() && !prev_snapshot_.empty()) return {};
  // The comparison must come before the maxima are raised, or every count would already equal its
  // maximum and nothing would be reported. The snapshot is moved last because both calls still
  // read it.
  std::vector<SourceLine> fresh = new_lines_after(prev_snapshot_, now, &max_counts_);
  bump_max_counts(max_counts_, now);
  prev_snapshot_ = std::move(now);
  return fresh;
}

std::string UiaSourceReader::diagnose(std::int64_t max_messages) {
  // Looks the window up anew even when the remembered one is valid, so the report also exercises
  // the title search. The watermark state is left alone.
  const UiaElement win = find_window();
  const std::string title = element_text(win);
  const platform::Hwnd handle = win.native_window_handle.value_or(0);
  const std::size_t controls = collect_text_controls(win).size();
  const std::vector<SourceLine> lines = get_visible_message_lines(win);
  // A negative limit is raised to 0 before the cast; -1 cast directly to an unsigned size would
  // become a huge number and show every line.
  const std::size_t shown =
      std::min(lines.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, max_messages)));
  std::vector<std::string> out = {
      "window title: " + base::quote_text(title),
      "HWND: " + hwnd_text(handle),
      fmt::format("Text control count: {}", controls),
      fmt::format("message lines: {} (showing {})", lines.size(), shown),
      "---- messages ----",
  };
  for (std::size_t i = 0; i < shown; ++i) out.push_back(lines[i].watermark_key);
  return join_lines(out);
}

}  // namespace orvane::source
