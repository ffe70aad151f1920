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
// (the foreground window and the window at the clicked point), pastes, checks the focus once
// more, presses Enter, checks that the Enter landed, and makes the window not topmost again. A
// failed foregrounding or focus check logs "SEND_RETRY | attempt=n/2 | <message>" and starts the
// next attempt after `send_foreground_retry_pause_seconds`; any other failure ends the send.
// Logs "MESSAGE_SENT | title=<send_window_title>" on success. Once Enter has landed the send
// counts as made: a failing not-topmost reset after it is logged as a warning, not raised.
//
// Guards of its own, so that a send it reports went out and went out alone:
// - a target process of a higher integrity level than this one (Windows would drop the input
//   silently) is refused before anything is touched: SendError "<process> runs at a higher
//   integrity level than Orvane ...";
// - text waiting on the input box's last line (after its last line break: CR LF, LF or a lone
//   CR) would be sent glued to the message: SendError "Send input box is not empty", nothing
//   pasted; earlier lines that end in a line break do not count. A box that cannot be read is
//   not refused on, but nothing after the paste is retried there (below);
// - a failure after the paste and before Enter takes the pasted text out of the box again
//   (WM_SETTEXT, or the Value pattern of a box without a window), only while the box's last
//   line holds exactly that text: "SEND_UNDO | ..." at INFO, or at WARNING when it may have been
//   left. The failure is retried (when its kind is) only when the text was seen there, taken
//   out and the box read back without it; otherwise (a box that cannot be read, or reads back
//   without the text it was just given) SendError "Send text may still be in the input box:
//   <failure>", not retried, so that no second copy is pasted onto the first;
// - after Enter the foreground window must still belong to the target and, where the box can
//   be read, the text must no longer be its unsent last line. Otherwise the Enter may have gone
//   to another window and done something there: the paste is taken back where it can be and the
//   send fails, not retried: SendError "Send Enter not on target fg=<title>" or "Send Enter did
//   not send the text from the input box", prefixed as above unless the text was seen taken out.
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
