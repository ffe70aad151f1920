/*
 * Producers append to a queue under mu_, and one thread takes entries from its front and passes
 * them to the sink with the lock released. Runs of lost lines travel in the same queue as entries
 * without text. changed_ serves both directions: work or stopping for the thread, progress for
 * flush().
 */
#include "app/web/console_lines.h"

#include <utility>

#include "platform/thread_name.h"

namespace orvane::app::web {

ConsoleLines::ConsoleLines(Sink sink, std::size_t max_queued_bytes)
    : sink_(std::move(sink)), max_queued_bytes_(max_queued_bytes) {
  thread_ = std::thread([this] {
    platform::set_current_thread_name("console-lines");
    run();
  });
}

ConsoleLines::~ConsoleLines() {
  {
    std::lock_guard hold(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ConsoleLines::write(platform::StandardStream stream, std::string line) {
  line += '\n';
  {
    std::lock_guard hold(mu_);
    // The line end counts too: with a limit of 10 and 6 bytes queued, "abc" still fits and "abcd"
    // is dropped.
    if (queued_bytes_ + line.size() > max_queued_bytes_) {
      ++dropped_;
      // Counted where the lost lines were, in a warning of the stream that lost them.
      if (queue_.empty() || queue_.back().dropped == 0 || queue_.back().stream != stream)
        queue_.push_back({stream, {}, 0});
      ++queue_.back().dropped;
    } else {
      queued_bytes_ += line.size();
      queue_.push_back({stream, std::move(line), 0});
    }
  }
  changed_.notify_all();
}

bool ConsoleLines::flush(std::chrono::milliseconds timeout) {
  std::unique_lock hold(mu_);
  return changed_.wait_for(hold, timeout, [this] { return queue_.empty() && !writing_; });
}

std::uint64_t ConsoleLines::dropped() const {
  std::lock_guard hold(mu_);
  return dropped_;
}

void ConsoleLines::run() {
  std::unique_lock hold(mu_);
  for (;;) {
    changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    // Stopping alone does not end the loop; entries still queued are written first.
    if (queue_.empty()) return;  // stopping, and all written
    Line line = std::move(queue_.front());
    queue_.pop_front();
    // Must precede the warning text below, whose bytes were never added to the count.
    queued_bytes_ -= line.text.size();
    if (line.dropped > 0) {
      line.text = "WARNING: " + std::to_string(line.dropped) +
                  " log lines dropped: the output was not being read\n";
    }
    // Set before the lock is released, or flush() could see an empty queue while this line is
    // still unwritten.
    writing_ = true;
    hold.unlock();
    sink_(line.stream, line.text);
    hold.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

ConsoleLines& console_lines() {
  static ConsoleLines* const lines = new ConsoleLines();
  return *lines;
}

}  // namespace orvane::app::web
