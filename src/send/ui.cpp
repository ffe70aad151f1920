#include "send/ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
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

bool _is_process_running(const std::string& process_name, platform::Platform& p) {
  return !source::process_pids(process_name, p.processes()).empty();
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

}  // namespace

bool _is_target_window(Hwnd hwnd, const config::Config& cfg, const PidSet& pids,
                       platform::Platform& p) {
  const auto ids = titled_window_ids(hwnd, cfg, p);
  return ids && pids.contains(ids->second);
}

namespace {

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

// The send target of `cfg`, the processes listed once.
Target ensure_target(const config::Config& cfg, platform::Platform& p) {
  const PidSet pids = source::process_pids(cfg.send_process_name, p.processes());
  if (pids.empty()) throw SendError(cfg.send_process_name + " is not running");
  std::optional<Target> target = search_target(cfg, pids, p);
  if (!target)
    throw SendError("Window containing title " + base::quote_text(cfg.send_window_title) +
                    " not found");
  return std::move(*target);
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

}  // namespace

std::optional<Hwnd> find_target_window(const config::Config& cfg, platform::Platform& p) {
  const PidSet pids = source::process_pids(cfg.send_process_name, p.processes());
  if (pids.empty()) return std::nullopt;
  const std::optional<Target> target = search_target(cfg, pids, p);
  return target ? std::optional<Hwnd>(target->hwnd) : std::nullopt;
}

Hwnd ensure_target_window(const config::Config& cfg, platform::Platform& p) {
  Target target = ensure_target(cfg, p);
  check_integrity_level(target, cfg, p);
  return target.hwnd;
}

// ---- activation ----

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

namespace {

void attach_thread_foreground(Target& target, platform::Platform& p) {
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

bool force_foreground(Target& target, const config::Config& cfg, platform::Platform& p) {
  const Hwnd hwnd = target.hwnd;
  if (wm(p).get_foreground_window() == hwnd) return true;
  const std::function<void()> techniques[] = {
      [&] { _try_alt_foreground(hwnd, p); },
      [&] { attach_thread_foreground(target, p); },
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
  const bool ok = (already_fg && !iconic) || force_foreground(target, cfg, p);
  if (!already_fg) p.clock().sleep(cfg.send_after_activate_pause_seconds);
  if (!ok) throw SendError("Failed to foreground hwnd=" + std::to_string(hwnd));
}

}  // namespace

void _attach_thread_foreground(Hwnd hwnd, platform::Platform& p) {
  Target target(hwnd);
  attach_thread_foreground(target, p);
}

bool _force_foreground(Hwnd hwnd, const config::Config& cfg, platform::Platform& p) {
  Target target(hwnd);
  return force_foreground(target, cfg, p);
}

void activate_window(Hwnd hwnd, const config::Config& cfg, platform::Platform& p) {
  Target target(hwnd);
  activate(target, cfg, p);
}

void _set_topmost(Hwnd hwnd, bool enabled, platform::Platform& p) {
  wm(p).set_topmost(hwnd, enabled);
}

// ---- sending ----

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

namespace {

[[noreturn]] void comparison_failed(const std::exception& e) {
  throw SendError(std::string("Failed to compare send target windows: ") + e.what(),
                  std::current_exception());
}

// Whether `hwnd` belongs to the target, as _same_app tells, remembering the windows that do.
bool belongs(Target& target, Hwnd hwnd, platform::Platform& p) {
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
    comparison_failed(e);
  }
}

// The focus check: the foreground window and the window at `point` (the pointer's position
// when `point` is absent) must both belong to the target.
void check_focus(Target& target, std::optional<Point> point, platform::Platform& p) {
  const Hwnd fg = wm(p).get_foreground_window();
  const Hwnd under = wm(p).window_from_point(point ? *point : wm(p).get_cursor_pos());
  if (!belongs(target, fg, p) || !belongs(target, under, p))
    throw SendError("Send focus not on target fg=" + base::quote_text(wm(p).get_window_text(fg)) +
                    " under=" + base::quote_text(wm(p).get_window_text(under)));
}

// A window's whole text through WM_GETTEXTLENGTH and WM_GETTEXT.
std::u16string window_text(Hwnd hwnd, platform::Platform& p) {
  const std::int64_t length = wm(p).send_get_text_length(hwnd);
  if (length <= 0) return {};
  std::u16string buffer;
  const std::int64_t copied =
      wm(p).send_get_text(hwnd, static_cast<std::size_t>(length) + 1, buffer);
  buffer.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(copied, 0, length)));
  return buffer;
}

// The input box that will take the paste and the text it holds. Read as the window text of
// the control that has the keyboard focus in the target's thread; where that control is no
// child window (an input without a window of its own, whose host's text is its title), through
// UI Automation: the focused element's value, when the element belongs to the target's process.
// Absent where neither way can read it.
struct InputBox {
  Hwnd hwnd = 0;                                // read and set by its window text
  std::optional<platform::UiaElement> element;  // else read and set by its Value pattern
  std::u16string text;
};

std::optional<InputBox> read_box_by_automation(Target& target, platform::Platform& p) {
  platform::UiAutomation& uia = p.uia();
  try {
    const std::int32_t hr = uia.co_initialize();
    if (hr < 0 && hr != platform::HR_RPC_E_CHANGED_MODE) return std::nullopt;
    uia.create_client();
    const std::optional<platform::UiaElement> focused = uia.focused_element();
    if (!focused || uia.current_process_id(*focused) != target.process_id(p)) return std::nullopt;
    const std::optional<std::string> value = uia.current_value(*focused);
    if (!value) return std::nullopt;
    return InputBox{0, focused, base::utf8_to_utf16(*value)};
  } catch (const platform::UiaError&) {
    return std::nullopt;  // the platform cannot read this box
  }
}

std::optional<InputBox> read_input_box(Target& target, platform::Platform& p) {
  const Hwnd focus = wm(p).get_gui_thread_focus(target.thread_id(p));
  bool child = focus != 0 && focus != target.hwnd;
  if (child && !target.children.contains(focus)) {
    const Hwnd root = wm(p).get_ancestor_root(focus);
    child = root != 0 && root != focus;
    if (root == target.hwnd) target.children.insert(focus);
  }
  if (!child) return read_box_by_automation(target, p);
  return InputBox{focus, std::nullopt, window_text(focus, p)};
}

// The box's text now, by the way it was read.
std::u16string box_text(const InputBox& box, platform::Platform& p) {
  if (box.element) return base::utf8_to_utf16(p.uia().current_value(*box.element).value_or(""));
  return window_text(box.hwnd, p);
}

// Replaces the box's text by the way it was read; false when the box refused it.
bool set_box_text(const InputBox& box, const std::u16string& text, platform::Platform& p) {
  if (!box.element) return wm(p).send_set_text(box.hwnd, text);
  p.uia().set_value(*box.element, base::utf16_to_utf8(text));
  return true;
}

bool is_line_break(char16_t c) {
  return c == u'\n' || c == u'\r';
}

// The line a paste would join: the text after the last line break.
std::u16string_view last_line(std::u16string_view text) {
  const auto pos = std::find_if(text.rbegin(), text.rend(), is_line_break);
  return text.substr(static_cast<std::size_t>(text.rend() - pos));
}

// After a failure between the paste and Enter: takes the pasted text out of the box again, but
// only while the box's last lines are exactly that text (anything else is not ours to touch).
void take_back_paste(const InputBox& box, const std::string& text, platform::Platform& p) {
  std::string left;
  try {
    const std::u16string pasted = base::utf8_to_utf16(text);
    if (pasted.empty()) return;
    const std::u16string now = box_text(box, p);
    const std::u16string_view before =
        std::u16string_view(now).substr(0, now.size() - std::min(now.size(), pasted.size()));
    if (!now.ends_with(pasted) || (!before.empty() && !is_line_break(before.back()))) return;
    if (set_box_text(box, std::u16string(before), p)) {
      logger().info("SEND_UNDO | the unsent text was taken out of the input box");
      return;
    }
    left = "the input box refused its new text";
  } catch (const std::exception& e) {
    left = e.what();
  }
  logger().warning(fmt::format("SEND_UNDO | the unsent text is left in the input box: {}", left));
}

// One attempt's work between the topmost placement and its reset. The focus is checked after
// the click, again just before the paste and again just before Enter; text already waiting on
// the input line refuses the send, and a failure after the paste takes the paste back.
void click_check_paste_enter(Target& target, const std::string& text, const config::Config& cfg,
                             platform::Platform& p) {
  const Point clicked = _click_ratio(target.hwnd, cfg.send_input_x, cfg.send_input_y,
                                     cfg.send_input_click_pause_seconds, p);
  check_focus(target, std::nullopt, p);
  const std::optional<InputBox> box = read_input_box(target, p);
  if (box && !last_line(box->text).empty()) throw SendError("Send input box is not empty");
  p.clipboard().set_text(text);
  if (p.clipboard().get_text() != text) throw SendError("Clipboard mismatch after copy");
  check_focus(target, clicked, p);
  try {
    p.input().hotkey_ctrl_v();
    p.clock().sleep(cfg.send_paste_pause_seconds);
    check_focus(target, clicked, p);
    p.input().press_enter();
  } catch (...) {
    if (box) take_back_paste(*box, text, p);
    throw;
  }
  p.clock().sleep(cfg.send_send_pause_seconds);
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

bool _same_app(Hwnd target, Hwnd hwnd, platform::Platform& p) {
  if (hwnd == 0 || target == 0) return false;
  if (hwnd == target) return true;
  try {
    if (wm(p).get_ancestor_root(hwnd) == target) return true;
    std::uint32_t target_pid = 0, pid = 0;
    wm(p).get_window_thread_process_id(target, &target_pid);
    wm(p).get_window_thread_process_id(hwnd, &pid);
    return target_pid == pid;
  } catch (const std::exception& e) {
    comparison_failed(e);
  }
}

bool _is_retryable_send_error(const SendError& error) {
  const std::string message = base::to_lower(error.what());
  return message.starts_with("failed to foreground ") ||
         message.starts_with("send focus not on target ");
}

void send_text(const std::string& text, const config::Config& cfg, platform::Platform& p) {
  Target target = ensure_target(cfg, p);
  check_integrity_level(target, cfg, p);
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
    // Enter has gone out: the counterparty has the message, so a failing reset must not turn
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
  check_integrity_level(target, cfg, p);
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
