// The console's lines on its standard output and standard error (the access log, a handler's
// crash, the program logger's warnings and errors, which the console role has no other output
// for), written by a thread of their own so that the threads that write them never wait for a
// reader to take them.
//
// Contract:
// - write() only queues the line and never waits for the stream: a stream that stops draining
//   (a pipe nobody reads, a console window paused by a selection) holds up the writing thread
//   alone.
// - What finds the queue full (`max_queued_bytes`) is dropped and counted: a warning line in
//   its place on its stream says how many lines were dropped there.
// - Lines go out whole, in the order they were queued; a line the stream refuses (its reader
//   has gone) is lost, and the next is tried as usual.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/standard_streams.h"

namespace orvane::app::web {

class ConsoleLines {
 public:
  // Writes one text to a stream; false when the stream refused it.
  using Sink = std::function<bool(platform::StandardStream, std::string_view)>;

  explicit ConsoleLines(Sink sink = platform::write_standard_stream,
                        std::size_t max_queued_bytes = 256 * 1024);
  // Ends the writing thread once the queue is written (it waits for a stream that is stuck).
  ~ConsoleLines();
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;

  // Queues `line` (a line end is added).
  void write(platform::StandardStream stream, std::string line);
  // Waits until every queued line has been written or `timeout` has passed; true when written.
  bool flush(std::chrono::milliseconds timeout);
  // How many lines have been dropped so far.
  std::uint64_t dropped() const;

 private:
  // A line to write, or (`dropped` > 0) where that many were dropped.
  struct Line {
    platform::StandardStream stream;
    std::string text;
    std::uint64_t dropped;
  };
  void run();

  Sink sink_;
  std::size_t max_queued_bytes_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Line> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;  // a line is being written
  std::uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// The console process's lines, made on first use and never destroyed: its thread may be stuck
// in a write when the process ends, and must not be waited for then.
ConsoleLines& console_lines();

}  // namespace orvane::app::web
