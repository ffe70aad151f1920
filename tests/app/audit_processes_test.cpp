// The audit log written by several processes at once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/audit.h"
#include "app/temp_data_dir.h"
#include "base/file.h"
#include "base/text.h"
#include "support/child_processes.h"

namespace fs = std::filesystem;

namespace orvane::app {
namespace {

using base::Json;
using AuditTest = orvane::testing::TempDataDir;

// Two processes append at once: every line must stay whole and separate.
TEST_F(AuditTest, ConcurrentAppendersNeverMixLines) {
  const fs::path log = root / "audit.jsonl";
  constexpr int RECORDS = 200;
  testing::expect_children_succeed(testing::start_children(2, [&](int w) {
    AuditAppend args;
    args.path = log;
    args.detail = {{"writer", w}, {"filler", std::string(5000 + 3000 * w, 'a' + w)}};
    for (int i = 0; i < RECORDS; ++i) append_audit("STATUS", args);
    return true;
  }));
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
