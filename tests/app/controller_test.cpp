/*
 * Starts and stops real child processes through start_watcher_subprocess and stop_watcher, then
 * checks what is left behind: the returned PreflightResult, the runtime status file, the stop flag
 * and the audit log. Those files are the shared state, so a test often writes a status first to
 * set the scene and reads it back afterwards. A start clears the flag and records the pid; a stop
 * raises the flag, waits, and falls back to signals. Pids passed through started_pid or
 * start_sleep are remembered and killed in TearDown. Process death is polled with eventually,
 * because it is seen with a delay.
 */
#include "app/controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/audit.h"
#include "app/audit_records.h"
#include "app/identity_fixture.h"
#include "app/paths.h"
#include "app/profile.h"
#include "app/runtime_status.h"
#include "base/file.h"
#include "platform/clock.h"
#include "platform/process_control.h"
#include "support/eventually.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testing::audit_records;
using testing::eventually;

// A data folder with an applied profile, in the dev deploy mode without an admin URL (no
// signature check), and stand-in watcher programs written as small shell scripts. The
// scripts find the stop flag and the status file through STANDIN_FLAG and STANDIN_STATUS.
class ControllerTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    save_profile_raw(TraderProfile{.profile_name = "Desk A",
                                   .instrument = "25-10",
                                   .excel_workbook = "C:\\Desk\\Book1.xlsx",
                                   .excel_sheet = "Sheet1",
                                   .yield_input_cell = "D19",
                                   .pnl_cell = "E19"});
    // The scripts inherit the test's environment, so both variables must be set before a start.
    // They are set after the base SetUp because the paths come from the temporary home.
    set_env("STANDIN_FLAG", stop_flag_path().string());
    set_env("STANDIN_STATUS", runtime_status_path().string());
  }

  void TearDown() override {
    // Children are killed before the base TearDown, while the fixture is still in place. A pid can
    // be listed twice or be dead already, which the alive check covers. A process that ends
    // between that check and the kill raises ProcessError, which is swallowed because the goal is
    // reached anyway.
    for (int pid : spawned_) {
      if (pc().alive(pid)) {
        try {
          pc().open(pid)->kill();
        } catch (const platform::ProcessError&) {
        }
      }
    }
    TempHomeTest::TearDown();
  }

  static platform::ProcessControl& pc() { return platform::default_process_control(); }

  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = root_ / name;
    // The body runs under /bin/sh, and the execute bit set next is needed because the path itself
    // is launched as the program.
    base::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  // Runs until the stop flag appears, then leaves a mark and ends.
  std::string polite_watcher() {
    // The mark is written to the child's working directory. Tests look for it in root_, so they
    // also rely on the watcher being started there.
    return script(
        "polite.sh",
        "while [ ! -e \"$STANDIN_FLAG\" ]; do sleep 0.05; done; : > \"$PWD/ended-on-flag\"");
  }
  // Ignores both the flag and SIGTERM, so nothing short of a kill ends it.
  std::string stubborn_watcher() {
    return script("stubborn.sh", "trap '' TERM; while :; do sleep 0.05; done");
  }

  // An unrelated live process.
  int start_sleep() {
    // The 30 seconds outlast a test but bound the life of a process that is missed in cleanup.
    int pid = pc().start("/bin/sleep", {"30"}, "");
    spawned_.push_back(pid);
    return pid;
  }

  // Takes the pid out of "started pid=123" and registers it for TearDown. Call it on a successful
  // start: on another message the check fails and the number parsing throws. EXPECT is used
  // because ASSERT cannot return from a function that yields a value.
  int started_pid(const PreflightResult& result) {
    const std::string prefix = "started pid=";
    // rfind with position 0 matches at the start of the text and nowhere else.
    EXPECT_EQ(result.message.rfind(prefix, 0), 0u) << result.message;
    int pid = std::stoi(result.message.substr(prefix.size()));
    spawned_.push_back(pid);
    return pid;
  }

  static void write_status(const std::string& state, std::optional<std::int64_t> pid) {
    RuntimeStatus status;
    status.state = state;
    status.watcher_pid = pid;
    write_runtime_status(status);
  }

  std::vector<int> spawned_;
};

TEST_F(ControllerTest, ALiveRecordedWatcherRefusesTheStartAndLeavesTheStatusUntouched) {
  const int live = start_sleep();
  // In these five states a live pid is enough to refuse, even though the process is a plain sleep
  // and no watcher. The empty state counts too.
  for (const char* state : {"WATCHING", "STARTING", "STOPPING", "IDLE", ""}) {
    SCOPED_TRACE(state);
    write_status(state, live);
    const std::string before = base::read_file(runtime_status_path());
    PreflightResult result = start_watcher_subprocess(polite_watcher());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Watcher already running pid=" + std::to_string(live));
    EXPECT_EQ(base::read_file(runtime_status_path()), before);
  }
  // A refused start leaves no trace in the audit log either.
  EXPECT_TRUE(audit_records().empty());
}

TEST_F(ControllerTest, AnIdleStateWithOurWatcherStillAliveRefusesASecondWatcher) {
  const int pid = started_pid(start_watcher_subprocess(polite_watcher()));
  // Replaces the STARTING status but keeps the pid. SENT alone would allow a start, so the refusal
  // must come from recognising the process as our watcher.
  write_status("SENT", pid);  // a loop-mode watcher keeps running after a send
  PreflightResult second = start_watcher_subprocess(polite_watcher());
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.message, "Watcher already running pid=" + std::to_string(pid));
}

TEST_F(ControllerTest, AnIdleStateWithAnUnrelatedLivePidDoesNotBlockTheStart) {
  // The counterpart of the test above: with SENT, a live pid that is not our watcher is ignored,
  // whereas WATCHING with the same kind of pid would refuse.
  write_status("SENT", start_sleep());
  EXPECT_TRUE(start_watcher_subprocess(polite_watcher()).ok);
}

TEST_F(ControllerTest, AStaleStatusIsClearedAndTheStartGoesOn) {
  // Gives a pid that was real and is now dead. The wait matters, because a status naming a process
  // still alive would refuse the start instead of being cleared.
  const int dead = pc().start("/bin/true", {}, "");
  ASSERT_TRUE(eventually([&] { return !pc().alive(dead); }));
  for (const char* state : {"STARTING", "WATCHING", "ERROR"}) {
    SCOPED_TRACE(state);
    write_status(state, dead);
    PreflightResult result = start_watcher_subprocess(polite_watcher());
    ASSERT_TRUE(result.ok) << result.message;
    const int pid = started_pid(result);
    RuntimeStatus status = read_runtime_status();
    EXPECT_EQ(status.state, "STARTING");
    EXPECT_EQ(status.watcher_pid, pid);
    EXPECT_EQ(status.instrument, "25-10");
    // Ends this round's watcher with no soft wait and no audit record, so the next round does not
    // begin beside it. The flag it leaves is removed by the next start.
    EXPECT_TRUE(stop_watcher(0.0, false).ok);
  }
}

TEST_F(ControllerTest, ACorruptOrMissingStatusFileDoesNotBlockTheStart) {
  // Text that does not parse is treated like no status at all; the second half repeats the start
  // with the file gone.
  base::write_file(runtime_status_path(), "{not json");
  EXPECT_TRUE(start_watcher_subprocess(polite_watcher()).ok);
  EXPECT_TRUE(stop_watcher(0.0, false).ok);
  fs::remove(runtime_status_path());
  EXPECT_TRUE(start_watcher_subprocess(polite_watcher()).ok);
}

TEST_F(ControllerTest, AStartedWatcherGetsItsPidRecordedAndAStartedAuditRecord) {
  base::write_file(stop_flag_path(), "stop\n");  // left over from an earlier stop
  // The signing key is in the parent's environment and must be filtered out of the child's, while
  // other variables such as STANDIN_FLAG still pass through.
  set_env("VELMO_SIGNING_PRIVATE_KEY", "secret");
  // Dumps the environment, then the arguments. The final exec keeps the same pid alive, so the
  // start does not take the child for one that ended at once.
  const std::string exe =
      script("env.sh", "env > \"$PWD/env.txt\"; echo \"$*\" > \"$PWD/args.txt\"; exec sleep 30");
  PreflightResult result = start_watcher_subprocess(exe);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "started pid=" + std::to_string(started_pid(result)));
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "args.txt"); }));
  EXPECT_EQ(base::read_file(root_ / "args.txt"), "--run-profile\n");
  // The script finishes env.txt before it opens args.txt, so waiting for args.txt first means the
  // environment dump is complete here.
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "env.txt"); }));
  const std::string env = base::read_file(root_ / "env.txt");
  EXPECT_EQ(env.find("VELMO_SIGNING_PRIVATE_KEY"), std::string::npos);
  EXPECT_NE(env.find("STANDIN_FLAG"), std::string::npos);
  // Had the old flag survived, a watcher that obeys it would end right after its start.
  EXPECT_FALSE(fs::exists(stop_flag_path()));

  auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["event"], "STATUS");
  EXPECT_NE(records[0]["event_detail"].get<std::string>().find(" Started"), std::string::npos);
  EXPECT_EQ(records[0]["name"], "Desk A");
  EXPECT_EQ(records[0]["watcher_pid"], started_pid(result));
  EXPECT_EQ(records[0]["detail"]["state"], "STARTING");
}

TEST_F(ControllerTest, AFailedProfileLoadOrPreflightRecordsTheErrorAndLaunchesNothing) {
  set_env("VELMO_ADMIN_URL", "https://admin.example");  // a signature is now required
  PreflightResult result = start_watcher_subprocess(polite_watcher());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Profile signature required");
  RuntimeStatus status = read_runtime_status();
  EXPECT_EQ(status.state, "ERROR");
  EXPECT_NE(status.last_action->find("Error: Profile signature required"), std::string::npos);
  // The profile was loaded before the signature check failed, so its instrument still reaches the
  // error status.
  EXPECT_EQ(status.instrument, "25-10");
  auto records = audit_records();
  ASSERT_EQ(records.size(), 2u);  // the preflight's own, then the start's
  EXPECT_EQ(records[1]["name"], "Desk A");
  // No process was launched, so the record has no pid field at all.
  EXPECT_FALSE(records[1].contains("watcher_pid"));

  // Now the load itself fails, before the preflight. That adds one audit record instead of two,
  // and the name and instrument are empty because no profile is known.
  fs::remove(profile_path());
  result = start_watcher_subprocess(polite_watcher());
  EXPECT_FALSE(result.ok);
  status = read_runtime_status();
  EXPECT_EQ(status.state, "ERROR");
  // Accepts the first 11 characters as they stand and pins the rest exactly to "Error: " plus the
  // returned message.
  EXPECT_EQ(*status.last_action, status.last_action->substr(0, 11) + "Error: " + result.message);
  EXPECT_EQ(status.instrument, "");
  records = audit_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["name"], "");
  EXPECT_FALSE(fs::exists(root_ / "ended-on-flag"));
}

TEST_F(ControllerTest, AChildThatEndsAtOnceFailsTheStart) {
  PreflightResult result = start_watcher_subprocess(script("quit.sh", "exit 1"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Watcher failed to start");
  RuntimeStatus status = read_runtime_status();
  EXPECT_EQ(status.state, "ERROR");
  // The pid of the dead child stays in the error status, and the audit record below must carry the
  // same one. ASSERT guards the dereference.
  ASSERT_TRUE(status.watcher_pid);
  EXPECT_NE(status.last_action->find("Error: watcher exited during startup"), std::string::npos);
  auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["watcher_pid"], *status.watcher_pid);
}

TEST_F(ControllerTest, AStatusThatTheChildWroteItselfIsNotOverwritten) {
  const std::string own = R"({"state": "ERROR", "last_action": "child own"})";
  // The child writes its status first and then either ends with code 1 or lives on, so both the
  // failing and the successful path of the start must leave the file alone.
  for (const char* tail : {"exit 1", "exec sleep 30"}) {
    SCOPED_TRACE(tail);
    // Removes the previous round's status, which holds the same text and would otherwise hide a
    // child that wrote nothing.
    fs::remove(runtime_status_path());
    const std::string exe =
        script("own.sh", "printf '%s' '" + own + "' > \"$STANDIN_STATUS\"; " + tail);
    PreflightResult result = start_watcher_subprocess(exe);
    if (result.ok) started_pid(result);
    EXPECT_EQ(read_runtime_status().last_action, "child own");
  }
}

TEST_F(ControllerTest, ASoftStopEndsAWatcherThatObeysTheFlag) {
  const int pid = started_pid(start_watcher_subprocess(polite_watcher()));
  PreflightResult result = stop_watcher();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "stopped");
  // The mark proves that the script left its loop by itself and was not killed.
  EXPECT_TRUE(fs::exists(root_ / "ended-on-flag"));
  EXPECT_FALSE(pc().alive(pid));
  // The flag stays after the stop; clearing it is the job of the next start.
  EXPECT_TRUE(fs::exists(stop_flag_path()));
  EXPECT_EQ(base::read_file(stop_flag_path()), "stop\n");
  RuntimeStatus status = read_runtime_status();
  EXPECT_EQ(status.state, "STOPPED");
  // The status drops the pid once the watcher is stopped, while the audit record below keeps it,
  // so the log still tells which process ended.
  EXPECT_FALSE(status.watcher_pid);
  EXPECT_EQ(status.instrument, "25-10");
  auto records = audit_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["event_detail"], *status.last_action);
  EXPECT_EQ(records[1]["watcher_pid"], pid);
  EXPECT_EQ(records[1]["name"], "Desk A");
  EXPECT_EQ(records[1]["detail"]["state"], "STOPPED");
}

TEST_F(ControllerTest, AWatcherThatIgnoresFlagAndTerminateIsKilledAfterTheWaits) {
  const int pid = started_pid(start_watcher_subprocess(stubborn_watcher()));
  // The soft wait runs on this clock and costs no real time. The wait after the terminate request
  // does not use it, hence the second measurement on the steady clock.
  platform::FakeClock clock;
  const auto begun = std::chrono::steady_clock::now();
  PreflightResult result = stop_watcher(std::nullopt, true, &clock);
  EXPECT_TRUE(result.ok) << result.message;
  // The fake clock begins at 1000, so the difference is the time waited. The nullopt above selects
  // the default soft wait, which is at least 8 seconds.
  EXPECT_GE(clock.monotonic() - 1000.0, 8.0);  // the whole soft wait, on the injected clock
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2900));
  EXPECT_TRUE(eventually([&] { return !pc().alive(pid); }));  // the kill is not waited for
  EXPECT_EQ(read_runtime_status().state, "STOPPED");
}

TEST_F(ControllerTest, AStopWithNoWatcherWritesTheRecordsWithoutAnAuditRecord) {
  // A missing status file and an unreadable one must behave alike: the stop succeeds, writes
  // STOPPED and still raises the flag.
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt);
    fs::remove(runtime_status_path());
    if (corrupt) base::write_file(runtime_status_path(), "][");
    PreflightResult result = stop_watcher();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(read_runtime_status().state, "STOPPED");
    EXPECT_TRUE(fs::exists(stop_flag_path()));
  }
  EXPECT_TRUE(audit_records().empty());
}

// A pid can be reused by another program after a watcher dies, so a stop must identify the process
// before signalling it. The stop still succeeds and is audited with the recorded pid, because the
// status claimed a running watcher.
TEST_F(ControllerTest, AnUnrelatedProcessUnderTheRecordedPidIsNeverSignalled) {
  const int unrelated = start_sleep();
  write_status("WATCHING", unrelated);
  platform::FakeClock clock;
  PreflightResult result = stop_watcher(std::nullopt, true, &clock);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(pc().alive(unrelated));
  EXPECT_EQ(read_runtime_status().state, "STOPPED");
  auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["watcher_pid"], unrelated);
}

TEST_F(ControllerTest, AWatcherAlreadyGoneCountsAsStopped) {
  const int pid = started_pid(start_watcher_subprocess(stubborn_watcher()));
  // Kills the watcher behind the controller's back, so the status still names it as running. The
  // stop must not report failure when it finds no process to end.
  pc().open(pid)->kill();
  ASSERT_TRUE(eventually([&] { return !pc().alive(pid); }));
  PreflightResult result = stop_watcher(0.0);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(read_runtime_status().state, "STOPPED");
}

TEST_F(ControllerTest, ConcurrentStopsDoNotInterleave) {
  started_pid(start_watcher_subprocess(polite_watcher()));
  PreflightResult first, second;
  // If both stops could read the live pid before either wrote STOPPED, each would add an audit
  // record and the log would hold three instead of two.
  std::thread a([&] { first = stop_watcher(); });
  std::thread b([&] { second = stop_watcher(); });
  a.join();
  b.join();
  EXPECT_TRUE(first.ok);
  EXPECT_TRUE(second.ok);
  // The later stop finds the watcher already stopped and records nothing of its own.
  EXPECT_EQ(audit_records().size(), 2u);
  EXPECT_EQ(read_runtime_status().state, "STOPPED");
}

TEST_F(ControllerTest, AStopWithoutAuditLoadsNothingAndRecordsNothing) {
  started_pid(start_watcher_subprocess(polite_watcher()));
  // With auditing off no profile name is needed, so the stop must work without the profile file.
  // Two seconds are ample for a script that polls the flag every 0.05 seconds.
  fs::remove(profile_path());
  EXPECT_TRUE(stop_watcher(2.0, false).ok);
  EXPECT_EQ(audit_records().size(), 1u);  // only the start's
}

}  // namespace
}  // namespace orvane::app
