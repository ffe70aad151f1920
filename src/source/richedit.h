// The messenger's rich-edit chat pane: finding it by process name and chat-room title, and
// reading its text as lines, across process boundaries when the text is long.
//
// Discovery lists every pane (a descendant window whose class begins with "TJvRichEdit") of
// the messenger's top-level windows, then picks exactly one: the visible panes whose root
// window's title contains the needle must all lie in one root window, and among them the
// largest pane of at least MIN_CHAT_AREA square pixels and MIN_CHAT_HEIGHT pixels wins.
//
// Reading: a text of at most MAX_TEXT_CHARS characters is read whole (WM_GETTEXT); a longer
// one only by its last MAX_TEXT_CHARS characters (EM_GETTEXTRANGE into a block allocated in the
// messenger's memory, whose text-range record is laid out for the messenger's bitness). The
// tail read releases its remote block and process handle on every path.
//
// Every failure detected here is a RichEditReaderError; failures of the window enumeration
// itself pass on as the platform's own errors. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/platform.h"
#include "source/win32mem.h"

namespace orvane::source {

class RichEditReaderError : public base::Error {
 public:
  using Error::Error;
};

inline constexpr std::string_view CHAT_EDIT_CLASS = "TJvRichEdit";
inline constexpr std::int64_t MIN_CHAT_AREA = 20000;
inline constexpr std::int64_t MIN_CHAT_HEIGHT = 80;
inline constexpr std::int64_t MAX_TEXT_CHARS = 200000;

// One rich-edit pane of the messenger.
struct EditCandidate {
  platform::Hwnd hwnd = 0;
  platform::Hwnd parent_hwnd = 0;  // its root window
  std::string parent_title;
  std::string parent_class;
  int left = 0, top = 0, right = 0, bottom = 0;  // window rectangle, screen pixels
  bool visible = true;                           // the pane itself, ancestors included

  std::int64_t height() const;
  std::int64_t area() const;  // width and height each clamped at 0
  bool operator==(const EditCandidate&) const = default;
};

// Whether the needle, stripped and lower-cased, occurs in the lower-cased title. An empty or
// blank needle never matches.
bool title_matches(std::optional<std::string_view> title, std::optional<std::string_view> needle);

// The root window: GetAncestor(GA_ROOT), or when that gives nothing the parent, or the window
// itself when it has none. A failing GetParent passes on.
platform::Hwnd root_hwnd(platform::WindowManager& windows, platform::Hwnd hwnd);

// Every pane of the named process's top-level windows, in enumeration order. A window that
// vanishes or refuses a query is passed over. "Process not running: '<name>'" when no process
// has that image name.
std::vector<EditCandidate> list_richedit_candidates(platform::Platform& platform,
                                                    std::string_view process_name);

// The eligible candidate (area and height at least the bounds) of largest area, the first of
// equals; nullopt when none is eligible.
std::optional<EditCandidate> pick_chat_edit(const std::vector<EditCandidate>& candidates,
                                            std::int64_t min_area = MIN_CHAT_AREA,
                                            std::int64_t min_height = MIN_CHAT_HEIGHT);

// The one chat pane for the needle; RichEditReaderError "Chat window title is required",
// "No visible TJvRichEdit whose window title contains '<needle>'", "Ambiguous chat windows
// matching '<needle>': ['<title>', ...]" or "No visible TJvRichEdit chat pane in window
// matching '<needle>'".
EditCandidate select_chat_by_title(const std::vector<EditCandidate>& candidates,
                                   std::optional<std::string_view> title_needle,
                                   std::int64_t min_area = MIN_CHAT_AREA,
                                   std::int64_t min_height = MIN_CHAT_HEIGHT);

// (root window, pane) of the chat room's pane.
std::pair<platform::Hwnd, platform::Hwnd> find_chat_richedit(platform::Platform& platform,
                                                             std::string_view process_name,
                                                             std::string_view title_needle);

// One full read of the pane: its distinct non-blank lines (normalize_lines), the length that
// WM_GETTEXTLENGTH reported before the read (0 when not positive), and whether only the tail
// was read. When the character in front of a clipped read's tail is no line boundary, the tail
// begins inside a line: that fragment, up to the first line boundary, is no chat line and is
// dropped.
struct RichEditSnapshot {
  std::vector<std::string> lines;
  std::int64_t char_len = 0;
  bool clipped = false;
  bool operator==(const RichEditSnapshot&) const = default;
};

// WM_GETTEXTLENGTH as it comes, untested.
std::int64_t read_richedit_length(platform::WindowManager& windows, platform::Hwnd hwnd);
bool is_gettext_clipped(std::int64_t char_len, std::int64_t max_chars = MAX_TEXT_CHARS);

enum class GettextRead { use_cache, fetch };
// use_cache exactly when a cached length is present and equals the current one.
GettextRead resolve_gettext_read(std::int64_t char_len, std::optional<std::int64_t> cached_len);

struct RichEditText {
  std::string text;
  std::int64_t char_len = 0;
  bool clipped = false;
};
// The whole text (at most the length first reported), or the tail when the length exceeds
// `max_chars`. "WM_GETTEXTLENGTH failed: ...", "WM_GETTEXT failed: ...", and the tail read's
// errors.
RichEditText read_richedit_text(platform::Platform& platform, platform::Hwnd hwnd,
                                std::int64_t max_chars = MAX_TEXT_CHARS);

// The last min(char_len, max_chars) characters, read through the messenger's memory; "" when
// there are none (the process is not touched). The range asked for starts one character
// earlier when there is one (the character in front of the tail, which tells whether its
// first line is whole), so the block holds count + 2 units. Errors: "OpenProcess failed for pid=N",
// "IsWow64Process failed: ...", "VirtualAllocEx failed", "WriteProcessMemory failed",
// "WriteProcessMemory text buffer failed", "ReadProcessMemory failed".
std::string read_richedit_tail(platform::Platform& platform, platform::Hwnd hwnd,
                               std::int64_t char_len, std::int64_t max_chars = MAX_TEXT_CHARS);

// The text-range record: cp_min, cp_max (signed 32-bit), then the buffer's address (its low
// 32 bits for a 32-bit target, else 64 bits); little-endian, 12 or 16 bytes.
base::Bytes pack_textrange(std::int32_t cp_min, std::int32_t cp_max, std::uint64_t remote_text_ptr,
                           bool is_32bit);

RichEditSnapshot read_richedit_snapshot(platform::Platform& platform, platform::Hwnd hwnd,
                                        std::int64_t max_chars = MAX_TEXT_CHARS);

// The text of UTF-16 units up to the first zero unit, into `out` (replacing its content, in its
// buffer); a unit that is half of no pair is dropped.
void decode_richedit_units(std::u16string_view units, std::string& out);

// The same read into buffers that the caller keeps from read to read: `units` for the pane's
// UTF-16 text, `lines` for its decoded lines. `lines` changes only when the read succeeds.
struct RichEditRead {
  std::int64_t char_len = 0;
  bool clipped = false;
};
RichEditRead read_richedit_into(platform::Platform& platform, platform::Hwnd hwnd,
                                std::u16string& units, ChatLines& lines,
                                std::int64_t max_chars = MAX_TEXT_CHARS);
std::vector<std::string> read_richedit_lines(platform::Platform& platform, platform::Hwnd hwnd);

}  // namespace orvane::source
