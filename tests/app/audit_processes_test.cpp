// The audit log written by several processes at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "app/audit.h"
#include "app/temp_data_dir.h"
#include "base/file.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace orvane::app {
namespace {

using base::Json;
using AuditTest = orvane::testing::TempDataDir;

// Two processes append at once: every line must stay whole and separate.
TEST_F(AuditTest, ConcurrentAppendersNeverMixLines) {
  const fs::path log = root / "audit.jsonl";
  constexpr int RECORDS = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      AuditAppend args;
      args.path = log;
      args.detail = {{"writer", w}, {"filler", std::string(5000 + 3000 * w, 'a' + w)}};
      for (int i = 0; i < RECORDS; ++i) {
        try {
          append_audit("STATUS", args);
        } catch (...) {
          ++failures;
        }
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = base::split_lines(base::read_file(log));
  ASSERT_EQ(lines.size(), 2u * RECORDS);
  std::set<std::string> ids;
  int per_writer[2] = {0, 0};
  for (const std::string& line : lines) {
    const Json record = base::parse_json(line);  // throws on a torn or merged line
    ids.insert(record["event_id"].get<std::string>());
    const int w = record["detail"]["writer"];
    EXPECT_EQ(record["detail"]["filler"], std::string(5000 + 3000 * w, 'a' + w));
    ++per_writer[w];
  }
  EXPECT_EQ(ids.size(), 2u * RECORDS);
  EXPECT_EQ(per_writer[0], RECORDS);
  EXPECT_EQ(per_writer[1], RECORDS);
}

}  // namespace
}  // namespace orvane::app
