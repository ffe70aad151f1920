// The program logger pointed at a file of a temporary folder, for tests that check log lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "core/logger.h"
#include "support/temp_dir.h"

namespace orvane::testing {

class LogCapture {
 public:
  LogCapture() : log_path_(dir_.path() / "logs" / "watcher.log") {
    core::reset_logging_for_tests();
    logger_ = &core::setup_logger(log_path_);
  }
  ~LogCapture() { core::reset_logging_for_tests(); }

  core::Logger& logger() { return *logger_; }
  // Each line's text after the time stamp ("INFO LINE | ..."), in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(log_path_)) return out;
    for (const std::string& line : base::split_lines(base::read_file(log_path_))) {
      out.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return out;
  }

 private:
  TempDir dir_;
  std::filesystem::path log_path_;
  core::Logger* logger_;
};

}  // namespace orvane::testing
