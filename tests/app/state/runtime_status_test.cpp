#include "app/state/runtime_status.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/state/paths.h"
#include "app/state/temp_data_dir.h"
#include "base/error.h"
#include "base/file.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "support/child_processes.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

using base::Json;
using RuntimeStatusTest = orvane::testing::TempDataDir;

std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder for many small writes: in memory where the system offers it, because on a disk
// file system every replacing rename may wait for the new file's data to be written out.
fs::path fast_temp_dir(const fs::path& fallback) {
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) return fallback;
  const fs::path dir = testing::make_temp_dir("orvane-status-", "/dev/shm");
  return dir.empty() ? fallback : dir;
}

void set_zone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

TEST_F(RuntimeStatusTest, MissingOrCorruptFilesReadAsDefaults) {
  struct Case {
    const char* name;
    std::string content;
    bool corrupt;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"broken", "{\"state\": ", true},
      {"bom", "\xEF\xBB\xBF{\"state\": \"WATCHING\"}", true},
      {"trailing", "{\"state\": \"WATCHING\"} x", true},
      {"not utf-8", "{\"state\": \"WATCH\xFF\"}", true},
      {"array", "[1, 2]", false},
      {"text", "\"WATCHING\"", false},
      {"number", "7", false},
      {"null", "null", false},
  };
  const fs::path path = root / "status.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::write_file(path, c.content);
    RuntimeStatus expected;
    if (c.corrupt) expected.last_error = "corrupt runtime_status.json";
    EXPECT_EQ(read_runtime_status(path), expected);
  }

  EXPECT_EQ(read_runtime_status(root / "missing.json"), RuntimeStatus{});
  fs::create_directory(root / "folder.json");
  EXPECT_EQ(read_runtime_status(root / "folder.json"), RuntimeStatus{});
  // The default path is resolved in the data folder.
  EXPECT_EQ(read_runtime_status(), RuntimeStatus{});
}

// A status file past the cap reads as corrupt, whatever it holds: a 100 MB file would otherwise
// be read, parsed and carried into every heartbeat. The cap itself is read.
TEST_F(RuntimeStatusTest, AnOversizeFileReadsAsCorrupt) {
  const fs::path path = root / "status.json";
  const std::string head = "{\"state\": \"WATCHING\", \"last_quote\": \"";
  const std::string tail = "\"}";
  for (std::size_t size :
       {STATUS_FILE_MAX_BYTES, STATUS_FILE_MAX_BYTES + 1, std::size_t{8} * STATUS_FILE_MAX_BYTES}) {
    SCOPED_TRACE(size);
    base::write_file(path, head + std::string(size - head.size() - tail.size(), 'x') + tail);
    const RuntimeStatus status = read_runtime_status(path);
    if (size <= STATUS_FILE_MAX_BYTES) {
      EXPECT_EQ(status.state, "WATCHING");
      EXPECT_EQ(status.last_quote->size(), size - head.size() - tail.size());
    } else {
      RuntimeStatus corrupt;
      corrupt.last_error = "corrupt runtime_status.json";
      EXPECT_EQ(status, corrupt);
    }
  }
}

TEST_F(RuntimeStatusTest, ReadTakesKnownFieldsOnly) {
  const fs::path path = root / "status.json";
  base::write_file(path,
                   "{\"watcher_pid\": 42, \"instrument\": \"KTB\", \"last_pnl\": -1500,\r\n"
                   " \"threshold\": null, \"surprise\": 1, \"required_qty\": \"many\",\r\n"
                   " \"last_action\": \"(09:05:07) Stopped\", \"engine_version\": \"0.3.9\"}\r\n");
  RuntimeStatus expected;
  expected.watcher_pid = 42;
  expected.instrument = "KTB";
  expected.last_pnl = -1500.0;
  expected.last_action = "(09:05:07) Stopped";
  expected.engine_version = "0.3.9";
  EXPECT_EQ(read_runtime_status(path), expected);  // state defaults to STOPPED
}

TEST_F(RuntimeStatusTest, FileHoldsAllFieldsInOrder) {
  RuntimeStatus status;
  status.state = "WATCHING";
  status.watcher_pid = 4242;
  status.instrument = "국고채 3년";
  status.looking_for = "BID";
  status.required_qty = 100;
  status.threshold = 0.0;
  status.last_action = "(14:03:09) line\nbreak";
  status.engine_version = "0.3.9";
  write_runtime_status(status);

  const fs::path path = dev_dir() / "runtime_status.json";
  ASSERT_TRUE(status.heartbeat_at.has_value());
  const std::string expected =
      "{\r\n"
      "  \"state\": \"WATCHING\",\r\n"
      "  \"watcher_pid\": 4242,\r\n"
      "  \"heartbeat_at\": \"" +
      *status.heartbeat_at +
      "\",\r\n"
      "  \"instrument\": \"국고채 3년\",\r\n"
      "  \"looking_for\": \"BID\",\r\n"
      "  \"required_qty\": 100,\r\n"
      "  \"last_quote\": null,\r\n"
      "  \"last_pnl\": null,\r\n"
      "  \"threshold\": 0.0,\r\n"
      "  \"last_action\": \"(14:03:09) line\\nbreak\",\r\n"
      "  \"last_error\": null,\r\n"
      "  \"profile_version\": null,\r\n"
      "  \"engine_version\": \"0.3.9\"\r\n"
      "}\r\n";
  EXPECT_EQ(base::read_file(path), expected);
  EXPECT_EQ(read_runtime_status(), status);
  EXPECT_EQ(file_names(dev_dir()), std::vector<std::string>{"runtime_status.json"});
}

TEST_F(RuntimeStatusTest, PermissionRefusalsAreRetriedTwentyTimes) {
  const fs::path path = root / "nested" / "status.json";
  RuntimeStatus old_status;
  old_status.state = "WATCHING";
  write_runtime_status(old_status, path);
  const std::string old_content = base::read_file(path);

  platform::FakeClock clock(0.0);
  int attempts = 0;
  std::vector<double> attempt_times;
  StatusWriteOptions options;
  options.clock = &clock;
  options.replace = [&](const fs::path& from, const fs::path&) {
    ++attempts;
    attempt_times.push_back(clock.monotonic());
    EXPECT_NE(base::read_file(from).find("\"SENT\""), std::string::npos);  // the new record
    throw base::OSError::from_errno(EACCES, from.string());
  };
  RuntimeStatus status;
  status.state = "SENT";
  try {
    write_runtime_status(status, path, options);
    FAIL() << "expected a permission error";
  } catch (const base::OSError& e) {
    EXPECT_EQ(e.code(), EACCES);
  }
  EXPECT_EQ(attempts, 20);
  EXPECT_DOUBLE_EQ(clock.monotonic(), 20 * 0.05);  // a pause after every attempt
  EXPECT_DOUBLE_EQ(attempt_times.back(), 19 * 0.05);
  EXPECT_TRUE(status.heartbeat_at.has_value());  // stamped although the write failed
  EXPECT_EQ(base::read_file(path), old_content);
  // The temporary file of the failed write is removed.
  EXPECT_EQ(file_names(path.parent_path()), std::vector<std::string>{"status.json"});
}

TEST_F(RuntimeStatusTest, OtherReplaceFailuresAreNotRetried) {
  platform::FakeClock clock(0.0);
  int attempts = 0;
  StatusWriteOptions options;
  options.clock = &clock;
  options.replace = [&](const fs::path& from, const fs::path&) {
    ++attempts;
    fs::remove(from);  // the temporary file has vanished
    throw base::OSError::from_errno(ENOENT, from.string());
  };
  RuntimeStatus status;
  EXPECT_THROW(write_runtime_status(status, root / "status.json", options), base::OSError);
  EXPECT_EQ(attempts, 1);
  EXPECT_DOUBLE_EQ(clock.monotonic(), 0.0);
  EXPECT_FALSE(fs::exists(root / "status.json"));
}

TEST_F(RuntimeStatusTest, ReplaceSucceedsAfterPassingRefusals) {
  platform::FakeClock clock(0.0);
  int attempts = 0;
  StatusWriteOptions options;
  options.clock = &clock;
  options.replace = [&](const fs::path& from, const fs::path& to) {
    if (++attempts < 4) throw base::OSError::from_errno(EPERM, from.string());
    base::replace_file(from, to);
  };
  RuntimeStatus status;
  status.state = "STARTING";
  write_runtime_status(status, root / "status.json", options);
  EXPECT_EQ(attempts, 4);
  EXPECT_DOUBLE_EQ(clock.monotonic(), 3 * 0.05);
  EXPECT_EQ(read_runtime_status(root / "status.json").state, "STARTING");
}

TEST_F(RuntimeStatusTest, TimeStampsFollowTheLocalZone) {
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d([+-]\d\d:\d\d))");
  std::smatch m;
  set_zone("KST-9");
  std::string stamp = _now_iso();
  ASSERT_TRUE(std::regex_match(stamp, m, iso)) << stamp;
  EXPECT_EQ(m[1], "+09:00");
  set_zone("UTC0");
  stamp = _now_iso();
  ASSERT_TRUE(std::regex_match(stamp, m, iso)) << stamp;
  EXPECT_EQ(m[1], "+00:00");

  const std::regex action(R"(\((\d\d:\d\d:\d\d)\) (.*))");
  const std::string text = format_last_action("Stop Requested");
  ASSERT_TRUE(std::regex_match(text, m, action)) << text;
  EXPECT_EQ(m[2], "Stop Requested");
  EXPECT_EQ(format_last_action("").size(), std::string("(00:00:00) ").size());
}

TEST(RuntimeStatusRecord, SnapshotLeavesOutProcessFields) {
  RuntimeStatus status;
  status.watcher_pid = 7;
  status.last_error = "x";
  const Json snap = status_snapshot(status);
  std::vector<std::string> keys;
  for (const auto& [k, v] : snap.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "instrument", "looking_for", "required_qty",
                                            "threshold", "last_quote", "last_pnl", "last_action",
                                            "profile_version", "engine_version"}));
  EXPECT_EQ(RuntimeStatus::from_dict(status.to_dict()), status);
}

// Two processes write the status over and over while this one reads it: every read must see a
// complete record, never a torn or missing file.
TEST_F(RuntimeStatusTest, ConcurrentWritersNeverShowATornFile) {
  const fs::path dir = fast_temp_dir(root);
  const fs::path path = dir / "runtime_status.json";
  // The file is there before the writers start; a writer, which runs this test again up to the
  // start, must not write it once more after the other writer's last record.
  RuntimeStatus first;
  if (!testing::in_child_process()) write_runtime_status(first, path);

  constexpr int WRITES = 2000;
  testing::Children writers = testing::start_children(2, [&](int w) {
    RuntimeStatus status;
    status.state = w == 0 ? "WATCHING" : "STOPPING";
    status.watcher_pid = getpid();
    status.instrument = "국고채 " + std::string(200 * (w + 1), 'x');  // sizes differ per writer
    for (int i = 0; i < WRITES; ++i) {
      status.required_qty = i;
      write_runtime_status(status, path);
    }
    return true;
  });
  ASSERT_EQ(writers.size(), 2u);

  int reads = 0;
  int bad_reads = 0;
  int running = 2;
  while (running > 0) {
    const RuntimeStatus s = read_runtime_status(path);
    ++reads;
    if (s.last_error || (s.state != "STOPPED" && s.state != "WATCHING" && s.state != "STOPPING")) {
      ++bad_reads;
    }
    running = 0;
    for (auto& writer : writers) {
      if (!writer) continue;
      if (writer->ended()) {
        EXPECT_TRUE(writer->passed(0));
        writer.reset();
      } else {
        ++running;
      }
    }
  }
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 10);
  const RuntimeStatus last = read_runtime_status(path);
  EXPECT_EQ(last.required_qty, WRITES - 1);
  // No temporary file is left behind.
  EXPECT_EQ(file_names(dir), std::vector<std::string>{"runtime_status.json"});
  if (dir != root) fs::remove_all(dir);
}

// ---- the locked read-modify-write ----

constexpr char COUNTER_ORDER[] = "ORVANE_STATUS_COUNTER_PATH";
constexpr int INCREMENTS = 300;

// A child that counts up in the status's required_qty INCREMENTS times, each a read, an
// increment and a write under the status's lock.
TEST(StatusCounterChild, DISABLED_CountsUp) {
  const auto path = testing::child_order(COUNTER_ORDER);
  if (!path) GTEST_SKIP() << "run only as a child";
  for (int i = 0; i < INCREMENTS; ++i) {
    locked_read_modify_write_status(
        [](const RuntimeStatus& current) -> std::optional<RuntimeStatus> {
          RuntimeStatus next = current;
          next.required_qty = current.required_qty.value_or(0) + 1;
          return next;
        },
        base::path_from_utf8(*path));
  }
}

// The lock covers the whole read-modify-write: two processes counting up at once lose no step.
TEST_F(RuntimeStatusTest, TwoProcessesCountingUpUnderTheLockLoseNoStep) {
  const fs::path path = fast_temp_dir(root) / "runtime_status.json";
  ::setenv(COUNTER_ORDER, path.string().c_str(), 1);
  std::vector<std::unique_ptr<testing::TestChild>> counters;
  for (int i = 0; i < 2; ++i)
    counters.push_back(
        std::make_unique<testing::TestChild>("StatusCounterChild.DISABLED_CountsUp"));
  for (auto& counter : counters) EXPECT_TRUE(counter->passed());
  EXPECT_EQ(read_runtime_status(path).required_qty, 2 * INCREMENTS);
  if (path.parent_path() != root) fs::remove_all(path.parent_path());
}

// The update writes what it is given of the record as it stands, or nothing; the lock lies
// beside the status, under the name the paths give it.
TEST_F(RuntimeStatusTest, AnUpdateWritesWhatItMakesOfTheCurrentRecordOrNothing) {
  const fs::path path = root / "sub" / "runtime_status.json";  // its folder made at the first
  RuntimeStatus seen;
  std::optional<RuntimeStatus> written = locked_read_modify_write_status(
      [&](const RuntimeStatus& current) -> std::optional<RuntimeStatus> {
        seen = current;
        RuntimeStatus next;
        next.state = "WATCHING";
        return next;
      },
      path);
  EXPECT_EQ(seen, RuntimeStatus{});
  ASSERT_TRUE(written);
  EXPECT_EQ(read_runtime_status(path), *written);
  EXPECT_TRUE(fs::exists(runtime_status_lock_path(path)));
  EXPECT_EQ(runtime_status_lock_path(path).filename(), "runtime_status.json.lock");
  EXPECT_EQ(runtime_status_lock_path(), dev_dir() / "runtime_status.json.lock");

  const std::string before = base::read_file(path);
  written = locked_read_modify_write_status(
      [&](const RuntimeStatus& current) -> std::optional<RuntimeStatus> {
        seen = current;
        return std::nullopt;
      },
      path);
  EXPECT_FALSE(written);
  EXPECT_EQ(seen.state, "WATCHING");
  EXPECT_EQ(base::read_file(path), before);
}

// A bounded wait for a held lock gives up after its time, having read and written nothing; an
// unbounded one waits for the holder.
TEST_F(RuntimeStatusTest, ABoundedUpdateGivesUpOnAHeldLockAndAnUnboundedOneWaits) {
  const fs::path path = root / "runtime_status.json";
  RuntimeStatus first;
  write_runtime_status(first, path);
  const std::string before = base::read_file(path);
  auto held = std::make_unique<platform::FileLock>(runtime_status_lock_path(path));
  bool called = false;
  const auto change = [&](const RuntimeStatus&) -> std::optional<RuntimeStatus> {
    called = true;
    RuntimeStatus next;
    next.state = "STOPPING";
    return next;
  };
  StatusWriteOptions bounded;
  bounded.lock_wait_seconds = 0.2;
  EXPECT_THROW(locked_read_modify_write_status(change, path, bounded), StatusLockTimeout);
  EXPECT_FALSE(called);
  EXPECT_EQ(base::read_file(path), before);

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  locked_read_modify_write_status(change, path);
  release.join();
  EXPECT_TRUE(called);
  EXPECT_EQ(read_runtime_status(path).state, "STOPPING");
}

}  // namespace
}  // namespace orvane::app::state
