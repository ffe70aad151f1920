// The audit log written by several processes at once: the console and the watcher append to it
// at any moment. The writers are this test program started again (testing::TestChild), each
// running AuditWriterChild.DISABLED_Appends, so the test needs no fork and runs on Windows too,
// where an unserialised append (a seek, then a write) loses lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/state/audit.h"
#include "app/state/temp_data_dir.h"
#include "base/file.h"
#include "base/text.h"
#include "support/child_processes.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

using base::Json;
using AuditTest = orvane::testing::TempDataDir;

// The orders of a writer child: the log, its writer number and how many records to append.
constexpr char LOG_ORDER[] = "ORVANE_AUDIT_CHILD_LOG";
constexpr char WRITER_ORDER[] = "ORVANE_AUDIT_CHILD_WRITER";
constexpr char RECORDS_ORDER[] = "ORVANE_AUDIT_CHILD_RECORDS";

// A record of writer `w` is long, and the two writers' lengths differ, so a torn or merged line
// cannot pass for a whole one.
std::string filler(int w) {
  return std::string(static_cast<std::size_t>(5000 + 3000 * w), static_cast<char>('a' + w));
}

TEST(AuditWriterChild, DISABLED_Appends) {
  const auto log = testing::child_order(LOG_ORDER);
  if (!log) GTEST_SKIP() << "run only as a writer child";
  const int writer = std::stoi(testing::child_order(WRITER_ORDER).value_or("0"));
  const int records = std::stoi(testing::child_order(RECORDS_ORDER).value_or("0"));
  AuditAppend args;
  args.path = base::path_from_utf8(*log);
  args.detail = {{"writer", writer}, {"filler", filler(writer)}};
  for (int i = 0; i < records; ++i) append_audit("STATUS", args);
}

// Two processes append at once: every line stays whole and separate, and none is lost.
TEST_F(AuditTest, ConcurrentAppendersNeverMixOrLoseLines) {
  const fs::path log = root / "audit.jsonl";
  constexpr int RECORDS = 300;
  ::setenv(LOG_ORDER, log.string().c_str(), 1);
  ::setenv(RECORDS_ORDER, std::to_string(RECORDS).c_str(), 1);
  std::vector<std::unique_ptr<testing::TestChild>> writers;
  for (int w = 0; w < 2; ++w) {
    ::setenv(WRITER_ORDER, std::to_string(w).c_str(), 1);
    writers.push_back(std::make_unique<testing::TestChild>("AuditWriterChild.DISABLED_Appends"));
  }
  for (auto& writer : writers) EXPECT_TRUE(writer->passed());

  const std::vector<std::string> lines = base::split_lines(base::read_file(log));
  ASSERT_EQ(lines.size(), 2u * RECORDS);
  std::set<std::string> ids;
  int per_writer[2] = {0, 0};
  for (const std::string& line : lines) {
    const Json record = base::parse_json(line);  // throws on a torn or merged line
    ids.insert(record["event_id"].get<std::string>());
    const int w = record["detail"]["writer"];
    EXPECT_EQ(record["detail"]["filler"], filler(w));
    ++per_writer[w];
  }
  EXPECT_EQ(ids.size(), 2u * RECORDS);
  EXPECT_EQ(per_writer[0], RECORDS);
  EXPECT_EQ(per_writer[1], RECORDS);
}

}  // namespace
}  // namespace orvane::app::state
