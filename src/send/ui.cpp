#include "send/ui.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "core/logger.h"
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
  Hwnd best = hits.front();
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

bool _is_target_window(Hwnd hwnd, const config::Config& cfg, const PidSet& pids,
                       platform::Platform& p) {
  const std::string title = base::to_lower(wm(p).get_window_text(hwnd));
  if (title.find(base::to_lower(cfg.send_window_title)) == std::string::npos) return false;
  std::uint32_t pid = 0;
  wm(p).get_window_thread_process_id(hwnd, &pid);
  return pids.contains(pid);
}

std::optional<Hwnd> find_target_window(const config::Config& cfg, platform::Platform& p) {
  const PidSet pids = source::process_pids(cfg.send_process_name, p.processes());
  if (pids.empty()) return std::nullopt;
  return _find_best([&](Hwnd hwnd) { return _is_target_window(hwnd, cfg, pids, p); }, p);
}

Hwnd ensure_target_window(const config::Config& cfg, platform::Platform& p) {
  if (!_is_process_running(cfg.send_process_name, p))
    throw SendError(cfg.send_process_name + " is not running");
  const std::optional<Hwnd> hwnd = find_target_window(cfg, p);
  if (!hwnd || *hwnd == 0)
    throw SendError("Window containing title " + base::quote_text(cfg.send_window_title) +
                    " not found");
  return *hwnd;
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

void _attach_thread_foreground(Hwnd hwnd, platform::Platform& p) {
  platform::WindowManager& w = wm(p);
  const std::uint32_t current = w.get_current_thread_id();
  const Hwnd foreground = w.get_foreground_window();
  const std::uint32_t target_thread = w.get_window_thread_process_id(hwnd, nullptr);
  const std::uint32_t foreground_thread =
      foreground != 0 ? w.get_window_thread_process_id(foreground, nullptr) : 0;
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

bool _force_foreground(Hwnd hwnd, const config::Config& cfg, platform::Platform& p) {
  if (wm(p).get_foreground_window() == hwnd) return true;
  for (auto technique : {&_try_alt_foreground, &_attach_thread_foreground}) {
    try {
      technique(hwnd, p);
    } catch (const std::exception& e) {
      logger().error(fmt::format("foreground attempt failed: {}", e.what()));
    }
    p.clock().sleep(cfg.send_foreground_retry_pause_seconds);
    if (wm(p).get_foreground_window() == hwnd) return true;
  }
  return false;
}

void activate_window(Hwnd hwnd, const config::Config& cfg, platform::Platform& p) {
  if (hwnd == 0 || !wm(p).is_window(hwnd)) throw SendError("Invalid window handle");
  const bool already_fg = wm(p).get_foreground_window() == hwnd;
  if (wm(p).is_iconic(hwnd)) {
    wm(p).show_window(hwnd, platform::ShowCommand::restore);
    p.clock().sleep(cfg.send_activate_show_pause_seconds);
  } else if (!already_fg) {
    wm(p).show_window(hwnd, platform::ShowCommand::show);
    p.clock().sleep(cfg.send_activate_show_pause_seconds);
  }
  const bool ok = _force_foreground(hwnd, cfg, p);
  if (!already_fg) p.clock().sleep(cfg.send_after_activate_pause_seconds);
  if (!ok) throw SendError("Failed to foreground hwnd=" + std::to_string(hwnd));
}

void _set_topmost(Hwnd hwnd, bool enabled, platform::Platform& p) {
  wm(p).set_topmost(hwnd, enabled);
}

// ---- sending ----

void _click_ratio(Hwnd hwnd, double ratio_x, double ratio_y, double pause_seconds,
                  platform::Platform& p) {
  const platform::Rect r = wm(p).get_window_rect(hwnd);
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) throw SendError("Invalid window size");
  p.input().click(relative_point(r.left, r.top, width, height, ratio_x, ratio_y));
  p.clock().sleep(pause_seconds);
}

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
    throw SendError(std::string("Failed to compare send target windows: ") + e.what(),
                    std::current_exception());
  }
}

bool _is_retryable_send_error(const SendError& error) {
  const std::string message = base::to_lower(error.what());
  return message.starts_with("failed to foreground ") ||
         message.starts_with("send focus not on target ");
}

namespace {

// One attempt's work between the topmost placement and its reset.
void click_check_paste_enter(Hwnd hwnd, const std::string& text, const config::Config& cfg,
                             platform::Platform& p) {
  _click_ratio(hwnd, cfg.send_input_x, cfg.send_input_y, cfg.send_input_click_pause_seconds, p);
  const Hwnd fg = wm(p).get_foreground_window();
  const Hwnd under = wm(p).window_from_point(wm(p).get_cursor_pos());
  if (!_same_app(hwnd, fg, p) || !_same_app(hwnd, under, p))
    throw SendError("Send focus not on target fg=" + base::quote_text(wm(p).get_window_text(fg)) +
                    " under=" + base::quote_text(wm(p).get_window_text(under)));
  p.clipboard().set_text(text);
  if (p.clipboard().get_text() != text) throw SendError("Clipboard mismatch after copy");
  p.input().hotkey_ctrl_v();
  p.clock().sleep(cfg.send_paste_pause_seconds);
  p.input().press_enter();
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

void send_text(const std::string& text, const config::Config& cfg, platform::Platform& p) {
  const Hwnd hwnd = ensure_target_window(cfg, p);
  for (int attempt = 0;; ++attempt) {
    try {
      activate_window(hwnd, cfg, p);
      while_topmost(hwnd, p, [&] { click_check_paste_enter(hwnd, text, cfg, p); });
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
  const Hwnd hwnd = ensure_target_window(cfg, p);
  activate_window(hwnd, cfg, p);
  while_topmost(hwnd, p, [&] {
    _click_ratio(hwnd, cfg.send_input_x, cfg.send_input_y, cfg.send_input_click_pause_seconds, p);
  });
  _set_topmost(hwnd, false, p);
}

// ---- diagnostics ----

std::string diagnose(const config::Config& cfg, platform::Platform& p) {
  const bool running = _is_process_running(cfg.send_process_name, p);
  const PidSet pids = source::process_pids(cfg.send_process_name, p.processes());
  const std::optional<Hwnd> hwnd = find_target_window(cfg, p);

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
