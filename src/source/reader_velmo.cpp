/*
 * Connects the rich-edit functions to the base reader for one chat pane. A read makes sure the
 * remembered windows exist, asks for the pane's text length, and fetches the text only when that
 * length differs from the cached one. The lines then leave either as copied source lines or as a
 * view onto the cache with a stamp that tells the caller whether anything changed. Handles, cached
 * length, lines and stamp form one state, so a new pane must reset the cache before it is read.
 */
#include "source/reader_velmo.h"

#include <fmt/format.h>

#include "base/format.h"
#include "base/text.h"
#include "source/report.h"
#include "source/richedit.h"

namespace orvane::source {
namespace {

// Runs `f`, turning a rich-edit failure into the reader's error with the same message.
template <class F>
auto converting(F&& f) {
  // The result is returned by value, so the callables may hand back temporaries such as a pair of
  // handles. Only RichEditReaderError is translated; the cause is captured while it is still being
  // handled.
  try {
    return f();
  } catch (const RichEditReaderError& e) {
    throw SourceReaderError(e.what(), std::current_exception());
  }
}

}  // namespace

VelmoSourceReader::VelmoSourceReader(std::string source_window_title,
                                     std::string_view source_process_name,
                                     platform::Platform& platform)
    : platform_(platform),
      source_window_title_(std::move(source_window_title)),
      source_process_name_(base::strip(source_process_name)) {
  // The process name was stripped on initialisation, so a blank one is already empty here; the
  // title is kept raw and has to be stripped for its test.
  if (source_process_name_.empty()) throw SourceReaderError("Source_process_name is required");
  if (base::strip(source_window_title_).empty())
    throw SourceReaderError("Source_window_title is required");
}

SourceWindow VelmoSourceReader::find_source_window() {
  // When discovery throws, nothing below runs and the handles and cache stay as they were.
  const auto [top, pane] = converting(
      [&] { return find_chat_richedit(platform_, source_process_name_, source_window_title_); });
  // Compared before the new handle is stored. An unset handle differs from any pane, so the first
  // discovery resets the cache too. Without the reset, a new pane whose text happened to have the
  // cached length would be answered with the old pane's lines.
  if (edit_hwnd_ != pane) invalidate_richedit_cache();
  hwnd_ = top;
  edit_hwnd_ = pane;
  return top;
}

// Dropping the length forces the next read to fetch, and raising the stamp tells a holder of the
// old one that the lines have changed.
void VelmoSourceReader::invalidate_richedit_cache() {
  cache_len_.reset();
  cached_lines_.clear();
  ++cache_stamp_;
}

// value_or(0) treats an unset handle like a null one, and the short-circuit order keeps the
// dereferences from touching an empty optional.
bool VelmoSourceReader::chat_valid() {
  auto& wm = platform_.windows();
  return edit_hwnd_.value_or(0) != 0 && wm.is_window(*edit_hwnd_) && hwnd_.value_or(0) != 0 &&
         wm.is_window(*hwnd_);
}

void VelmoSourceReader::ensure_chat() {
  if (!chat_valid()) find_source_window();
}

// Needs a resolved pane, so callers run ensure_chat first. The length query alone decides between
// cache and fetch.
const ChatLines& VelmoSourceReader::read_richedit_lines() {
  if (!edit_hwnd_) throw SourceReaderError("TJvRichEdit hwnd not resolved");
  const std::int64_t length =
      converting([&] { return read_richedit_length(platform_.windows(), *edit_hwnd_); });
  if (resolve_gettext_read(length, cache_len_) == GettextRead::use_cache) return cached_lines_;
  // Length and stamp are updated only after success. A failed fetch leaves the cached lines
  // untouched, so they still match the old length.
  const RichEditRead read =
      converting([&] { return read_richedit_into(platform_, *edit_hwnd_, units_, cached_lines_); });
  // The length measured inside the read: a pane that grew in between is fetched again next time.
  cache_len_ = read.char_len;
  ++cache_stamp_;
  return cached_lines_;
}

std::vector<SourceLine> VelmoSourceReader::get_visible_message_lines() {
  ensure_chat();
  const ChatLines& lines = read_richedit_lines();
  std::vector<SourceLine> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) out.push_back(source_line(std::string(lines[i])));
  return out;
}

const VisibleLines& VelmoSourceReader::read_visible_lines(std::uint64_t* stamp) {
  ensure_chat();
  // Called for its effect on cached_lines_, which cached_view_ refers to. The stamp must be taken
  // afterwards, or it would describe the lines before this refresh.
  read_richedit_lines();
  *stamp = cache_stamp_;
  return cached_view_;
}

std::string VelmoSourceReader::diagnose(std::int64_t max_messages) {
  auto& wm = platform_.windows();
  // The variant holds a window handle because this class's own find_source_window returns one.
  const platform::Hwnd hwnd = std::get<platform::Hwnd>(find_source_window());
  const std::string title = wm.get_window_text(hwnd);
  const std::string parent_class = wm.get_class_name(hwnd);
  const platform::Hwnd ctrl = edit_hwnd_.value_or(0);
  std::string ctrl_class, ctrl_rect;
  if (ctrl != 0) {
    ctrl_class = wm.get_class_name(ctrl);
    const platform::Rect r = wm.get_window_rect(ctrl);
    ctrl_rect = fmt::format("({}, {}, {}, {})", r.left, r.top, r.right, r.bottom);
  }
  const std::vector<SourceLine> lines = get_visible_message_lines();
  const std::size_t shown =
      std::min(lines.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, max_messages)));

  std::vector<std::string> out = {
      "backend: richedit",
      "chat title needle: " + base::quote_text(source_window_title_),
      "window title: " + base::quote_text(title),
      "window class: " + base::quote_text(parent_class),
      "HWND: " + hwnd_text(hwnd),
      "process: " + source_process_name_,
      "chat class: " + base::quote_text(ctrl_class.empty() ? CHAT_EDIT_CLASS : ctrl_class),
      "chat HWND: " + hwnd_text(ctrl),
      "chat rect: " + (ctrl_rect.empty() ? std::string("(n/a)") : ctrl_rect),
  };
  if (ctrl != 0) {
    // Asks the pane again rather than using the cached length, so the figure may differ from the
    // lines above if a message arrived in between.
    const std::int64_t gettext_len = read_richedit_length(wm, ctrl);
    out.push_back(fmt::format("gettext_len: {}", gettext_len));
    out.push_back(std::string("clipped: ") + (is_gettext_clipped(gettext_len) ? "True" : "False"));
  }
  out.push_back(fmt::format("message lines: {} (showing {})", lines.size(), shown));
  out.emplace_back("---- messages ----");
  for (std::size_t i = 0; i < shown; ++i) out.push_back(lines[i].watermark_key);
  return join_lines(out);
}

}  // namespace orvane::source
