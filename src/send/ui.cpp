#include "send/ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "core/logger.h"
#include "platform/com.h"
#include "source/win32mem.h"

namespace orvane::send::ui {
namespace {

core::Logger& logger() {
  return core::program_logger();
}

// The process declares itself DPI-aware before its first rectangle, point or click, so that
// the calibration (console process) and the send (watcher process) measure alike.
platform::WindowManager& wm(platform::Platform& p) {
  static std::once_flag dpi_aware;
  std::call_once(dpi_aware, [&p] { p.windows().set_process_dpi_aware(); });
  return p.windows();
}

int offset(int origin, int length, double ratio) {
  const double product = static_cast<double>(length) * ratio;
  if (std::isnan(product)) throw base::ValueError("cannot convert float NaN to integer");
  if (std::isinf(product)) throw base::ValueError("cannot convert float infinity to integer");
  const double sum = static_cast<double>(origin) + std::trunc(product);
  if (sum < std::numeric_limits<int>::min() || sum > std::numeric_limits<int>::max())
    throw base::ValueError("Point outside the screen coordinate range");
  return static_cast<int>(sum);
}

}  // namespace

// ---- the send target ----

Point relative_point(int left, int top, int width, int height, double ratio_x, double ratio_y) {
  const int x = offset(left, width, ratio_x);
  const int y = offset(top, height, ratio_y);
  return Point{x, y};
}

WindowRank _rank_window(Hwnd hwnd, platform::Platform& p) {
  WindowRank rank;
  try {
    if (wm(p).is_window_visible(hwnd)) {
      rank.visible = true;
      rank.score += 4;
    }
    if (!wm(p).is_iconic(hwnd)) rank.score += 2;
    const platform::Rect r = wm(p).get_window_rect(hwnd);
    const std::int64_t area = (std::int64_t{r.right} - r.left) * (std::int64_t{r.bottom} - r.top);
    rank.score += std::max<std::int64_t>(0, area) / 10000;
  } catch (const std::exception&) {
    // A window that vanished or cannot be measured keeps the points it earned.
  }
  return rank;
}

std::optional<Hwnd> _find_best(const std::function<bool(Hwnd)>& matcher, platform::Platform& p) {
  std::vector<Hwnd> hits;
  for (Hwnd hwnd : wm(p).enum_windows()) {
    try {
      if (matcher(hwnd)) hits.push_back(hwnd);
    } catch (const std::exception&) {
      // A window that cannot be examined is no hit; the others still count.
    }
  }
  if (hits.empty()) return std::nullopt;
  // A single hit wins whatever its score: it is not measured.
  Hwnd best = hits.front();
  if (hits.size() == 1) return best;
  WindowRank best_rank = _rank_window(best, p);
  for (std::size_t i = 1; i < hits.size(); ++i) {
    const WindowRank rank = _rank_window(hits[i], p);
    if (rank > best_rank) {
      best = hits[i];
      best_rank = rank;
    }
  }
  return best;
}

namespace {

using PidSet = std::set<std::uint32_t>;

// The thread and process of a window whose title contains the needle; absent for any other
// window. Errors of the window queries pass through.
std::optional<std::pair<std::uint32_t, std::uint32_t>> titled_window_ids(Hwnd hwnd,
                                                                         const config::Config& cfg,
                                                                         platform::Platform& p) {
  const std::string title = base::to_lower(wm(p).get_window_text(hwnd));
  if (title.find(base::to_lower(cfg.send_window_title)) == std::string::npos) return std::nullopt;
  std::uint32_t pid = 0;
  const std::uint32_t thread = wm(p).get_window_thread_process_id(hwnd, &pid);
  return std::pair{thread, pid};
}

// What one send learns of its target once, and the windows it has found to belong to it: none
// of these can change while the send runs, so none is asked twice.
struct Target {
  explicit Target(Hwnd window) : hwnd(window) {}

  Hwnd hwnd;
  std::optional<std::uint32_t> thread, pid;
  std::optional<std::uint32_t> caller_thread;
  std::set<Hwnd> children;      // windows whose root is the target
  std::set<Hwnd> same_process;  // other windows of the target's process

  std::uint32_t thread_id(platform::Platform& p) {
    if (!thread) look_up(p);
    return *thread;
  }
  std::uint32_t process_id(platform::Platform& p) {
    if (!pid) look_up(p);
    return *pid;
  }
  std::uint32_t calling_thread(platform::Platform& p) {
    if (!caller_thread) caller_thread = wm(p).get_current_thread_id();
    return *caller_thread;
  }

 private:
  void look_up(platform::Platform& p) {
    std::uint32_t id = 0;
    thread = wm(p).get_window_thread_process_id(hwnd, &id);
    pid = id;
  }
};

// The best matching window of a process in `pids`, with its thread and process.
std::optional<Target> search_target(const config::Config& cfg, const PidSet& pids,
                                    platform::Platform& p) {
  std::map<Hwnd, std::pair<std::uint32_t, std::uint32_t>> ids;
  const std::optional<Hwnd> best = _find_best(
      [&](Hwnd hwnd) {
        const auto found = titled_window_ids(hwnd, cfg, p);
        if (!found || !pids.contains(found->second)) return false;
        ids[hwnd] = *found;
        return true;
      },
      p);
  if (!best || *best == 0) return std::nullopt;
  Target target(*best);
  target.thread = ids[*best].first;
  target.pid = ids[*best].second;
  return target;
}

// Windows drops synthetic input into a process of a higher integrity level without a word, and
// the focus checks still pass: such a target is refused before anything is sent. A level that
// cannot be read is not held against the target.
void check_integrity_level(Target& target, const config::Config& cfg, platform::Platform& p) {
  const std::optional<std::uint32_t> level =
      p.processes().process_integrity_level(target.process_id(p));
  if (!level) return;
  const std::optional<std::uint32_t> own = p.processes().own_integrity_level();
  if (own && *level > *own)
    throw SendError(fmt::format(
        "{} runs at a higher integrity level than Orvane (0x{:X} above 0x{:X}): Windows drops "
        "input sent to it; run both at the same level",
        cfg.send_process_name, *level, *own));
}

// The send target of `cfg`, the processes listed once, refused when input sent to it would be
// dropped: every operation that acts on the target (or checks it for a later send) starts here.
Target ensure_target(const config::Config& cfg, platform::Platform& p) {
  const PidSet pids = source::process_pids(cfg.send_process_name, p.processes());
  if (pids.empty()) throw SendError(cfg.send_process_name + " is not running");
  std::optional<Target> target = search_target(cfg, pids, p);
  if (!target)
    throw SendError("Window containing title " + base::quote_text(cfg.send_window_title) +
                    " not found");
  check_integrity_level(*target, cfg, p);
  return std::move(*target);
}

}  // namespace

std::optional<Hwnd> find_target_window(const config::Config& cfg, platform::Platform& p) {
  const PidSet pids = source::process_pids(cfg.send_process_name, p.processes());
  if (pids.empty()) return std::nullopt;
  const std::optional<Target> target = search_target(cfg, pids, p);
  return target ? std::optional<Hwnd>(target->hwnd) : std::nullopt;
}

Hwnd ensure_target_window(const config::Config& cfg, platform::Platform& p) {
  return ensure_target(cfg, p).hwnd;
}

// ---- activation ----

namespace {

// Alt down, SetForegroundWindow, Alt up (also when SetForegroundWindow failed).
void _try_alt_foreground(Hwnd hwnd, platform::Platform& p) {
  wm(p).alt_key(true);
  try {
    wm(p).set_foreground_window(hwnd);
  } catch (...) {
    wm(p).alt_key(false);
    throw;
  }
  wm(p).alt_key(false);
}

// Attaches the calling thread's input to the foreground window's and the target's threads,
// BringWindowToTop and SetForegroundWindow, then detaches what was attached (target first).
void _attach_thread_foreground(Target& target, platform::Platform& p) {
  platform::WindowManager& w = wm(p);
  const Hwnd hwnd = target.hwnd;
  const std::uint32_t current = target.calling_thread(p);
  const Hwnd foreground = w.get_foreground_window();
  const std::uint32_t target_thread = target.thread_id(p);
  const std::uint32_t foreground_thread = foreground == 0 ? 0
                                          : foreground == hwnd
                                              ? target_thread
                                              : w.get_window_thread_process_id(foreground, nullptr);
  bool attached_fg = false, attached_target = false;
  std::exception_ptr failure;
  try {
    if (foreground_thread != 0 && foreground_thread != current) {
      w.attach_thread_input(current, foreground_thread, true);
      attached_fg = true;
    }
    if (target_thread != 0 && target_thread != current) {
      w.attach_thread_input(current, target_thread, true);
      attached_target = true;
    }
    w.bring_window_to_top(hwnd);
    w.set_foreground_window(hwnd);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failing detach ends the clean-up and takes the place of any earlier failure.
  if (attached_target) w.attach_thread_input(current, target_thread, false);
  if (attached_fg) w.attach_thread_input(current, foreground_thread, false);
  if (failure) std::rethrow_exception(failure);
}

// True when the window is in the foreground, trying the techniques until it is; an error of a
// technique is logged "foreground attempt failed: <error>" and the foreground test decides.
bool _force_foreground(Target& target, const config::Config& cfg, platform::Platform& p) {
  const Hwnd hwnd = target.hwnd;
  if (wm(p).get_foreground_window() == hwnd) return true;
  const std::function<void()> techniques[] = {
      [&] { _try_alt_foreground(hwnd, p); },
      [&] { _attach_thread_foreground(target, p); },
  };
  for (const auto& technique : techniques) {
    try {
      technique();
    } catch (const std::exception& e) {
      logger().error(fmt::format("foreground attempt failed: {}", e.what()));
    }
    p.clock().sleep(cfg.send_foreground_retry_pause_seconds);
    if (wm(p).get_foreground_window() == hwnd) return true;
  }
  return false;
}

void activate(Target& target, const config::Config& cfg, platform::Platform& p) {
  const Hwnd hwnd = target.hwnd;
  if (hwnd == 0 || !wm(p).is_window(hwnd)) throw SendError("Invalid window handle");
  const bool already_fg = wm(p).get_foreground_window() == hwnd;
  const bool iconic = wm(p).is_iconic(hwnd);
  if (iconic) {
    wm(p).show_window(hwnd, platform::ShowCommand::restore);
    p.clock().sleep(cfg.send_activate_show_pause_seconds);
  } else if (!already_fg) {
    wm(p).show_window(hwnd, platform::ShowCommand::show);
    p.clock().sleep(cfg.send_activate_show_pause_seconds);
  }
  // A foreground window that nothing has touched since it was read is not read again; the
  // focus checks after the click judge what happens later.
  const bool ok = (already_fg && !iconic) || _force_foreground(target, cfg, p);
  if (!already_fg) p.clock().sleep(cfg.send_after_activate_pause_seconds);
  if (!ok) throw SendError("Failed to foreground hwnd=" + std::to_string(hwnd));
}

void _set_topmost(Hwnd hwnd, bool enabled, platform::Platform& p) {
  wm(p).set_topmost(hwnd, enabled);
}

}  // namespace

void activate_window(Hwnd hwnd, const config::Config& cfg, platform::Platform& p) {
  Target target(hwnd);
  activate(target, cfg, p);
}

// ---- the focus checks ----

namespace {

// Whether `hwnd` belongs to the target: the target itself, a window whose root is the target (a
// child control), or any window of the target's process (a dialog or second window of the same
// program). The windows found to belong are remembered for the rest of the send. SendError
// "Failed to compare send target windows: <error>" when a query fails.
bool _same_app(Target& target, Hwnd hwnd, platform::Platform& p) {
  if (hwnd == 0 || target.hwnd == 0) return false;
  if (hwnd == target.hwnd || target.children.contains(hwnd) || target.same_process.contains(hwnd))
    return true;
  try {
    if (wm(p).get_ancestor_root(hwnd) == target.hwnd) {
      target.children.insert(hwnd);
      return true;
    }
    std::uint32_t pid = 0;
    const std::uint32_t target_pid = target.process_id(p);
    wm(p).get_window_thread_process_id(hwnd, &pid);
    if (pid != target_pid) return false;
    target.same_process.insert(hwnd);
    return true;
  } catch (const std::exception& e) {
    throw SendError(std::string("Failed to compare send target windows: ") + e.what(),
                    std::current_exception());
  }
}

// The focus check: the foreground window and the window at `point` (the pointer's position
// when `point` is absent) must both belong to the target.
void check_focus(Target& target, std::optional<Point> point, platform::Platform& p) {
  const Hwnd fg = wm(p).get_foreground_window();
  const Hwnd under = wm(p).window_from_point(point ? *point : wm(p).get_cursor_pos());
  if (!_same_app(target, fg, p) || !_same_app(target, under, p))
    throw SendError("Send focus not on target fg=" + base::quote_text(wm(p).get_window_text(fg)) +
                    " under=" + base::quote_text(wm(p).get_window_text(under)));
}

// ---- the input box ----

// Where the paste goes, found after the click: the control that has the keyboard focus in the
// target's thread, read and set by its window text; or, where that control is no child window
// (an input drawn inside its host window, whose text is the host's title), the UI Automation
// focused element, read and set by its Value pattern, but only when it belongs to the target's
// process (another program's box is never refused on nor changed). Neither: the box is not
// known, and what it holds cannot be read.
struct InputBox {
  Hwnd hwnd = 0;
  std::optional<platform::UiaElement> element;
  // False once the box, with the focus on it, did not show the paste it took (a control that
  // answers every read with nothing): from then on it is judged as one that cannot be read.
  bool witness = true;
};

// What an input box holds: its text ("" when empty), or absent when it cannot be read. A box
// that cannot be read is never taken for an empty one.
using BoxText = std::optional<std::u16string>;

std::optional<platform::UiaElement> focused_element_of(Target& target, platform::Platform& p) {
  platform::UiAutomation& uia = p.uia();
  try {
    const std::int32_t hr = uia.co_initialize();
    if (hr < 0 && hr != platform::HR_RPC_E_CHANGED_MODE) return std::nullopt;
    uia.create_client();
    const std::optional<platform::UiaElement> focused = uia.focused_element();
    if (!focused || uia.current_process_id(*focused) != target.process_id(p)) return std::nullopt;
    return focused;
  } catch (const platform::UiaError&) {
    return std::nullopt;  // the platform cannot tell which element has the focus
  }
}

InputBox find_input_box(Target& target, platform::Platform& p) {
  const Hwnd focus = wm(p).get_gui_thread_focus(target.thread_id(p));
  bool child = focus != 0 && focus != target.hwnd;
  if (child && !target.children.contains(focus)) {
    const Hwnd root = wm(p).get_ancestor_root(focus);
    child = root != 0 && root != focus;
    if (root == target.hwnd) target.children.insert(focus);
  }
  if (child) return InputBox{focus, std::nullopt};
  return InputBox{0, focused_element_of(target, p)};
}

// A window's whole text through WM_GETTEXTLENGTH and WM_GETTEXT; absent when the length is
// no length at all (negative).
BoxText window_text(Hwnd hwnd, platform::Platform& p) {
  const std::int64_t length = wm(p).send_get_text_length(hwnd);
  if (length < 0) return std::nullopt;
  if (length == 0) return std::u16string();
  std::u16string buffer;
  const std::int64_t copied =
      wm(p).send_get_text(hwnd, static_cast<std::size_t>(length) + 1, buffer);
  buffer.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(copied, 0, length)));
  return buffer;
}

BoxText read_box(const InputBox& box, platform::Platform& p) {
  try {
    if (box.hwnd != 0) return window_text(box.hwnd, p);
    if (box.element)
      if (const std::optional<std::string> value = p.uia().current_value(*box.element))
        return base::utf8_to_utf16(*value);
  } catch (const std::exception&) {
    // A failed read tells nothing of what the box holds.
  }
  return std::nullopt;
}

// Replaces the box's text by the way it was found; false when the box refused it or is not
// known.
bool set_box(const InputBox& box, const std::u16string& text, platform::Platform& p) {
  if (box.hwnd != 0) return wm(p).send_set_text(box.hwnd, text);
  if (!box.element) return false;
  p.uia().set_value(*box.element, base::utf16_to_utf8(text));
  return true;
}

// Line breaks as an input box holds them: CR LF, LF, and the lone CR that ends a rich edit's
// paragraph.
bool is_line_break(char16_t c) {
  return c == u'\n' || c == u'\r';
}

// The line a paste would join: the text after the last line break.
std::u16string_view last_line(std::u16string_view text) {
  const auto pos = std::find_if(text.rbegin(), text.rend(), is_line_break);
  return text.substr(static_cast<std::size_t>(text.rend() - pos));
}

// When `pasted` is the box's unsent last line (the text ends with it, after a line break or
// nothing), the text before it; otherwise absent. An empty paste is never found.
std::optional<std::u16string_view> before_paste(std::u16string_view text,
                                                std::u16string_view pasted) {
  if (pasted.empty() || !text.ends_with(pasted)) return std::nullopt;
  const std::u16string_view before = text.substr(0, text.size() - pasted.size());
  if (!before.empty() && !is_line_break(before.back())) return std::nullopt;
  return before;
}

// What the input box says of the paste.
enum class BoxSays {
  ours,    // its last line is exactly the text, on a line of its own: our unsent paste
  glued,   // it ends with the text, but other text comes before it on that line: not ours
  gone,    // it does not end with the text
  unread,  // it cannot be read (or is not known, or the text is empty): it says nothing
};

BoxSays box_says(const BoxText& now, std::u16string_view pasted) {
  if (!now || pasted.empty()) return BoxSays::unread;
  if (before_paste(*now, pasted)) return BoxSays::ours;
  return now->ends_with(pasted) ? BoxSays::glued : BoxSays::gone;
}

// Reads the box into `now` and says what it holds of the paste; a box that is no witness is not
// read and says nothing.
BoxSays read_witness(const InputBox& box, std::u16string_view pasted, BoxText& now,
                     platform::Platform& p) {
  now = box.witness ? read_box(box, p) : std::nullopt;
  return box_says(now, pasted);
}

// What a take-back of the paste achieved.
enum class TakeBack {
  done,  // the box read back without the text (or nothing was pasted)
  gone,  // the box reads, and the text is not in it: nothing to take back, nothing touched
  left,  // the box cannot be read, holds the text glued to other text, refused its new text,
         // or still holds the text
};

// Takes the pasted text out of the box again, only while the box's last line is exactly that
// text (anything else is not ours to touch), and reads the box back to see it gone. Logs
// "SEND_UNDO | ..." at INFO when it was taken out, at WARNING when it may have been left.
TakeBack take_back_paste(const InputBox& box, const std::u16string& pasted, platform::Platform& p) {
  if (pasted.empty()) return TakeBack::done;
  std::string why;
  try {
    BoxText now;
    switch (read_witness(box, pasted, now, p)) {
      case BoxSays::gone:
        return TakeBack::gone;
      case BoxSays::unread:
        why =
            box.witness ? "the input box cannot be read" : "the input box does not show the paste";
        break;
      case BoxSays::glued:
        why = "other text is on its line";
        break;
      case BoxSays::ours:
        if (!set_box(box, std::u16string(*before_paste(*now, pasted)), p)) {
          why = "the input box refused its new text";
        } else if (const BoxText after = read_box(box, p); !after) {
          why = "the input box cannot be read back";
        } else if (before_paste(*after, pasted)) {
          why = "the input box still holds it";
        } else {
          logger().info("SEND_UNDO | the unsent text was taken out of the input box");
          return TakeBack::done;
        }
        break;
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  logger().warning(
      fmt::format("SEND_UNDO | the unsent text may be left in the input box: {}", why));
  return TakeBack::left;
}

}  // namespace

// ---- sending ----

namespace {

// Clicks at the fractions of the window rectangle, then pauses; the point clicked. SendError
// "Invalid window size" for an empty rectangle.
Point _click_ratio(Hwnd hwnd, double ratio_x, double ratio_y, double pause_seconds,
                   platform::Platform& p) {
  const platform::Rect r = wm(p).get_window_rect(hwnd);
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) throw SendError("Invalid window size");
  const Point point = relative_point(r.left, r.top, width, height, ratio_x, ratio_y);
  p.input().click(point);
  p.clock().sleep(pause_seconds);
  return point;
}

// A busy program (a loaded machine, a workbook recalculating beside it) takes the Enter from
// its queue late: how long after the first look its box is read again, and how often.
constexpr double ENTER_LANDING_WAIT_SECONDS = 1.0;
constexpr double ENTER_LANDING_POLL_SECONDS = 0.05;

// ---- the witness rule ----
//
// Where the input box can be read, what it holds decides; the focus decides only where it
// cannot. The sender looks twice: after the paste, before the Enter, and after the Enter.

enum class Stage { paste, enter };

// Where the focus is when the sender looks.
enum class FocusIs {
  on_box,      // in the target, on the input box found after the click
  other_ctrl,  // in the target, on another of its controls (a search box)
  off_target,  // the foreground (or, after the paste, the window at the clicked point) is
               // another program's
};

enum class Verdict {
  press_enter,    // the paste is where the Enter will send it
  sent,           // the Enter sent the text: the send is made
  wait,           // the Enter may be queued: look again for a bounded while; when the wait
                  // runs out, take back as below
  take_back,      // take the paste back, then fail with the reason: retried (when the reason's
                  // kind is) only when it was seen taken out; found gone, it went out in the
                  // Enter's stage (sent) and elsewhere in the paste's (the reason stands);
                  // otherwise "Send text may still be in the input box: <reason>"
  fail,           // the paste went elsewhere: nothing to take back; fail with the reason
  no_witness,     // the box, with the focus on it, does not show the paste: the paste may have
                  // reached no window (an Enter would send nothing and pass for a send), or the
                  // box does not tell what it holds (the paste may be in it): judged from here
                  // on as one that cannot be read; take back and fail with the reason
  may_have_gone,  // the Enter may have sent it: "Send confirmation may have been sent: <reason>"
};

// Why a send failed, in its message.
enum class Reason {
  none,
  focus_off,     // "Send focus not on target fg=... under=..."     retried
  box_lost,      // "Send focus left the input box"                  retried
  paste_missed,  // "Send paste did not reach the input box"         retried
  not_empty,     // "Send input box is not empty"
  enter_off,     // "Send Enter not on target fg=..."
  enter_stuck,   // "Send Enter did not send the text from the input box"
  unseen,        // "Send input box does not show the paste"
};

struct Rule {
  Stage stage;
  BoxSays box;
  FocusIs focus;
  Verdict verdict;
  Reason reason;
};

using enum BoxSays;
using enum FocusIs;
using enum Verdict;
using enum Reason;

// clang-format off
constexpr Rule WITNESS_RULES[] = {
  // After the paste, before the Enter: the box must hold the text as its unsent last line, and
  // the focus must still be on it.
  {Stage::paste, ours,   on_box,     press_enter,   none},
  {Stage::paste, ours,   other_ctrl, take_back,     box_lost},
  {Stage::paste, ours,   off_target, take_back,     focus_off},
  {Stage::paste, glued,  on_box,     take_back,     not_empty},  // left as it is: not ours
  {Stage::paste, glued,  other_ctrl, take_back,     not_empty},
  {Stage::paste, glued,  off_target, take_back,     not_empty},
  {Stage::paste, gone,   on_box,     no_witness,    unseen},
  {Stage::paste, gone,   other_ctrl, fail,          paste_missed},
  {Stage::paste, gone,   off_target, fail,          focus_off},  // names the window it went to
  {Stage::paste, unread, on_box,     press_enter,   none},
  {Stage::paste, unread, other_ctrl, take_back,     box_lost},
  {Stage::paste, unread, off_target, take_back,     focus_off},
  // After the Enter: the text gone from the box is a send, whatever has the focus now.
  {Stage::enter, gone,   on_box,     sent,          none},
  {Stage::enter, gone,   other_ctrl, sent,          none},
  {Stage::enter, gone,   off_target, sent,          none},
  {Stage::enter, ours,   on_box,     wait,          enter_stuck},
  {Stage::enter, ours,   other_ctrl, wait,          enter_stuck},
  {Stage::enter, ours,   off_target, take_back,     enter_off},  // the Enter went to it
  {Stage::enter, glued,  on_box,     wait,          enter_stuck},
  {Stage::enter, glued,  other_ctrl, wait,          enter_stuck},
  {Stage::enter, glued,  off_target, take_back,     enter_off},
  {Stage::enter, unread, on_box,     sent,          none},
  {Stage::enter, unread, other_ctrl, may_have_gone, box_lost},
  {Stage::enter, unread, off_target, may_have_gone, enter_off},
};
// clang-format on

const Rule& witness_rule(Stage stage, BoxSays box, FocusIs focus) {
  for (const Rule& rule : WITNESS_RULES)
    if (rule.stage == stage && rule.box == box && rule.focus == focus) return rule;
  throw std::logic_error("no witness rule");  // the table covers every case
}

// One look at the box and the focus. `point`: the clicked point, whose window must belong to
// the target too (after the paste only).
struct Look {
  BoxSays box = unread;
  FocusIs focus = on_box;
  Hwnd fg = 0, under = 0;
};

// The control that has the keyboard focus in the target's thread; absent when the thread
// cannot be asked, which tells nothing (the box's content decides then).
std::optional<Hwnd> focused_control(Target& target, platform::Platform& p) {
  try {
    return wm(p).get_gui_thread_focus(target.thread_id(p));
  } catch (const platform::PlatformError&) {
    return std::nullopt;
  }
}

Look look(Target& target, const InputBox& box, const std::u16string& pasted,
          std::optional<Point> point, platform::Platform& p) {
  Look seen;
  seen.fg = wm(p).get_foreground_window();
  if (point) seen.under = wm(p).window_from_point(*point);
  if (!_same_app(target, seen.fg, p) || (point && !_same_app(target, seen.under, p)))
    seen.focus = off_target;
  else if (box.hwnd != 0 && focused_control(target, p).value_or(box.hwnd) != box.hwnd)
    seen.focus = other_ctrl;
  BoxText now;
  seen.box = read_witness(box, pasted, now, p);
  return seen;
}

std::string reason_text(Reason reason, const Look& seen, platform::Platform& p) {
  switch (reason) {
    case focus_off:
      return "Send focus not on target fg=" + base::quote_text(wm(p).get_window_text(seen.fg)) +
             " under=" + base::quote_text(wm(p).get_window_text(seen.under));
    case box_lost:
      return "Send focus left the input box";
    case paste_missed:
      return "Send paste did not reach the input box";
    case not_empty:
      return "Send input box is not empty";
    case enter_off:
      return "Send Enter not on target fg=" + base::quote_text(wm(p).get_window_text(seen.fg));
    case enter_stuck:
      return "Send Enter did not send the text from the input box";
    case unseen:
      return "Send input box does not show the paste";
    case none:
      break;
  }
  return "";
}

// Carries out the rule for what the sender saw at `stage`: returns when the send goes on
// (before the Enter) or is made (after it), throws SendError otherwise. After the Enter, a
// "wait" looks again every ENTER_LANDING_POLL_SECONDS until the rule says otherwise or
// ENTER_LANDING_WAIT_SECONDS have passed.
void judge(Stage stage, Target& target, InputBox& box, const std::u16string& pasted,
           std::optional<Point> point, platform::Platform& p) {
  Look seen = look(target, box, pasted, point, p);
  const Rule* rule = &witness_rule(stage, seen.box, seen.focus);
  const double waited_from = p.clock().monotonic();
  while (rule->verdict == wait &&
         p.clock().monotonic() - waited_from < ENTER_LANDING_WAIT_SECONDS) {
    p.clock().sleep(ENTER_LANDING_POLL_SECONDS);
    seen = look(target, box, pasted, point, p);
    rule = &witness_rule(stage, seen.box, seen.focus);
  }
  if (rule->verdict == no_witness) box.witness = false;
  const std::string reason = reason_text(rule->reason, seen, p);
  switch (rule->verdict) {
    case press_enter:
    case sent:
      return;
    case fail:
      throw SendError(reason);
    case may_have_gone:
      take_back_paste(box, pasted, p);  // cannot read the box: says so in the log
      throw SendError("Send confirmation may have been sent: " + reason);
    case wait:
    case take_back:
    case no_witness:
      switch (take_back_paste(box, pasted, p)) {
        case TakeBack::done:
          throw SendError(reason);
        case TakeBack::gone:
          if (stage == Stage::enter) return;  // the Enter landed just now
          throw SendError(reason);
        case TakeBack::left:
          throw SendError("Send text may still be in the input box: " + reason);
      }
  }
  throw std::logic_error("no witness verdict");
}

// One attempt's work between the topmost placement and its reset. The focus is checked after
// the click and again just before the paste; text already waiting on the input line refuses
// the send; after the paste and after the Enter the witness rule judges. A failure of the
// input facility after the paste takes the paste back.
void click_check_paste_enter(Target& target, const std::string& text, const config::Config& cfg,
                             platform::Platform& p) {
  const Point clicked = _click_ratio(target.hwnd, cfg.send_input_x, cfg.send_input_y,
                                     cfg.send_input_click_pause_seconds, p);
  check_focus(target, std::nullopt, p);
  InputBox box = find_input_box(target, p);
  const BoxText waiting = read_box(box, p);
  if (waiting && !last_line(*waiting).empty()) throw SendError("Send input box is not empty");
  p.clipboard().set_text(text);
  if (p.clipboard().get_text() != text) throw SendError("Clipboard mismatch after copy");
  check_focus(target, clicked, p);
  const std::u16string pasted = base::utf8_to_utf16(text);
  try {
    p.input().hotkey_ctrl_v();
    p.clock().sleep(cfg.send_paste_pause_seconds);
    judge(Stage::paste, target, box, pasted, clicked, p);
    p.input().press_enter();
  } catch (const SendError&) {
    throw;  // the rule has dealt with the paste
  } catch (...) {
    take_back_paste(box, pasted, p);
    throw;
  }
  p.clock().sleep(cfg.send_send_pause_seconds);
  judge(Stage::enter, target, box, pasted, std::nullopt, p);
}

// Runs `step` with the window topmost, and resets the placement after it whatever it did. A
// failing reset after a failed step takes the place of the step's error.
template <typename Step>
void while_topmost(Hwnd hwnd, platform::Platform& p, Step step) {
  _set_topmost(hwnd, true, p);
  try {
    step();
  } catch (...) {
    _set_topmost(hwnd, false, p);
    throw;
  }
}

}  // namespace

bool _is_retryable_send_error(const SendError& error) {
  // A failed foregrounding or focus check, and a paste that went astray inside the target
  // window: each was seen to leave no copy of the text in the input box.
  const std::string message = base::to_lower(error.what());
  return message.starts_with("failed to foreground ") ||
         message.starts_with("send focus not on target ") ||
         message == "send focus left the input box" ||
         message == "send paste did not reach the input box";
}

void send_text(const std::string& text, const config::Config& cfg, platform::Platform& p) {
  Target target = ensure_target(cfg, p);
  const Hwnd hwnd = target.hwnd;
  for (int attempt = 0;; ++attempt) {
    try {
      activate(target, cfg, p);
      while_topmost(hwnd, p, [&] { click_check_paste_enter(target, text, cfg, p); });
    } catch (const SendError& e) {
      if (!_is_retryable_send_error(e) || attempt >= SEND_FOCUS_MAX_RETRIES) throw;
      logger().info(fmt::format("SEND_RETRY | attempt={}/{} | {}", attempt + 1,
                                SEND_FOCUS_MAX_RETRIES, e.what()));
      p.clock().sleep(cfg.send_foreground_retry_pause_seconds);
      continue;
    }
    // Enter has landed: the counterparty has the message, so a failing reset must not turn
    // the send into a failure (the watcher would record it as unsent and might send again).
    try {
      _set_topmost(hwnd, false, p);
    } catch (const std::exception& e) {
      logger().warning(fmt::format("Failed to reset topmost after send: {}", e.what()));
    }
    logger().info(fmt::format("MESSAGE_SENT | title={}", cfg.send_window_title));
    return;
  }
}

void click_only(const config::Config& cfg, platform::Platform& p) {
  Target target = ensure_target(cfg, p);
  activate(target, cfg, p);
  while_topmost(target.hwnd, p, [&] {
    _click_ratio(target.hwnd, cfg.send_input_x, cfg.send_input_y,
                 cfg.send_input_click_pause_seconds, p);
  });
  _set_topmost(target.hwnd, false, p);
}

// ---- diagnostics ----

std::string diagnose(const config::Config& cfg, platform::Platform& p) {
  const PidSet pids = source::process_pids(cfg.send_process_name, p.processes());
  const bool running = !pids.empty();
  std::optional<Hwnd> hwnd;
  if (running)
    if (const std::optional<Target> target = search_target(cfg, pids, p)) hwnd = target->hwnd;

  std::string pid_text = "set()";
  if (!pids.empty()) {
    std::vector<std::string> ids;
    for (auto pid : pids) ids.push_back(std::to_string(pid));
    pid_text = "{" + fmt::format("{}", fmt::join(ids, ", ")) + "}";
  }
  std::vector<std::string> lines = {
      "process_name=" + base::quote_text(cfg.send_process_name),
      std::string("running=") + (running ? "True" : "False"),
      "pids=" + pid_text,
      "window_title_needle=" + base::quote_text(cfg.send_window_title),
      "input_ratio=(" + base::format_double(cfg.send_input_x) + ", " +
          base::format_double(cfg.send_input_y) + ")",
  };
  if (!hwnd || *hwnd == 0) {
    lines.push_back("hwnd=None");
  } else {
    const platform::Rect r = wm(p).get_window_rect(*hwnd);
    const Point click = relative_point(r.left, r.top, r.right - r.left, r.bottom - r.top,
                                       cfg.send_input_x, cfg.send_input_y);
    lines.push_back(fmt::format("hwnd=0x{:08X} title={}", *hwnd,
                                base::quote_text(wm(p).get_window_text(*hwnd))));
    lines.push_back(fmt::format("rect=({}, {}, {}, {})", r.left, r.top, r.right, r.bottom));
    lines.push_back(fmt::format("click_point=({}, {})", click.x, click.y));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace orvane::send::ui
