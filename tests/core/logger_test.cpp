/*
 * Checks the process-wide logger: its levels, line format, outputs, rotation by size and behaviour
 * on failure. Most tests point setup_logger at a file in a temporary directory, log some lines,
 * and then compare the file with the captured standard error. File lines end in CR LF and console
 * lines in a bare LF. The logger is shared state, so the fixture resets it around each test.
 */
#include "core/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace orvane::core {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Gives each test a fresh directory and a reset logger. The reset is done on both sides, so
// neither an earlier test nor this one leaves outputs or a level behind. A fatal failure in SetUp
// keeps the test body from running.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_logging_for_tests();
    dir_ = orvane::testing::make_temp_dir("orvane-log-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    reset_logging_for_tests();
    orvane::testing::remove_temp_dir(dir_);
  }

  // The lines of a file without their CR LF ends (which must all be there).
  static std::vector<std::string> file_lines(const fs::path& p) {
    const std::string content = base::read_file(p);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t end = content.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "line without CR LF in " << p;
      // Without this break, npos + 2 would wrap around to 1 and the loop would begin again near
      // the start of the file.
      if (end == std::string::npos) break;
      lines.push_back(content.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  // The messages of a file's lines, checking the time and level of each.
  static std::vector<std::string> file_messages(const fs::path& p, const char* level = "INFO") {
    // The dot does not match a line feed, so a bare LF inside a line fails the match as well.
    const std::regex line_form(std::string(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )") + level + " (.*)");
    std::vector<std::string> messages;
    for (const std::string& line : file_lines(p)) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, line_form)) << line;
      // A line that did not match adds an empty message, so the number of messages still equals
      // the number of lines.
      messages.push_back(m[1]);
    }
    return messages;
  }

  fs::path dir_;
};

TEST(LogLevels, NamesAreReadWithoutRegardToCase) {
  // Unknown names such as "verbose", and the empty one, give INFO rather than an error.
  const std::pair<const char*, int> cases[] = {
      {"debug", LOG_DEBUG},   {"Warning", LOG_WARNING}, {"WARN", LOG_WARNING},
      {"error", LOG_ERROR},   {"fatal", LOG_CRITICAL},  {"CRITICAL", LOG_CRITICAL},
      {"notset", LOG_NOTSET}, {"INFO", LOG_INFO},       {"verbose", LOG_INFO},
      {" info ", LOG_INFO},   {"", LOG_INFO},
  };
  for (const auto& [name, level] : cases) EXPECT_EQ(level_from_name(name), level) << name;
  EXPECT_EQ(level_name(LOG_WARNING), "WARNING");
  EXPECT_EQ(level_name(LOG_CRITICAL), "CRITICAL");
}

TEST_F(LoggerTest, SetupWritesFormattedLinesToFileAndStderr) {
  const fs::path log = dir_ / "a" / "b" / "watcher.log";
  fs::create_directories(log.parent_path());
  base::write_file(log, "old line\r\n");

  CaptureStderr();
  Logger& logger = setup_logger(log, "INFO");
  logger.info("WATCHING | KTB 3Y");
  logger.debug("hidden");
  // A single string is logged as it is, so braces in foreign text are not taken for placeholders.
  // Replacement happens in the next call, which passes arguments.
  logger.info(std::string("chat text {} %s {0} stays as it is"));
  logger.info("QUOTE_FOUND | {} {}", "KTB", 3.5);
  log_event("100% done");
  const std::string err = GetCapturedStderr();

  EXPECT_EQ(logger.name(), "orvane");
  EXPECT_EQ(&get_logger(), &logger);
  EXPECT_EQ(logger.output_count(), 2u);
  std::vector<std::string> lines = file_lines(log);
  // The old line plus four new ones; the debug line is below the level and is dropped.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "old line");  // appended, never emptied
  // The old line carries no time or level. With it gone, the indexes match both expected and the
  // lines from standard error.
  lines.erase(lines.begin());
  const std::regex line_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO (.*))");
  const std::vector<std::string> expected = {"WATCHING | KTB 3Y",
                                             "chat text {} %s {0} stays as it is",
                                             "QUOTE_FOUND | KTB 3.5", "100% done"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line_form)) << lines[i];
    EXPECT_EQ(m[1], expected[i]);
  }
  // The same lines on standard error, with bare LF ends.
  const std::vector<std::string> err_lines = base::split_lines(err);
  ASSERT_EQ(err_lines.size(), 4u) << err;
  // Compares the whole lines, so both outputs must show the same time for a message.
  for (std::size_t i = 0; i < err_lines.size(); ++i) EXPECT_EQ(err_lines[i], lines[i]);
}

TEST_F(LoggerTest, SecondSetupReplacesTheOutputs) {
  CaptureStderr();
  setup_logger(dir_ / "first.log", "DEBUG");
  get_logger().debug("one");
  Logger& logger = setup_logger(dir_ / "second.log", "warning");
  logger.info("dropped");
  logger.warning("two");
  const std::string err = GetCapturedStderr();

  EXPECT_EQ(logger.output_count(), 2u);
  EXPECT_EQ(logger.level(), LOG_WARNING);
  // The first file holds only what was logged before the second setup, which shows that its output
  // was taken away.
  EXPECT_EQ(file_messages(dir_ / "first.log", "DEBUG"), std::vector<std::string>{"one"});
  EXPECT_EQ(file_messages(dir_ / "second.log", "WARNING"), std::vector<std::string>{"two"});
  // One line from each setup. If the first console output were still attached, "two" would appear
  // twice.
  EXPECT_EQ(base::split_lines(err).size(), 2u) << err;
}

TEST_F(LoggerTest, RotatesBeforeALineThatWouldReachTheLimit) {
  // Each line is 30 bytes ("YYYY-MM-DD HH:MM:SS INFO mNN" + CR LF); with a limit of 90 a third
  // line would bring the file to exactly 90, so every file holds two lines.
  const fs::path log = dir_ / "watcher.log";
  CaptureStderr();
  Logger& logger = setup_logger(log, "INFO", 90, 5);
  // Fourteen lines make seven pairs. The newest pair stays in the log, five go to the backups and
  // the oldest falls off the end.
  for (int i = 0; i < 14; ++i) logger.info(fmt::format("m{:02}", i));
  GetCapturedStderr();

  EXPECT_EQ(file_messages(log), (std::vector<std::string>{"m12", "m13"}));
  for (int b = 1; b <= 5; ++b) {
    const fs::path backup = dir_ / ("watcher.log." + std::to_string(b));
    // Backup 1 is the newest: b = 1 gives m10 and m11, b = 5 gives m02 and m03.
    const int first = 12 - 2 * b;
    EXPECT_EQ(file_messages(backup), (std::vector<std::string>{fmt::format("m{:02}", first),
                                                               fmt::format("m{:02}", first + 1)}))
        << backup;
  }
  EXPECT_FALSE(fs::exists(dir_ / "watcher.log.6"));  // m00 and m01 were dropped
  EXPECT_EQ(fs::file_size(log), 60u);
}

TEST_F(LoggerTest, ADeviceIsNeverRotated) {
  // Every line would pass the limit; a rotation would try to rename the device and report it.
  CaptureStderr();
  Logger& logger = setup_logger("/dev/null", "INFO", 1, 2);
  for (int i = 0; i < 3; ++i) logger.info("line");
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(err.find("Logging error"), std::string::npos) << err;
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
  const fs::path log = dir_ / "watcher.log";
  CaptureStderr();
  // A line takes 92 bytes here, so a file holds 43 (3956 bytes) and the threads cause many
  // rotations while they write.
  Logger& logger = setup_logger(log, "INFO", 4000, 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i)
        logger.info("LINE | thread {} line {:03} {}", t, i, std::string(40, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  const std::string err = GetCapturedStderr();

  const std::regex message(R"(LINE \| thread \d line \d{3} x{40})");
  std::size_t total = 0;
  for (const char* name : {"watcher.log", "watcher.log.1", "watcher.log.2", "watcher.log.3"}) {
    for (const std::string& m : file_messages(dir_ / name)) {
      EXPECT_TRUE(std::regex_match(m, message)) << m;
      ++total;
    }
    EXPECT_LE(fs::file_size(dir_ / name), 4000u);
  }
  // Rotation discards the older lines, so the files hold only part of the 800. With 43 lines to a
  // full file, 18 files are filled and 26 lines remain, which leaves 26 + 3 * 43 = 155.
  EXPECT_GT(total, 100u);
  // Nothing is rotated away on standard error, so each of the 4 * 200 lines must arrive there,
  // whole and separate.
  EXPECT_EQ(base::split_lines(err).size(), 800u);
}

TEST_F(LoggerTest, GetLoggerGivesTheProcessADefaultOutput) {
  CaptureStderr();
  Logger& logger = get_logger();
  get_logger();  // changes nothing
  logger.info("NO_TRIGGER | pnl 1.0");
  logger.debug("hidden");
  const std::string err = GetCapturedStderr();
  // The default output writes to standard error but is not included in the count.
  EXPECT_EQ(logger.output_count(), 0u);
  // The match covers the whole captured text, so it also proves that the second get_logger call
  // did not double the line and that the debug line was dropped.
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO NO_TRIGGER \| pnl 1\.0\n)")))
      << err;
}

TEST_F(LoggerTest, WithoutSetupOnlyWarningsReachStderrBare) {
  CaptureStderr();
  // Neither setup_logger nor get_logger has run since the reset, so no default output exists:
  // messages below WARNING vanish and the others appear without time or level.
  program_logger().info("dropped");
  program_logger().warning("careful");
  program_logger().error("broken: {}", 5);
  EXPECT_EQ(GetCapturedStderr(), "careful\nbroken: 5\n");
}

TEST_F(LoggerTest, SetupFailsWhenTheFileCannotBeOpened) {
  fs::create_directory(dir_ / "watcher.log");  // a folder where the file should be
  CaptureStderr();
  setup_logger(dir_ / "ok.log");
  // The failed setup is not undone. The outputs of the first one are already gone and the new
  // ERROR level applies, so below an error reaches standard error bare and a warning is dropped.
  EXPECT_THROW(setup_logger(dir_ / "watcher.log", "ERROR"), base::OSError);
  Logger& logger = program_logger();
  logger.error("still heard");
  logger.warning("dropped by the threshold");
  EXPECT_EQ(GetCapturedStderr(), "still heard\n");
  EXPECT_EQ(logger.output_count(), 0u);
  // The file exists from the first setup, but nothing was written to it, not even the error logged
  // after the failure.
  EXPECT_TRUE(file_messages(dir_ / "ok.log").empty());
}

TEST_F(LoggerTest, AFailedRotationLosesTheLineButNeverThrows) {
  const fs::path log = dir_ / "watcher.log";
  // A non-empty folder in place of backup 1 cannot be deleted, so every rotation fails.
  fs::create_directories(dir_ / "watcher.log.1" / "held");
  CaptureStderr();
  // Lines are 30 bytes each, so m00 fits below the limit of 60 and each later line calls for a
  // rotation.
  Logger& logger = setup_logger(log, "INFO", 60, 1);
  logger.info("m00");
  logger.info("m01");  // would bring the file to 60: rotation fails, the line is lost
  logger.info("m02");
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("--- Logging error ---"), std::string::npos) << err;
  // The failed rotation leaves the file as it was: m00 is kept, and m02 is lost to the file like
  // m01.
  EXPECT_EQ(file_messages(log), std::vector<std::string>{"m00"});
  EXPECT_NE(err.find("INFO m02\n"), std::string::npos);  // the console output still works
}

}  // namespace
}  // namespace orvane::core
