// The chat source reader of modes 1 and 2: one chat room of the messenger, read from its
// rich-edit chat pane (richedit.h), top to bottom. The watermark (which lines are new) is the
// base's.
//
// - find_source_window discovers the pane by the messenger's process name and the chat-room
//   title and remembers it with its root window; a different pane than before clears the cache.
// - Every read first checks that both remembered windows still exist, and discovers them again
//   when not (a closed and reopened chat window is followed; lines already reported stay
//   reported).
// - The pane's lines are cached by its text length: while WM_GETTEXTLENGTH reports the cached
//   length, a read costs one message and two window tests and no text transfer. (A change that
//   keeps the length is therefore seen only when the length changes.) The watermark operations
//   look at the cache in place, and a poll that finds the cache as the last poll left it does
//   no work per line; the pane's text and lines are read into buffers kept from read to read.
// Rich-edit failures become SourceReaderError with the same message and the cause attached;
// other errors pass on. The reader holds no process or memory handle between calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "source/common.h"
#include "source/win32mem.h"

namespace orvane::source {

class VelmoSourceReader : public BaseSourceReader {
 public:
  // The title is kept as given, the process name stripped. SourceReaderError
  // "Source_process_name is required" (checked first), "Source_window_title is required".
  // Looks no window up.
  VelmoSourceReader(std::string source_window_title, std::string_view source_process_name,
                    platform::Platform& platform = platform::default_platform());

  // The root window's handle.
  SourceWindow find_source_window() override;
  std::vector<SourceLine> get_visible_message_lines() override;
  // "backend: richedit", the needle, window and pane, the pane's length and clipping, then the
  // first max_messages lines after "---- messages ----".
  std::string diagnose(std::int64_t max_messages = 200) override;

  const std::string& source_window_title() const noexcept { return source_window_title_; }
  const std::string& source_process_name() const noexcept { return source_process_name_; }

 private:
  const VisibleLines& read_visible_lines(std::uint64_t* stamp) override;

  void invalidate_richedit_cache();
  bool chat_valid();
  void ensure_chat();
  // The pane's lines, from the cache while its length is unchanged; valid until the next read.
  const ChatLines& read_richedit_lines();

  // The cached lines as the watermark operations see them.
  class CachedLines : public VisibleLines {
   public:
    explicit CachedLines(const ChatLines& lines) : lines_(lines) {}
    std::size_t size() const override { return lines_.size(); }
    std::string_view watermark_key(std::size_t i) const override { return lines_[i]; }
    SourceLine line(std::size_t i) const override { return source_line(std::string(lines_[i])); }

   private:
    const ChatLines& lines_;
  };

  platform::Platform& platform_;
  std::string source_window_title_;
  std::string source_process_name_;
  std::optional<platform::Hwnd> hwnd_;
  std::optional<platform::Hwnd> edit_hwnd_;
  std::optional<std::int64_t> cache_len_;
  ChatLines cached_lines_;
  CachedLines cached_view_{cached_lines_};
  // Changes whenever the cached lines do (0 is never used).
  std::uint64_t cache_stamp_ = 1;
  std::u16string units_;  // the pane's text as read, kept for the next read's buffer
};

}  // namespace orvane::source
