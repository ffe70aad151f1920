// The message sender: finds the send-target window (the configured process's top-level window
// whose title contains the configured text), brings it to the foreground, clicks its input point
// at the calibrated fractions of its rectangle, checks that the focus sits in the target, pastes
// the message through the clipboard and presses Enter.
//
// Everything runs on the caller's thread against the given platform (the program's own by
// default); every pause is a sleep on the platform's clock. Failures in the sender's own words are
// SendError; errors of the window manager (platform::PlatformError), of the process lookup, of the
// input facility's fail-safe and of the clipboard pass through unchanged. Log lines go to the
// program logger.
//
// The rest of the system uses the eight names that send/send.h offers; the names with a leading
// underscore are internal and declared here for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/loader.h"
#include "platform/platform.h"
#include "platform/window_manager.h"

namespace orvane::send::ui {

using platform::Hwnd;
using platform::Point;

// A send failure: one fixed English line, nothing else.
class SendError : public base::Error {
 public:
  using Error::Error;
};

// Further attempts of a send after the first one: at most three attempts in all.
inline constexpr int SEND_FOCUS_MAX_RETRIES = 2;

// (left + trunc(width * ratio_x), top + trunc(height * ratio_y)), each product in double
// precision and truncated toward zero; nothing is clamped. base::ValueError when a product is
// not finite or the point falls outside the integer range.
Point relative_point(int left, int top, int width, int height, double ratio_x, double ratio_y);

// The best top-level window of a `send_process_name` process whose title contains
// `send_window_title` (lower-cased, as a substring; an empty needle matches every title):
// visible windows before hidden ones, then the highest score, then the first enumerated.
// Absent when the process does not run (nothing is enumerated then) or no window matches.
std::optional<Hwnd> find_target_window(const config::Config& cfg,
                                       platform::Platform& p = platform::default_platform());

// The send-target window. SendError "{send_process_name} is not running" or
// "Window containing title {quoted needle} not found", or, for a target process of a higher
// integrity level than this one, the refusal send_text gives (so that the watcher's start and
// the preflight tell it before any quote).
Hwnd ensure_target_window(const config::Config& cfg,
                          platform::Platform& p = platform::default_platform());

// Restores (minimised) or shows (not in the foreground) the window, then brings it to the
// foreground with the Alt-key and the thread-attach techniques in turn, pausing as configured.
// SendError "Invalid window handle" (0 or not a window) or "Failed to foreground hwnd={hwnd}"
// (decimal).
void activate_window(Hwnd hwnd, const config::Config& cfg,
                     platform::Platform& p = platform::default_platform());

// Sends `text` into the send-target window and presses Enter, in up to three attempts: each
// activates the window, makes it topmost, clicks the input point, checks that the foreground
// window and the window under the pointer belong to the target, reads the input box that has
// the keyboard focus, puts the text on the clipboard and reads it back, checks the focus again
// (the foreground window and the window at the clicked point), pastes, judges the paste,
// presses Enter, judges the Enter, and makes the window not topmost again. A retryable failure
// logs "SEND_RETRY | attempt=n/2 | <message>" and starts the next attempt after
// `send_foreground_retry_pause_seconds`; any other failure ends the send. Retryable: a failed
// foregrounding, "Send focus not on target ...", and the two failures of a paste that went
// astray inside the target window, "Send focus left the input box" and "Send paste did not
// reach the input box". Logs "MESSAGE_SENT | title=<send_window_title>" on success. Once the
// Enter has landed the send counts as made: a failing not-topmost reset after it is logged as a
// warning, not raised.
//
// Guards of its own, so that a send it reports went out, and went out alone and once:
// - a target process of a higher integrity level than this one (Windows would drop the input
//   silently) is refused before anything is touched: SendError "<process> runs at a higher
//   integrity level than Orvane ...";
// - text waiting on the input box's last line (after its last line break: CR LF, LF or a lone
//   CR) would be sent glued to the message: SendError "Send input box is not empty", nothing
//   pasted; earlier lines that end in a line break do not count. A box that cannot be read is
//   not refused on;
// - the input box is the witness of the paste and of the Enter (one table in ui.cpp): where it
//   can be read, what it holds decides, and the focus only where it cannot. After the paste the
//   box must hold the text as its unsent last line (on a line of its own) with the focus still
//   on it, or no Enter is pressed: a paste that reached another program or another control is
//   retried; a paste seen in the box with the focus gone is taken back (WM_SETTEXT, or the
//   Value pattern of a box without a window) and retried only once seen gone ("SEND_UNDO | ..."
//   at INFO, at WARNING when it may have been left: then SendError "Send text may still be in
//   the input box: <failure>", not retried). After the Enter, the text gone from the box is a
//   send whatever has the foreground; still there, the box is read again for a bounded while
//   (the Enter may be queued), then the paste is taken back and the send fails, not retried
//   ("Send Enter did not send the text from the input box", or "Send Enter not on target
//   fg=<title>" when another program has the foreground); a box that cannot be read leaves it
//   to the foreground: on the target the send is made, elsewhere SendError "Send confirmation
//   may have been sent: <failure>", not retried. Text on the box's last line that is not
//   exactly the paste is never taken out.
// Within one send the processes are listed once, the target is searched once, and the facts
// that cannot change meanwhile (the target's thread and process, the calling thread, which
// windows belong to the target) are asked once.
void send_text(const std::string& text, const config::Config& cfg,
               platform::Platform& p = platform::default_platform());

// Activates the send-target window, makes it topmost, clicks its input point and makes it not
// topmost again (also when the click failed). No focus check, no text, no retry, no log line;
// a target of a higher integrity level is refused as send_text refuses it.
void click_only(const config::Config& cfg, platform::Platform& p = platform::default_platform());

// A report of the send target, five lines without a window, eight with one:
// process_name=, running=, pids=, window_title_needle=, input_ratio=, then "hwnd=None" or
// hwnd=0x<hex> title=<quoted>, rect=(l, t, r, b), click_point=(x, y). Reads only.
std::string diagnose(const config::Config& cfg,
                     platform::Platform& p = platform::default_platform());

// ---- internal ----

// A candidate's rank: the score is 4 when visible, plus 2 when not minimised, plus one per
// whole 10,000 square pixels of its rectangle; a query that fails ends the scoring with what
// was reached. Visible windows rank before hidden ones whatever their score.
struct WindowRank {
  bool visible = false;
  std::int64_t score = 0;
  auto operator<=>(const WindowRank&) const = default;
};
WindowRank _rank_window(Hwnd hwnd, platform::Platform& p);

// The best-ranked window for which `matcher` is true (the first enumerated among equals), or
// absent; a single hit is returned without being ranked. An error of the matcher makes that
// window no hit; a failing enumeration throws.
std::optional<Hwnd> _find_best(const std::function<bool(Hwnd)>& matcher, platform::Platform& p);

// A failed foregrounding or focus check, by the message's lower-cased prefix.
bool _is_retryable_send_error(const SendError& error);

}  // namespace orvane::send::ui
