// The console's line writer: a stream that stops taking lines never holds up the thread that
// writes them, what does not fit in the queue is dropped and counted, and order is kept.
#include "app/web/console_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger.h"

namespace orvane::app::web {
namespace {

using platform::StandardStream;
using std::chrono::milliseconds;

// A stream that takes nothing while it is held, and remembers what it was given.
class HeldStream {
 public:
  ConsoleLines::Sink sink() {
    return [this](StandardStream stream, std::string_view text) {
      std::unique_lock hold(mu_);
      ++calls_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return !held_; });
      got_.push_back((stream == StandardStream::output ? "out " : "err ") + std::string(text));
      return accept_;
    };
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }
  void refuse() { accept_ = false; }
  // Waits until the writer has offered `count` texts.
  bool offered(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_ >= count; });
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  bool accept_ = true;
  int calls_ = 0;
  std::vector<std::string> got_;
};

TEST(ConsoleLinesTest, LinesGoOutWholeInOrderToTheirStreams) {
  HeldStream stream;
  ConsoleLines lines(stream.sink());
  lines.write(StandardStream::output, "INFO: one");
  lines.write(StandardStream::error, "Exception in GET /x");
  lines.write(StandardStream::output, "INFO: two");
  ASSERT_TRUE(lines.flush(milliseconds(5000)));
  EXPECT_EQ(stream.got(), (std::vector<std::string>{"out INFO: one\n", "err Exception in GET /x\n",
                                                    "out INFO: two\n"}));
  EXPECT_EQ(lines.dropped(), 0u);
}

TEST(ConsoleLinesTest, AStreamThatTakesNothingHoldsUpNoWriterAndLosesOnlyWhatOverflows) {
  HeldStream stream;
  stream.hold();
  // Room for ten queued lines of ten bytes with their line ends.
  ConsoleLines lines(stream.sink(), 100);
  lines.write(StandardStream::output, "line    0");
  ASSERT_TRUE(stream.offered(1));  // the writing thread is stuck on the first line
  for (int i = 1; i <= 50; ++i) {
    const std::string n = std::to_string(i);
    lines.write(StandardStream::output, "line " + std::string(4 - n.size(), ' ') + n);
  }
  EXPECT_EQ(lines.dropped(), 40u);
  EXPECT_FALSE(lines.flush(milliseconds(50)));
  stream.release();
  ASSERT_TRUE(lines.flush(milliseconds(5000)));
  const std::vector<std::string> got = stream.got();
  ASSERT_EQ(got.size(), 12u);
  for (int i = 0; i <= 10; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(got[i], "out line " + std::string(4 - n.size(), ' ') + n + "\n");
  }
  EXPECT_EQ(got[11], "out WARNING: 40 log lines dropped: the output was not being read\n");
}

TEST(ConsoleLinesTest, LinesARefusingStreamDoesNotTakeAreLostOnce) {
  HeldStream stream;
  stream.refuse();
  ConsoleLines lines(stream.sink());
  for (int i = 0; i < 5; ++i) lines.write(StandardStream::output, "INFO: lost");
  ASSERT_TRUE(lines.flush(milliseconds(5000)));
  EXPECT_EQ(stream.calls(), 5);
  EXPECT_EQ(lines.dropped(), 0u);
}

// The console gives the program logger's warnings and errors to its line writer: a thread
// that logs while the standard error takes nothing goes on at once.
TEST(ConsoleLinesTest, TheProgramLoggersLinesWaitForNoReader) {
  HeldStream stream;
  stream.hold();
  ConsoleLines lines(stream.sink());
  core::reset_logging_for_tests();
  core::set_fallback_sink([&lines](std::string_view message) {
    lines.write(StandardStream::error, std::string(message));
  });
  lines.write(StandardStream::output, "INFO: first");
  ASSERT_TRUE(stream.offered(1));  // the writing thread is stuck
  auto logged = std::async(std::launch::async, [] {
    core::program_logger().info("dropped");
    core::program_logger().warning("careful");
    core::program_logger().error("broken: {}", 5);
  });
  const bool returned = logged.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  stream.release();
  ASSERT_TRUE(lines.flush(milliseconds(5000)));
  core::reset_logging_for_tests();
  EXPECT_TRUE(returned);
  EXPECT_EQ(stream.got(),
            (std::vector<std::string>{"out INFO: first\n", "err careful\n", "err broken: 5\n"}));
}

}  // namespace
}  // namespace orvane::app::web
