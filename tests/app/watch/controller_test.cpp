#include "app/watch/controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/identity/identity_fixture.h"
#include "app/state/audit.h"
#include "app/state/audit_records.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "app/watch/standin_watchers.h"
#include "app/watch/watcher_claim.h"
#include "app/watch/watcher_lock.h"
#include "app/watch/watcher_supervision.h"
#include "base/file.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/process_control.h"
#include "platform/process_id.h"
#include "simdesk/desk_fixture.h"
#include "support/child_processes.h"
#include "support/eventually.h"

namespace orvane::app::watch {
namespace {

namespace fs = std::filesystem;
using testing::audit_records;
using testing::eventually;

using base::Json;

// The role of a ControllerChild.
constexpr char CHILD_ROLE[] = "ORVANE_CONTROL_CHILD";

// A data folder with an applied profile, in the dev deploy mode without an admin URL (no
// signature check); a simulated desktop in this process on which every check passes (the
// profile's workbook open in Excel, the messenger's chat room, Notepad); and stand-in watcher
// programs written as small shell scripts. The scripts find the stop flag and the status file
// through STANDIN_FLAG and STANDIN_STATUS.
class ControllerTest : public testing::TempHomeTest, public simdesk::testing::DeskFixture {
 public:
  static state::TraderProfile profile() {
    return state::TraderProfile{.profile_name = "Desk A",
                                .instrument = "25-10",
                                .excel_workbook = "C:\\Desk\\Book1.xlsx",
                                .excel_sheet = "Sheet1",
                                .yield_input_cell = "D19",
                                .pnl_cell = "E19"};
  }

  void SetUp() override {
    TempHomeTest::SetUp();
    state::save_profile_raw(profile());
    set_env("STANDIN_FLAG", state::stop_flag_path().string());
    set_env("STANDIN_STATUS", state::runtime_status_path().string());
    open_book("C:\\Desk\\Book1.xlsx");
    call("desktop.open_messenger", {{"title", "Bond Desk"}});
    call("desktop.open_notepad");
  }

  void open_book(const std::string& full_name, Json sheets = {"Notes"}) {
    call("excel.open", {{"full_name", full_name},
                        {"sheet", "Sheet1"},
                        {"other_sheets", std::move(sheets)},
                        {"yield_cell", "D19"},
                        {"pnl_cell", "E19"},
                        {"pnl_slope", -1000.0},
                        {"pnl_offset", 3000.0},
                        {"yield", 3.0}});
  }
  void excel_fault(Json fault) { call("excel.fault.add", std::move(fault)); }

  ControlServices services() {
    return {.platform = &platform,
            .com = &platform.com(),
            .paths = excel::PathContext{"C:\\Users\\trader", "C:\\Work"},
            .claim_wait_seconds = 0.0};  // the stand-ins take no lock
  }
  PreflightResult check(const state::TraderProfile& p) { return preflight(p, services()); }
  PreflightResult start(const std::string& exe) {
    return start_watcher_subprocess(exe, services());
  }
  // The simulated desktop's process of that image.
  std::uint32_t process_of(const std::string& image) {
    for (const Json& w : call("desktop.windows"))
      if (w.value("image", "") == image) return w["pid"].get<std::uint32_t>();
    ADD_FAILURE() << "no process " << image;
    return 0;
  }
  std::int64_t live_com_references() {
    return call("stats")["excel"]["live_references"].get<std::int64_t>();
  }

  void TearDown() override {
    platform::clear_process_faults();
    stop_watcher(0.0, false);  // a watcher launched here and not tracked
    standins_.kill_all();
    children_.clear();
    _join_watcher_supervisors();
    TempHomeTest::TearDown();
  }

  static platform::ProcessControl& pc() { return platform::default_process_control(); }

  std::string script(const std::string& name, const std::string& body) {
    return testing::StandinWatchers::script(root_, name, body);
  }
  std::string polite_watcher() { return testing::StandinWatchers::polite(root_); }
  std::string stubborn_watcher() {
    return script("stubborn.sh", "trap '' TERM; while :; do sleep 0.05; done");
  }

  // An unrelated live process (killed with the stand-ins; it lives long enough for a test on a
  // loaded machine).
  int start_sleep() { return standins_.track(pc().start("/bin/sleep", {"600"}, "")); }

  int started_pid(const PreflightResult& result) {
    const std::string prefix = "started pid=";
    EXPECT_EQ(result.message.rfind(prefix, 0), 0u) << result.message;
    return standins_.track(std::stoi(result.message.substr(prefix.size())));
  }

  // A status written as a frozen holder of the status's lock left it: without the lock.
  static void write_runtime_status_unlocked(const std::string& state, int pid) {
    write_status(state, pid);
  }
  static void write_status(const std::string& state, std::optional<std::int64_t> pid,
                           std::optional<std::string> last_quote = std::nullopt) {
    state::RuntimeStatus status;
    status.state = state;
    status.watcher_pid = pid;
    status.last_quote = std::move(last_quote);
    state::write_runtime_status(status);
  }

  // This test program started again in a role of ControllerChild (its process id): "watcher"
  // holds the watcher lock until the stop flag appears, "stubborn" holds it whatever comes,
  // "frozen" holds it and the status's lock, deaf to the flag and to a terminate (as a watcher
  // suspended in the middle of a status write), "console" holds nothing (another process of
  // this program, as another console is). "late-note", started as a watcher, takes the lock and
  // writes its note only 1.5 s later. "claiming" claims the folder as a run does and clears the
  // leftover stop flag only once the file "go" appears, then ends on the stop flag.
  int start_child(const std::string& role) {
    set_env(CHILD_ROLE, role);
    children_.push_back(std::make_unique<testing::TestChild>("ControllerChild.DISABLED_Runs"));
    if (role == "console") {
      EXPECT_TRUE(eventually([&] { return fs::exists(root_ / "console-ready"); }, 60));
      fs::remove(root_ / "console-ready");
    } else {
      // This child's own lock: the one a child killed just before may still hold it a moment.
      const int pid = children_.back()->pid();
      EXPECT_TRUE(eventually([&] { return watcher_lock_holder() == pid; }, 60));
    }
    return children_.back()->pid();
  }

  static std::string unstamped(const std::optional<std::string>& action) {
    return action && action->size() > 11 ? action->substr(11) : action.value_or("");
  }

  testing::StandinWatchers standins_;
  std::vector<std::unique_ptr<testing::TestChild>> children_;
};

// The roles of the test program started again by ControllerTest::start_child.
TEST(ControllerChild, DISABLED_Runs) {
  const auto role = testing::child_order(CHILD_ROLE);
  if (!role) GTEST_SKIP() << "run only as a child";
  std::unique_ptr<platform::FileLock> lock, status_lock;
  if (*role == "console") {
    base::write_file(state::local_app_data() / ".." / "console-ready", "");
  } else {
    if (*role == "frozen") {
      ::signal(SIGTERM, SIG_IGN);
      status_lock = std::make_unique<platform::FileLock>(state::runtime_status_lock_path());
    }
    if (*role == "claiming") {
      // A watcher's start-up: its claim, then, once the test lets it go on, the clearing of the
      // stop flag left over from before the claim.
      DataFolderClaim claim = claim_data_folder();
      ASSERT_EQ(claim.outcome, DataFolderClaim::Outcome::claimed);
      while (!fs::exists(state::local_app_data() / ".." / "go"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      claim.earlier_stop_flag.clear();
      lock = std::move(claim.lock);
    } else if (*role == "late-note") {
      // A watcher between its lock and its note, held there for a while.
      lock = platform::FileLock::try_lock(state::watcher_lock_path());
      ASSERT_TRUE(lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      lock->write_note(std::to_string(platform::current_process_id()));
    } else {
      lock = take_watcher_lock();
      ASSERT_TRUE(lock);
    }
  }
  // Killed by its test's end; the limit only ends a child whose test died first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  while (std::chrono::steady_clock::now() < until) {
    if ((*role == "watcher" || *role == "claiming") && fs::exists(state::stop_flag_path())) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A watcher of this folder holds its lock, whoever started it: the start is refused whatever
// the status says, and the status is left untouched.
TEST_F(ControllerTest, AWatcherHoldingTheLockRefusesTheStartWhateverTheStatusSays) {
  const int watcher = start_child("stubborn");
  const int unrelated = start_sleep();
  struct Case {
    const char* state;
    std::optional<std::int64_t> pid;
  };
  for (const Case& c : {Case{"WATCHING", watcher}, Case{"STOPPED", std::nullopt},
                        Case{"SENT", unrelated}, Case{"ERROR", watcher}, Case{"", 0}}) {
    SCOPED_TRACE(c.state);
    write_status(c.state, c.pid);
    const std::string before = base::read_file(state::runtime_status_path());
    PreflightResult result = start(polite_watcher());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Watcher already running pid=" + std::to_string(watcher));
    EXPECT_EQ(base::read_file(state::runtime_status_path()), before);
  }
  EXPECT_TRUE(audit_records().empty());
  EXPECT_FALSE(fs::exists(root_ / "ended-on-flag"));
}

// A status naming a process that is no watcher of this folder (this console itself, another
// process of this program as another console is, any other program; the status file outlives
// reboots and ids are reused): no stop waits for it or signals it, and a start goes on, the
// status cleared as stale.
TEST_F(ControllerTest, AStatusNamingNoWatcherNeverGetsItsProcessSignalledNorBlocksTheStart) {
  const std::map<std::string, int> processes = {{"this console", platform::current_process_id()},
                                                {"another console", start_child("console")},
                                                {"another program", start_sleep()}};
  for (const auto& [who, pid] : processes) {
    for (const char* state : {"WATCHING", "STOPPING", "SENT"}) {
      SCOPED_TRACE(who + " " + state);
      write_status(state, pid, "25-10 47-");
      platform::FakeClock clock;
      PreflightResult stopped = stop_watcher(std::nullopt, true, &clock);
      EXPECT_TRUE(stopped.ok) << stopped.message;
      EXPECT_EQ(clock.monotonic(), 1000.0);  // no soft wait
      EXPECT_TRUE(pc().alive(pid));
      EXPECT_EQ(state::read_runtime_status().state, "STOPPED");

      write_status(state, pid, "25-10 47-");
      PreflightResult started = start(polite_watcher());
      ASSERT_TRUE(started.ok) << started.message;
      started_pid(started);
      const state::RuntimeStatus status = state::read_runtime_status();
      EXPECT_EQ(status.state, "STARTING");
      EXPECT_FALSE(status.last_quote);  // the stale status was cleared first
      EXPECT_TRUE(stop_watcher(0.0, false).ok);
      EXPECT_TRUE(pc().alive(pid));
    }
  }
}

// Terminating a watcher of this folder that cannot be opened (denied, not gone) fails the
// stop, with no STOPPED record.
TEST_F(ControllerTest, AWatcherThatCannotBeOpenedFailsTheStop) {
  const int watcher = start_child("stubborn");
  write_status("WATCHING", watcher);
  platform::add_process_fault({.op = "open", .code = EACCES, .times = 0});
  PreflightResult result = stop_watcher(0.0);
  platform::clear_process_faults();
  EXPECT_FALSE(result.ok);
  const std::string id = std::to_string(watcher);
  EXPECT_EQ(result.message, "Failed to terminate pid=" + id + ": Access denied (pid=" + id + ")");
  EXPECT_EQ(state::read_runtime_status().state, "STOPPING");
  EXPECT_TRUE(pc().alive(watcher));
  EXPECT_TRUE(audit_records().empty());
}

// The same watcher, its lock turning untestable during the stop's wait (as with a console out of
// descriptors): nothing shows that it has ended, so the stop does not answer "stopped".
TEST_F(ControllerTest, AWatcherThatCannotBeOpenedIsNotTakenForEndedByAnUntestableLock) {
  const int watcher = start_child("stubborn");
  write_status("WATCHING", watcher);
  const fs::path lock = state::watcher_lock_path();
  const fs::path held = lock.string() + ".held";
  simdesk::testing::ScriptedClock scripted(clock);
  scripted.at(0.1, [&] {
    fs::rename(lock, held);
    fs::create_symlink(lock, lock);  // a link loop: it cannot be opened
  });
  platform::add_process_fault({.op = "open", .code = EACCES, .times = 0});
  const PreflightResult result = stop_watcher(std::nullopt, true, &scripted);
  platform::clear_process_faults();
  fs::remove(lock);
  fs::rename(held, lock);
  EXPECT_FALSE(result.ok);
  const std::string id = std::to_string(watcher);
  EXPECT_EQ(result.message, "Failed to terminate pid=" + id + ": Access denied (pid=" + id + ")");
  EXPECT_EQ(state::read_runtime_status().state, "STOPPING");
  EXPECT_TRUE(pc().alive(watcher));
}

// The holder of the watcher lock is a watcher of this folder, whoever started it: a stop asks
// it by the flag, and it ends.
TEST_F(ControllerTest, AStopEndsTheHolderOfTheWatcherLockStartedElsewhere) {
  const int watcher = start_child("watcher");
  write_status("WATCHING", watcher);
  EXPECT_TRUE(stop_watcher().ok);
  EXPECT_TRUE(children_.back()->passed(10));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
  EXPECT_FALSE(watcher_lock_holder());
}

// The watcher is the holder of the lock, whatever the status names: another console's start
// under way (STARTING without a pid), a watcher started by hand before its first publish, an
// unrelated process. The stop asks the holder by the flag, or ends it by force, and answers
// "stopped" only once it has ended and the lock is free; the process the status names is never
// signalled.
TEST_F(ControllerTest, AStopEndsTheHolderOfTheLockWhateverProcessTheStatusNames) {
  const int unrelated = start_sleep();
  struct Case {
    const char* state;
    std::optional<std::int64_t> pid;
    const char* role;  // "watcher" ends on the flag; "stubborn" only on a terminate
  };
  for (const Case& c :
       {Case{"STARTING", std::nullopt, "watcher"}, Case{"STOPPED", std::nullopt, "watcher"},
        Case{"WATCHING", unrelated, "watcher"}, Case{"WATCHING", unrelated, "stubborn"}}) {
    SCOPED_TRACE(std::string(c.state) + " " + c.role);
    fs::remove(state::audit_path());
    fs::remove(state::stop_flag_path());  // the last case's (a watcher's claim would clear it)
    const int holder = start_child(c.role);
    write_status(c.state, c.pid);
    // The stubborn one's soft wait passes at once.
    const bool ends_on_flag = std::string(c.role) == "watcher";
    platform::FakeClock soft_wait;
    const PreflightResult result =
        stop_watcher(std::nullopt, true, ends_on_flag ? nullptr : &soft_wait);
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "stopped");
    EXPECT_FALSE(watcher_lock_holder());
    // A holder has let go of the lock before its process is gone (and reaped): awaited first.
    EXPECT_EQ(children_.back()->passed(10), ends_on_flag);
    EXPECT_FALSE(pc().alive(holder));
    EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
    EXPECT_EQ(audit_records().size(), 1u);  // a watcher was stopped, whatever the status said
    EXPECT_TRUE(pc().alive(unrelated));
    children_.clear();
  }
}

// A stop that comes between a watcher's claim and its start-up's clearing of the leftover stop
// flag: the watcher clears only the flag that was there before its claim, finds the stop's, and
// ends on it; the stop answers "stopped" without having to end it by force.
TEST_F(ControllerTest, AStopBetweenAWatchersClaimAndItsStartUpEndsItByTheFlag) {
  base::write_file(state::stop_flag_path(), "stop\n");  // left over from an earlier stop
  const int watcher = start_child("claiming");
  EXPECT_FALSE(fs::exists(state::stop_flag_path()));  // set aside by the claim
  write_status("STARTING", std::nullopt);
  std::future<PreflightResult> stopping =
      std::async(std::launch::async, [] { return stop_watcher(); });
  ASSERT_TRUE(eventually([&] { return fs::exists(state::stop_flag_path()); }));
  base::write_file(root_ / "go", "");
  const PreflightResult result = stopping.get();
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(children_.back()->passed(10));  // ended on the flag, not by a terminate
  EXPECT_FALSE(pc().alive(watcher));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
}

// A watcher of this folder that the console may not open (refused, not gone) but that ends on
// the flag is stopped: nothing needed the handle.
TEST_F(ControllerTest, AWatcherThatCannotBeOpenedButEndsOnTheFlagIsStopped) {
  const int watcher = start_child("watcher");
  write_status("WATCHING", watcher);
  platform::add_process_fault({.op = "open", .code = EACCES, .times = 0});
  const PreflightResult result = stop_watcher();
  platform::clear_process_faults();
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "stopped");
  EXPECT_TRUE(children_.back()->passed(10));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
  EXPECT_EQ(audit_records().size(), 1u);
}

// A console that cannot test the watcher lock (it cannot be opened: here a link loop, which
// refuses every user) cannot tell whether a watcher runs: the start and the stop say why, in
// their answer; the start launches nothing, and the stop writes nothing.
TEST_F(ControllerTest, ALockThatCannotBeTestedFailsTheStartAndTheStopWithTheReason) {
  fs::create_directories(state::data_dir());
  fs::create_symlink(state::watcher_lock_path(), state::watcher_lock_path());
  PreflightResult result;
  ASSERT_NO_THROW(result = start(polite_watcher()));
  EXPECT_FALSE(result.ok);
  const std::string why =
      "[Errno 40] Too many levels of symbolic links: '" + state::watcher_lock_path().string() + "'";
  EXPECT_EQ(result.message, "Watcher failed to start: cannot tell whether a watcher runs: " + why);
  EXPECT_FALSE(fs::exists(root_ / "ended-on-flag"));
  write_status("WATCHING", std::nullopt);
  ASSERT_NO_THROW(result = stop_watcher(0.0));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Failed to stop: " + why);
  EXPECT_EQ(state::read_runtime_status().state, "WATCHING");  // no stop is claimed
  EXPECT_FALSE(fs::exists(state::stop_flag_path()));
}

// The watcher lock turns untestable between the check before the launch and the start's look
// at its child (as with a console out of descriptors): the child runs, so the start answers
// that it started, never raises, and the child is remembered for a stop.
TEST_F(ControllerTest, ALockThatTurnsUntestableAfterTheLaunchNeverFailsARunningStart) {
  const std::string lock = state::watcher_lock_path().string();
  const std::string breaks_lock = script(
      "breaks_lock.sh", "rm -f '" + lock + "'; ln -s '" + lock + "' '" + lock + "'; exec sleep 30");
  for (const double claim_wait : {0.0, CLAIM_WAIT_SECONDS}) {
    SCOPED_TRACE(claim_wait);
    ControlServices waits = services();
    waits.claim_wait_seconds = claim_wait;
    PreflightResult result;
    ASSERT_NO_THROW(result = start_watcher_subprocess(breaks_lock, waits));
    EXPECT_TRUE(result.ok) << result.message;
    const int pid = started_pid(result);
    EXPECT_TRUE(pc().alive(pid));
    EXPECT_EQ(state::read_runtime_status().watcher_pid, pid);
    fs::remove(lock);
    EXPECT_EQ(running_watcher(0.0), pid);
    EXPECT_TRUE(stop_watcher(0.0, false).ok);
    EXPECT_FALSE(pc().alive(pid));
  }
}

// Two starts at the same moment: the child launched here finds that another watcher took the
// folder first, and gives way (it ends). The start answers that a watcher runs, naming it, and
// records no failed start.
TEST_F(ControllerTest, AStartWhoseChildGivesWayToAWatcherThatTookTheFolderFirstSaysSo) {
  set_env(CHILD_ROLE, "stubborn");
  const std::string lock = state::watcher_lock_path().string();
  const std::string gives_way =
      script("gives_way.sh", "'" + pc().current_executable() +
                                 "' --gtest_filter=ControllerChild.DISABLED_Runs "
                                 "--gtest_also_run_disabled_tests >/dev/null & "
                                 "while [ ! -s '" +
                                 lock + "' ]; do sleep 0.02; done; exit 1");
  ControlServices waits = services();
  waits.claim_wait_seconds = CLAIM_WAIT_SECONDS;
  const PreflightResult result = start_watcher_subprocess(gives_way, waits);
  ASSERT_TRUE(eventually([&] { return watcher_lock_holder().value_or(0) > 0; }, 60));
  const int holder = standins_.track(*watcher_lock_holder());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Watcher already running pid=" + std::to_string(holder));
  _join_watcher_supervisors();
  EXPECT_NE(state::read_runtime_status().state, "ERROR");
  EXPECT_TRUE(audit_records().empty());
}

// A stop whose STOPPED cannot be written (the disk fills while the watcher ends) says so; until
// the record can be written, the console's status shows STOPPED and why it is late, not the
// STOPPING of a watcher that has ended; the first status read once the disk takes it again
// writes it, with the stop's audit record.
TEST_F(ControllerTest, AStoppedRecordThatCannotBeWrittenIsShownAndWrittenOnceItCanBe) {
  // It ends a moment after it finds the flag: the disk fills during the stop's wait.
  const int pid = started_pid(start(script(
      "slow_polite.sh", "while [ ! -e \"$STANDIN_FLAG\" ]; do sleep 0.02; done; sleep 0.3")));
  simdesk::testing::ScriptedClock scripted(clock);
  scripted.at(0.1, [] {
    platform::add_file_fault({.folder = state::data_dir(), .code = ENOSPC, .times = 0});
  });
  const PreflightResult result = stop_watcher(std::nullopt, true, &scripted);
  EXPECT_FALSE(result.ok) << result.message;
  EXPECT_TRUE(result.message.starts_with(
      "Watcher stopped, but STOPPED could not be written: [Errno 28] No space left on device"))
      << result.message;
  EXPECT_FALSE(pc().alive(pid));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPING");
  state::RuntimeStatus shown = status_for_console();
  EXPECT_EQ(shown.state, "STOPPED");
  EXPECT_TRUE(unstamped(shown.last_action)
                  .starts_with("Stopped (not yet recorded: [Errno 28] No space left on device"))
      << unstamped(shown.last_action);
  EXPECT_EQ(state::read_runtime_status().state, "STOPPING");
  EXPECT_EQ(audit_records().size(), 1u);  // the start's

  platform::clear_file_faults();
  shown = status_for_console();
  EXPECT_EQ(shown.state, "STOPPED");
  EXPECT_EQ(unstamped(shown.last_action), "Stopped");
  EXPECT_EQ(state::read_runtime_status(), shown);
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["event_detail"], *shown.last_action);
  EXPECT_EQ(records[1]["watcher_pid"], pid);
}

// The status's lock file replaced by a folder under a running watcher: the watcher ends (its
// own records cannot be written), and so does its end's record. The console's status shows the
// watcher's end, and why it is not recorded, instead of the WATCHING of a process that has
// ended; once the lock file can be made again, the record is written, with its audit record.
TEST_F(ControllerTest, AnEndRecordThatCannotBeWrittenIsShownAndWrittenOnceItCanBe) {
  const std::string publish =
      "printf '{\"state\": \"WATCHING\", \"watcher_pid\": %s}' $$ > \"$STANDIN_STATUS\"; ";
  const int pid = started_pid(start(script("standin.sh", publish + "exec sleep 30")));
  ASSERT_TRUE(eventually([&] { return state::read_runtime_status().state == "WATCHING"; }));
  fs::remove(state::runtime_status_lock_path());
  fs::create_directory(state::runtime_status_lock_path());
  pc().open(pid)->kill();
  ASSERT_TRUE(eventually([&] { return !late_reason().empty(); }, 60));
  EXPECT_EQ(state::read_runtime_status().state, "WATCHING");
  const state::RuntimeStatus shown = status_for_console();
  EXPECT_EQ(shown.state, "ERROR");
  EXPECT_TRUE(unstamped(shown.last_action)
                  .starts_with("Error: Watcher ended unexpectedly (signal 9) (not yet recorded: "
                               "[Errno 21] Is a directory"))
      << unstamped(shown.last_action);

  fs::remove(state::runtime_status_lock_path());
  ASSERT_TRUE(eventually([&] {
    return status_for_console().state == "ERROR" && state::read_runtime_status().state == "ERROR";
  }));
  const state::RuntimeStatus status = state::read_runtime_status();
  EXPECT_EQ(unstamped(status.last_action), "Error: Watcher ended unexpectedly (signal 9)");
  _join_watcher_supervisors();
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["event_detail"], *status.last_action);
}

// A late record is written only over the record it was due to replace; one due over a record
// that has been replaced since is forgotten as soon as a later one is kept.
TEST_F(ControllerTest, ALateRecordGoesOnlyOverTheRecordItWasDueToReplace) {
  const auto keep = [](const char* due, const std::string& reason) {
    state::RuntimeStatus record;
    record.state = due;
    record.last_action = "(12:00:00) " + std::string(due);
    keep_late_record({.replaces = state::read_runtime_status(),
                      .record = record,
                      .audit = std::nullopt,
                      .reason = reason,
                      .status_path = {},
                      .audit_path = {},
                      .lock_path = {}});
  };
  fs::create_directories(state::runtime_status_lock_path());  // nothing can be written
  write_status("WATCHING", 4242);
  keep("ERROR", "first");
  write_status("STOPPING", 4242);
  keep("STOPPED", "second");
  EXPECT_EQ(late_reason(), "second");  // the first one can no longer be written
  EXPECT_EQ(status_for_console().state, "STOPPED");
  fs::remove(state::runtime_status_lock_path());
  EXPECT_EQ(status_for_console().state, "STOPPED");
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
  EXPECT_EQ(late_reason(), "");
  EXPECT_TRUE(audit_records().empty());
}

// A late record waits while a watcher holds the watcher lock (one that has taken the folder and
// not yet published its own records), and is written once the lock is let go.
TEST_F(ControllerTest, ALateRecordWaitsWhileAWatcherHoldsTheLock) {
  fs::create_directories(state::runtime_status_lock_path());  // nothing can be written
  write_status("WATCHING", 4242);
  state::RuntimeStatus record = state::read_runtime_status();
  record.state = "ERROR";
  record.last_action = "(12:00:00) Error: Watcher ended unexpectedly";
  keep_late_record({.replaces = state::read_runtime_status(),
                    .record = record,
                    .audit = LateAudit{"Desk A", "device", Json(4242)},
                    .reason = "busy",
                    .status_path = {},
                    .audit_path = {},
                    .lock_path = {}});
  fs::remove(state::runtime_status_lock_path());
  auto lock = take_watcher_lock();
  ASSERT_TRUE(lock);
  status_for_console();
  EXPECT_EQ(state::read_runtime_status().state, "WATCHING");
  EXPECT_EQ(late_reason(), "busy");
  EXPECT_TRUE(audit_records().empty());
  lock.reset();
  EXPECT_EQ(status_for_console().state, "ERROR");
  EXPECT_EQ(state::read_runtime_status().state, "ERROR");
  EXPECT_EQ(late_reason(), "");
  EXPECT_EQ(audit_records().size(), 1u);
}

// Two records due over the same record (a watcher's end, then a stop's STOPPED, while the
// status's lock stays unusable) are written in the order they came due, each with its audit
// record: the status ends as the later one, as it would have had neither been late, and shows
// it meanwhile.
TEST_F(ControllerTest, LateRecordsDueOverTheSameRecordAreWrittenInTheOrderTheyCameDue) {
  fs::create_directories(state::runtime_status_lock_path());  // nothing can be written
  write_status("WATCHING", 4242);
  for (const char* due : {"ERROR", "STOPPED"}) {
    state::RuntimeStatus record = state::read_runtime_status();
    record.state = due;
    record.last_action = "(12:00:00) " + std::string(due);
    keep_late_record({.replaces = state::read_runtime_status(),
                      .record = record,
                      .audit = LateAudit{"Desk A", "device", Json(4242)},
                      .reason = due,
                      .status_path = {},
                      .audit_path = {},
                      .lock_path = {}});
  }
  EXPECT_EQ(status_for_console().state, "STOPPED");
  fs::remove(state::runtime_status_lock_path());
  EXPECT_EQ(status_for_console().state, "STOPPED");
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
  EXPECT_EQ(late_reason(), "");
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["event_detail"], "(12:00:00) ERROR");
  EXPECT_EQ(records[1]["event_detail"], "(12:00:00) STOPPED");
}

// A watcher killed while another writer holds the status's lock past the console's wait: its
// end is recorded once the lock is let go, but never over a record written since (a newer
// start's STARTING, another watcher's state), even while nobody holds the watcher lock.
TEST_F(ControllerTest, AnEndRecordLateForABusyStatusLockNeverGoesOverANewerRecord) {
  const int other = start_sleep();
  const std::string publish =
      "printf '{\"state\": \"WATCHING\", \"watcher_pid\": %s}' $$ > \"$STANDIN_STATUS\"; ";
  struct Case {
    const char* name;
    std::optional<std::string> newer_state;  // written while the lock is held
    std::optional<std::int64_t> newer_pid;
    const char* final_state;
  };
  const Case cases[] = {
      {"nothing newer", std::nullopt, std::nullopt, "ERROR"},
      {"a newer start's STARTING", "STARTING", std::nullopt, "STARTING"},
      {"another watcher's state", "WATCHING", other, "WATCHING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state::audit_path());
    const int pid = started_pid(start(script("standin.sh", publish + "exec sleep 30")));
    ASSERT_TRUE(eventually([&] { return state::read_runtime_status().state == "WATCHING"; }));
    {
      platform::FileLock busy(state::runtime_status_lock_path());
      pc().open(pid)->kill();
      ASSERT_TRUE(eventually([&] { return !late_reason().empty(); }, 60));
      if (c.newer_state) write_status(*c.newer_state, c.newer_pid);
    }
    _join_watcher_supervisors();
    status_for_console();
    const state::RuntimeStatus status = state::read_runtime_status();
    EXPECT_EQ(status.state, c.final_state);
    EXPECT_EQ(audit_records().size(), c.newer_state ? 1u : 2u);
    EXPECT_TRUE(late_reason().empty());
  }
}

// The watcher launched takes the lock over the note of one that ended a moment ago, and writes
// its own note a moment later: the start waits for its child's own claim, and does not take the
// old note for another watcher's.
TEST_F(ControllerTest, AStartIsNotMisledByTheNoteAnEndedWatcherLeft) {
  const int ended = pc().start("/bin/true", {}, "");
  ASSERT_TRUE(eventually([&] { return !pc().alive(ended); }));
  base::write_file(state::watcher_lock_path(), std::to_string(ended));
  set_env(CHILD_ROLE, "late-note");
  const std::string late_note =
      script("late_note.sh", "exec '" + pc().current_executable() +
                                 "' --gtest_filter=ControllerChild.DISABLED_Runs "
                                 "--gtest_also_run_disabled_tests >/dev/null");
  ControlServices waits = services();
  waits.claim_wait_seconds = CLAIM_WAIT_SECONDS;
  const PreflightResult result = start_watcher_subprocess(late_note, waits);
  // The child, whatever the answer, is ended with the stand-ins.
  ASSERT_TRUE(eventually([&] { return watcher_lock_holder().value_or(ended) != ended; }, 60));
  const int holder = standins_.track(*watcher_lock_holder());
  EXPECT_EQ(result.message, "started pid=" + std::to_string(holder));
  EXPECT_EQ(state::read_runtime_status().watcher_pid, holder);
}

// A lock whose note names no process that fits: a start waits the moment it takes the holder
// to write its note, then refuses naming it, or without a pid when none comes; nothing raises.
TEST_F(ControllerTest, AStartWaitsForTheHoldersNoteAndNeverFailsOnABadOne) {
  const int unrelated = start_sleep();
  for (const char* note : {"", "abc", "-5", "99999999999"}) {
    SCOPED_TRACE(note);
    auto lock = platform::FileLock::try_lock(state::watcher_lock_path());
    ASSERT_TRUE(lock);
    lock->write_note(note);
    PreflightResult result = start(polite_watcher());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Watcher already running");
    // A holder that names no process cannot be ended by force: while it holds the lock, no
    // stop claims that it has ended.
    write_status("WATCHING", unrelated);
    result = stop_watcher(0.0, false);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Failed to terminate pid=0: the watcher lock names no process");
    EXPECT_TRUE(pc().alive(unrelated));
  }
  auto lock = platform::FileLock::try_lock(state::watcher_lock_path());
  ASSERT_TRUE(lock);
  lock->write_note("");
  std::thread noted([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lock->write_note("4242");
  });
  const PreflightResult result = start(polite_watcher());
  noted.join();
  EXPECT_EQ(result.message, "Watcher already running pid=4242");
}

// A child that ends before it claims the folder (here after half a second, within the wait for
// its claim) did not start, whatever the wait.
TEST_F(ControllerTest, AChildThatEndsBeforeItsClaimFailsTheStart) {
  ControlServices waits = services();
  waits.claim_wait_seconds = CLAIM_WAIT_SECONDS;
  const PreflightResult result =
      start_watcher_subprocess(script("late.sh", "sleep 0.5; exit 1"), waits);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Watcher failed to start");
  EXPECT_EQ(state::read_runtime_status().state, "ERROR");
}

// A watcher that gave up because the data folder refuses it (its lock file cannot be opened):
// the reason reaches the start's answer, the status and the record.
TEST_F(ControllerTest, AStartRefusedForAnUnwritableLockFileSaysWhy) {
  fs::create_directories(state::watcher_lock_path());
  const PreflightResult result = start(script("quit.sh", "exit 1"));
  EXPECT_FALSE(result.ok);
  const std::string why =
      "cannot write the data folder " + state::data_dir().string() + ": Is a directory";
  EXPECT_EQ(result.message, "Watcher failed to start: " + why);
  const state::RuntimeStatus status = state::read_runtime_status();
  EXPECT_EQ(status.state, "ERROR");
  EXPECT_EQ(unstamped(status.last_action), "Error: watcher exited during startup: " + why);
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["event_detail"], *status.last_action);
}

// A stop that cannot write its STOPPING record or its flag (a full disk, a lock file that cannot
// be opened, a folder where the flag goes) answers why, ends nothing and leaves the status as it
// was: no stop is claimed that did not happen.
TEST_F(ControllerTest, AStopThatCannotWriteItsRecordOrItsFlagSaysWhyAndClaimsNothing) {
  const int pid = started_pid(start(stubborn_watcher()));  // would end on nothing but a kill
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string reason;  // what the answer begins with
  };
  const std::string data = state::data_dir().string();
  const Case cases[] = {
      {"full disk",
       [] { platform::add_file_fault({.folder = state::data_dir(), .code = ENOSPC, .times = 0}); },
       "Failed to stop: [Errno 28] No space left on device: '" + data},
      {"status lock cannot be opened",
       [] { fs::create_directories(state::runtime_status_lock_path()); },
       "Failed to stop: [Errno 21] Is a directory: '" + state::runtime_status_lock_path().string() +
           "'"},
      {"flag cannot be written", [] { fs::create_directories(state::stop_flag_path()); },
       "Failed to stop: [Errno 21] Is a directory: '" + state::stop_flag_path().string() + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const state::RuntimeStatus before = state::read_runtime_status();
    c.fault();
    const PreflightResult result = stop_watcher(0.0);
    platform::clear_file_faults();
    fs::remove_all(state::runtime_status_lock_path());
    fs::remove_all(state::stop_flag_path());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.starts_with(c.reason)) << result.message;
    state::RuntimeStatus after = state::read_runtime_status();
    after.heartbeat_at = before.heartbeat_at;  // STOPPING taken back is written anew
    EXPECT_EQ(after, before);
    EXPECT_TRUE(pc().alive(pid));
    EXPECT_EQ(audit_records().size(), 1u);  // the start's
  }
  EXPECT_TRUE(stop_watcher(0.0).ok);
  EXPECT_TRUE(eventually([&] { return !pc().alive(pid); }));
}

// A watcher frozen while it holds the status's lock (suspended, in a debugger) holds up neither
// the status nor the stop: STOPPING is left out after a bounded wait, and the stop goes on to
// terminate and kill it, then writes STOPPED, within its own timings plus that bound.
TEST_F(ControllerTest, AWatcherFrozenHoldingTheStatusLockIsStoppedWithinTheStopsTimings) {
  const int frozen = start_child("frozen");
  write_runtime_status_unlocked("WATCHING", frozen);
  std::atomic<bool> stopping = true;
  std::atomic<int> slow_reads = 0;
  std::thread reader([&] {
    while (stopping) {
      const auto asked = std::chrono::steady_clock::now();
      if (state::read_runtime_status().state.empty() ||
          std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(500))
        ++slow_reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  platform::FakeClock soft_wait;  // the 8 s soft wait passes at once
  const auto begun = std::chrono::steady_clock::now();
  std::future<PreflightResult> stopping_done =
      std::async(std::launch::async, [&] { return stop_watcher(std::nullopt, true, &soft_wait); });
  if (stopping_done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the stop waits for the status's lock without a bound";
    pc().open(frozen)->kill();  // lets the stop go on, so that the test ends
  }
  const PreflightResult result = stopping_done.get();
  const auto took = std::chrono::steady_clock::now() - begun;
  stopping = false;
  reader.join();
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_NEAR(soft_wait.monotonic() - 1000.0, 8.0, 0.3);
  // The lock's bound (2 s), the wait after the terminate (3 s), and slack for a loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(slow_reads, 0);
  EXPECT_FALSE(children_.back()->passed(5));  // killed
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["watcher_pid"], frozen);
}

// The watcher the stop ended is gone, but another one was started meanwhile (by hand, or by
// another console) and its record is in the status: the stop writes no STOPPED over it, records
// no stop, and says that a watcher runs.
TEST_F(ControllerTest, AStopWhoseStoppedRecordWouldReplaceAWatcherStartedMeanwhileIsNoSuccess) {
  const int old = started_pid(start(stubborn_watcher()));
  int newer = 0;
  simdesk::testing::ScriptedClock scripted(clock);
  scripted.at(0.1, [&] {
    newer = start_child("stubborn");
    write_status("WATCHING", newer);
    pc().open(old)->kill();
    ASSERT_TRUE(eventually([&] { return !pc().alive(old); }));
  });
  const PreflightResult result = stop_watcher(std::nullopt, true, &scripted);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "A watcher started meanwhile is running pid=" + std::to_string(newer));
  const state::RuntimeStatus status = state::read_runtime_status();
  EXPECT_EQ(status.state, "WATCHING");
  EXPECT_EQ(status.watcher_pid, newer);
  _join_watcher_supervisors();
  EXPECT_EQ(audit_records().size(), 1u);  // the start's: no stop, and no end of the old one
  EXPECT_TRUE(pc().alive(newer));
}

// The supervision records no end over another console's stop under way (it wrote STOPPING
// before it ended the watcher), nor over the status of a newer watcher that holds the lock.
TEST_F(ControllerTest, TheSupervisionLeavesAStopUnderWayAndANewerWatcherAlone) {
  const std::string publish =
      "printf '{\"state\": \"WATCHING\", \"watcher_pid\": %s}' $$ > \"$STANDIN_STATUS\"; ";
  for (bool stopping : {true, false}) {
    SCOPED_TRACE(stopping ? "another console's stop" : "a newer watcher");
    fs::remove(state::audit_path());
    const int pid = started_pid(start(script("standin.sh", publish + "exec sleep 30")));
    ASSERT_TRUE(eventually([&] { return state::read_runtime_status().state == "WATCHING"; }));
    if (stopping) {
      write_status("STOPPING", pid);
    } else {
      start_child("stubborn");
    }
    pc().open(pid)->kill();
    ASSERT_TRUE(eventually([&] { return !pc().alive(pid); }));
    _join_watcher_supervisors();
    const state::RuntimeStatus status = state::read_runtime_status();
    EXPECT_EQ(status.state, stopping ? "STOPPING" : "WATCHING");
    EXPECT_EQ(status.watcher_pid, pid);
    EXPECT_EQ(audit_records().size(), 1u);  // the start's
    children_.clear();
  }
}

// A console that starts finds the watch an earlier console left: an active state whose watcher
// holds no lock ended with that console and is recorded as ended; anything else is left alone.
TEST_F(ControllerTest, AWatchAnEarlierConsoleLeftActiveIsRecordedAsEnded) {
  const int dead = pc().start("/bin/true", {}, "");
  ASSERT_TRUE(eventually([&] { return !pc().alive(dead); }));
  struct Case {
    const char* state;
    std::optional<std::int64_t> pid;
    const char* holder;  // a role of ControllerChild holding the lock, or nullptr
    bool recorded;
  };
  const Case cases[] = {
      {"WATCHING", dead, nullptr, true},         {"STARTING", std::nullopt, nullptr, true},
      {"STOPPING", dead, nullptr, true},         {"EXCEL_WAIT", dead, nullptr, true},
      {"CALCULATING", dead, nullptr, true},      {"SENT", dead, nullptr, false},
      {"STOPPED", std::nullopt, nullptr, false}, {"IDLE", dead, nullptr, true},
      {"WATCHING", 0, "stubborn", false},        {"WATCHING", dead, "stubborn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.holder ? " held" : ""));
    fs::remove(state::audit_path());
    std::optional<std::int64_t> pid = c.pid;
    if (c.holder) {
      const int holder = start_child(c.holder);
      if (pid == 0) pid = holder;
    }
    write_status(c.state, pid, "25-10 47-");
    EXPECT_EQ(record_orphaned_watch(), c.recorded);
    const state::RuntimeStatus status = state::read_runtime_status();
    const auto records = audit_records();
    if (c.recorded) {
      EXPECT_EQ(status.state, "ERROR");
      EXPECT_EQ(unstamped(status.last_action), "Error: Watcher ended unexpectedly");
      EXPECT_EQ(status.watcher_pid, pid);
      EXPECT_EQ(status.last_quote, "25-10 47-");
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0]["event_detail"], *status.last_action);
      EXPECT_EQ(records[0]["name"], "Desk A");
      EXPECT_EQ(records[0]["watcher_pid"], pid ? Json(*pid) : Json(nullptr));
    } else {
      EXPECT_EQ(status.state, c.state);
      EXPECT_TRUE(records.empty());
    }
    children_.clear();
  }
}

TEST_F(ControllerTest, AnIdleStateWithOurWatcherStillAliveRefusesASecondWatcher) {
  const int pid = started_pid(start(polite_watcher()));
  write_status("SENT", pid);  // a loop-mode watcher keeps running after a send
  PreflightResult second = start(polite_watcher());
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.message, "Watcher already running pid=" + std::to_string(pid));
}

TEST_F(ControllerTest, AStaleStatusIsClearedAndTheStartGoesOn) {
  const int dead = pc().start("/bin/true", {}, "");
  ASSERT_TRUE(eventually([&] { return !pc().alive(dead); }));
  for (const char* state : {"STARTING", "WATCHING", "ERROR"}) {
    SCOPED_TRACE(state);
    write_status(state, dead);
    PreflightResult result = start(polite_watcher());
    ASSERT_TRUE(result.ok) << result.message;
    const int pid = started_pid(result);
    state::RuntimeStatus status = state::read_runtime_status();
    EXPECT_EQ(status.state, "STARTING");
    EXPECT_EQ(status.watcher_pid, pid);
    EXPECT_EQ(status.instrument, "25-10");
    EXPECT_TRUE(stop_watcher(0.0, false).ok);
  }
}

TEST_F(ControllerTest, ACorruptOrMissingStatusFileDoesNotBlockTheStart) {
  base::write_file(state::runtime_status_path(), "{not json");
  EXPECT_TRUE(start(polite_watcher()).ok);
  EXPECT_TRUE(stop_watcher(0.0, false).ok);
  fs::remove(state::runtime_status_path());
  EXPECT_TRUE(start(polite_watcher()).ok);
}

TEST_F(ControllerTest, AStartedWatcherGetsItsPidRecordedAndAStartedAuditRecord) {
  base::write_file(state::stop_flag_path(), "stop\n");  // left over from an earlier stop
  set_env("VELMO_SIGNING_PRIVATE_KEY", "secret");
  const std::string exe =
      script("env.sh", "env > \"$PWD/env.txt\"; echo \"$*\" > \"$PWD/args.txt\"; exec sleep 30");
  PreflightResult result = start(exe);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "started pid=" + std::to_string(started_pid(result)));
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "args.txt"); }));
  EXPECT_EQ(base::read_file(root_ / "args.txt"), "--run-profile\n");
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "env.txt"); }));
  const std::string env = base::read_file(root_ / "env.txt");
  EXPECT_EQ(env.find("VELMO_SIGNING_PRIVATE_KEY"), std::string::npos);
  EXPECT_NE(env.find("STANDIN_FLAG"), std::string::npos);
  EXPECT_FALSE(fs::exists(state::stop_flag_path()));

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
  PreflightResult result = start(polite_watcher());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Profile signature required");
  state::RuntimeStatus status = state::read_runtime_status();
  EXPECT_EQ(status.state, "ERROR");
  EXPECT_NE(status.last_action->find("Error: Profile signature required"), std::string::npos);
  EXPECT_EQ(status.instrument, "25-10");
  auto records = audit_records();
  ASSERT_EQ(records.size(), 2u);  // the preflight's own, then the start's
  EXPECT_EQ(records[1]["name"], "Desk A");
  EXPECT_FALSE(records[1].contains("watcher_pid"));

  fs::remove(state::profile_path());
  result = start(polite_watcher());
  EXPECT_FALSE(result.ok);
  status = state::read_runtime_status();
  EXPECT_EQ(status.state, "ERROR");
  EXPECT_EQ(*status.last_action, status.last_action->substr(0, 11) + "Error: " + result.message);
  EXPECT_EQ(status.instrument, "");
  records = audit_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["name"], "");
  EXPECT_FALSE(fs::exists(root_ / "ended-on-flag"));
}

TEST_F(ControllerTest, AChildThatEndsAtOnceFailsTheStart) {
  PreflightResult result = start(script("quit.sh", "exit 1"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Watcher failed to start");
  state::RuntimeStatus status = state::read_runtime_status();
  EXPECT_EQ(status.state, "ERROR");
  ASSERT_TRUE(status.watcher_pid);
  EXPECT_NE(status.last_action->find("Error: watcher exited during startup"), std::string::npos);
  auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["watcher_pid"], *status.watcher_pid);
}

TEST_F(ControllerTest, AStatusThatTheChildWroteItselfIsNotOverwritten) {
  const std::string own = R"({"state": "ERROR", "last_action": "child own"})";
  for (const char* tail : {"exit 1", "exec sleep 30"}) {
    SCOPED_TRACE(tail);
    fs::remove(state::runtime_status_path());
    const std::string exe =
        script("own.sh", "printf '%s' '" + own + "' > \"$STANDIN_STATUS\"; " + tail);
    PreflightResult result = start(exe);
    if (result.ok) started_pid(result);
    EXPECT_EQ(state::read_runtime_status().last_action, "child own");
  }
}

TEST_F(ControllerTest, ASoftStopEndsAWatcherThatObeysTheFlag) {
  const int pid = started_pid(start(polite_watcher()));
  PreflightResult result = stop_watcher();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "stopped");
  EXPECT_TRUE(fs::exists(root_ / "ended-on-flag"));
  EXPECT_FALSE(pc().alive(pid));
  EXPECT_TRUE(fs::exists(state::stop_flag_path()));
  EXPECT_EQ(base::read_file(state::stop_flag_path()), "stop\n");
  state::RuntimeStatus status = state::read_runtime_status();
  EXPECT_EQ(status.state, "STOPPED");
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
  const int pid = started_pid(start(stubborn_watcher()));
  platform::FakeClock clock;
  const auto begun = std::chrono::steady_clock::now();
  PreflightResult result = stop_watcher(std::nullopt, true, &clock);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_GE(clock.monotonic() - 1000.0, 8.0);  // the whole soft wait, on the injected clock
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2900));
  EXPECT_TRUE(eventually([&] { return !pc().alive(pid); }));  // the kill is not waited for
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
}

TEST_F(ControllerTest, AWatcherThatCannotBeTiedToThisProcessStillRunsWithTheSuffix) {
  platform::add_process_fault({.op = "job.assign", .code = EPERM, .times = 1});
  PreflightResult result = start(polite_watcher());
  EXPECT_TRUE(result.ok);
  const int pid = started_pid(result);
  EXPECT_EQ(result.message,
            "started pid=" + std::to_string(pid) + " \u00b7 console-close kill unavailable");
  EXPECT_TRUE(pc().alive(pid));
  EXPECT_EQ(state::read_runtime_status().watcher_pid, pid);
  EXPECT_EQ(audit_records().size(), 1u);
  // The next start is tied again.
  EXPECT_TRUE(stop_watcher(2.0).ok);
  result = start(polite_watcher());
  EXPECT_EQ(result.message, "started pid=" + std::to_string(started_pid(result)));
}

TEST_F(ControllerTest, AFailedTerminateIsReportedAndLeavesStopping) {
  const int pid = started_pid(start(stubborn_watcher()));
  platform::add_process_fault({.op = "terminate", .code = EPERM, .times = 1});
  PreflightResult result = stop_watcher(0.0);
  EXPECT_FALSE(result.ok);
  const std::string id = std::to_string(pid);
  EXPECT_EQ(result.message, "Failed to terminate pid=" + id + ": Access denied (pid=" + id + ")");
  state::RuntimeStatus status = state::read_runtime_status();
  EXPECT_EQ(status.state, "STOPPING");
  EXPECT_EQ(status.watcher_pid, pid);
  EXPECT_TRUE(pc().alive(pid));
  EXPECT_EQ(audit_records().size(), 1u);  // the start's only

  platform::add_process_fault({.op = "kill", .code = EPERM, .times = 1});
  platform::FakeClock clock;
  result = stop_watcher(0.0, true, &clock);  // terminated, 3 s, and the kill refused
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(state::read_runtime_status().state, "STOPPING");
}

TEST_F(ControllerTest, AStopWithNoWatcherWritesTheRecordsWithoutAnAuditRecord) {
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt);
    fs::remove(state::runtime_status_path());
    if (corrupt) base::write_file(state::runtime_status_path(), "][");
    PreflightResult result = stop_watcher();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
    EXPECT_TRUE(fs::exists(state::stop_flag_path()));
  }
  EXPECT_TRUE(audit_records().empty());
}

TEST_F(ControllerTest, AnUnrelatedProcessUnderTheRecordedPidIsNeverSignalled) {
  const int unrelated = start_sleep();
  write_status("WATCHING", unrelated);
  platform::FakeClock clock;
  PreflightResult result = stop_watcher(std::nullopt, true, &clock);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(pc().alive(unrelated));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
  auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["watcher_pid"], unrelated);
}

// Only a stop that finds the watch already over (STOPPED, and no live process under the
// recorded id) leaves its record out; STOPPED beside a live process, our watcher or any other,
// is recorded like any other state.
TEST_F(ControllerTest, OnlyAStoppedStatusWithNoLiveProcessLeavesTheRecordOut) {
  const int unrelated = start_sleep();
  struct Case {
    const char* name;
    const char* state;
    bool our_watcher;
    std::optional<std::int64_t> pid;
    std::size_t records;
  };
  const Case cases[] = {
      {"stopped", "STOPPED", false, std::nullopt, 0},
      {"stopped beside an unrelated process", "STOPPED", false, unrelated, 1},
      {"stopped beside our live watcher", "STOPPED", true, std::nullopt, 1},
      {"error", "ERROR", false, std::nullopt, 1},
      {"watching", "WATCHING", false, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::int64_t> pid = c.pid;
    if (c.our_watcher) pid = started_pid(start(polite_watcher()));
    fs::remove(state::audit_path());
    write_status(c.state, pid);
    EXPECT_TRUE(stop_watcher(2.0).ok);
    const std::vector<Json> records = audit_records();
    ASSERT_EQ(records.size(), c.records);
    if (c.records) {
      EXPECT_EQ(records[0]["watcher_pid"], pid ? Json(*pid) : Json(nullptr));
    }
    if (c.our_watcher) {
      EXPECT_TRUE(eventually([&] { return !pc().alive(static_cast<int>(*pid)); }));
    }
  }
  EXPECT_TRUE(pc().alive(unrelated));
}

// The policy poller stops a watch whose profile no longer reads: the stop is recorded all the
// same, with an empty name.
TEST_F(ControllerTest, AStopIsRecordedWhenTheProfileIsNoLongerJson) {
  write_status("WATCHING", std::nullopt);
  base::write_file(state::profile_path(), "{broken");
  EXPECT_TRUE(stop_watcher(0.0).ok);
  const std::vector<Json> records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["event"], "STATUS");
  EXPECT_EQ(records[0]["name"], "");
}

TEST_F(ControllerTest, AWatcherAlreadyGoneCountsAsStopped) {
  const int pid = started_pid(start(stubborn_watcher()));
  pc().open(pid)->kill();
  ASSERT_TRUE(eventually([&] { return !pc().alive(pid); }));
  PreflightResult result = stop_watcher(0.0);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
}

// A stop that comes while the watcher sends: the watcher publishes the send's quote and P&L
// after the stop has begun, and the stop's STOPPED keeps them (and so does the next start).
TEST_F(ControllerTest, AStopDuringASendKeepsTheSendsQuoteAndPnl) {
  const std::string exe = script(
      "sending.sh",
      "printf '{\"state\": \"WATCHING\", \"watcher_pid\": %s, \"last_quote\": \"25-10 48+\", "
      "\"last_pnl\": 250.0}' $$ > \"$STANDIN_STATUS\"; "
      "while [ ! -e \"$STANDIN_FLAG\" ]; do sleep 0.02; done; "
      "printf '{\"state\": \"SENT\", \"watcher_pid\": %s, \"last_quote\": \"25-10 47-\", "
      "\"last_pnl\": -1500.0}' $$ > \"$STANDIN_STATUS\"");
  const int pid = started_pid(start(exe));
  ASSERT_TRUE(eventually([&] { return state::read_runtime_status().last_quote == "25-10 48+"; }));
  EXPECT_TRUE(stop_watcher().ok);
  state::RuntimeStatus status = state::read_runtime_status();
  EXPECT_EQ(status.state, "STOPPED");
  EXPECT_EQ(status.last_quote, "25-10 47-");
  EXPECT_EQ(status.last_pnl, -1500.0);
  const auto records = audit_records();
  EXPECT_EQ(records.back()["detail"]["last_quote"], "25-10 47-");
  EXPECT_EQ(records.back()["watcher_pid"], pid);

  started_pid(start(polite_watcher()));
  status = state::read_runtime_status();
  EXPECT_EQ(status.last_quote, "25-10 47-");
  EXPECT_EQ(status.last_pnl, -1500.0);
}

// A watcher that ends without publishing a final state is reaped at once and recorded: ERROR
// "Watcher ended unexpectedly" with how it ended, and one STATUS audit record. One that ends
// after a final state of its own is left as it recorded itself.
TEST_F(ControllerTest, AWatcherThatEndsWithoutAFinalStateIsRecordedAsEndedUnexpectedly) {
  const std::string publish =
      "printf '{\"state\": \"%s\", \"watcher_pid\": %s, \"last_quote\": \"25-10 47-\"}' ";
  struct Case {
    const char* name;
    std::string body;
    bool killed;
    std::string action;  // empty: the watcher's own record stays
  };
  const Case cases[] = {
      {"killed", publish + "WATCHING $$ > \"$STANDIN_STATUS\"; exec sleep 30", true,
       "Error: Watcher ended unexpectedly (signal 9)"},
      {"crashed", publish + "WATCHING $$ > \"$STANDIN_STATUS\"; sleep 1; exit 3", false,
       "Error: Watcher ended unexpectedly (exit status 3)"},
      {"one-shot done", publish + "SENT $$ > \"$STANDIN_STATUS\"; sleep 1; exit 0", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state::audit_path());
    const int pid = started_pid(start(script("standin.sh", c.body)));
    ASSERT_TRUE(eventually([&] { return state::read_runtime_status().last_quote.has_value(); }));
    if (c.killed) pc().open(pid)->kill();
    ASSERT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
        << "not reaped";
    _join_watcher_supervisors();
    const state::RuntimeStatus status = state::read_runtime_status();
    EXPECT_EQ(status.watcher_pid, pid);
    EXPECT_EQ(status.last_quote, "25-10 47-");
    const auto records = audit_records();
    if (c.action.empty()) {
      EXPECT_EQ(status.state, "SENT");
      EXPECT_EQ(records.size(), 1u);  // the start's
      continue;
    }
    EXPECT_EQ(status.state, "ERROR");
    EXPECT_EQ(unstamped(status.last_action), c.action);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["event_detail"], *status.last_action);
    EXPECT_EQ(records[1]["detail"]["state"], "ERROR");
    EXPECT_EQ(records[1]["watcher_pid"], pid);
    EXPECT_EQ(records[1]["name"], "Desk A");
  }
}

TEST_F(ControllerTest, ConcurrentStopsDoNotInterleave) {
  started_pid(start(polite_watcher()));
  PreflightResult first, second;
  std::thread a([&] { first = stop_watcher(); });
  std::thread b([&] { second = stop_watcher(); });
  a.join();
  b.join();
  EXPECT_TRUE(first.ok);
  EXPECT_TRUE(second.ok);
  // The later stop finds the watcher already stopped and records nothing of its own.
  EXPECT_EQ(audit_records().size(), 2u);
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
}

TEST_F(ControllerTest, AStopWithoutAuditLoadsNothingAndRecordsNothing) {
  started_pid(start(polite_watcher()));
  fs::remove(state::profile_path());
  EXPECT_TRUE(stop_watcher(2.0, false).ok);
  EXPECT_EQ(audit_records().size(), 1u);  // only the start's
}

// ---- preflight ----

// One preflight case: a change to the desktop and to the profile, and the expected message.
struct PreflightCase {
  const char* name;
  std::function<void(ControllerTest&)> desk;
  std::function<void(state::TraderProfile&)> edit;
  std::string message;
};

void PrintTo(const PreflightCase& c, std::ostream* os) {
  *os << c.name;
}

class PreflightTest : public ControllerTest, public ::testing::WithParamInterface<PreflightCase> {};

void no_change(ControllerTest&) {}
void same_profile(state::TraderProfile&) {}

std::vector<PreflightCase> preflight_cases() {
  const std::string EXCEL = "Excel preflight failed: ";
  return {
      {"AllChecksPass", no_change, same_profile, "ok"},
      {"PnlCellEmpty", no_change, [](state::TraderProfile& p) { p.pnl_cell = ""; },
       "pnl_cell must be a cell like D19, got ''"},
      // What a watch would fail on only at its first line or quote.
      {"ThresholdNotFinite", no_change, [](state::TraderProfile& p) { p.threshold = std::nan(""); },
       "Threshold must be a finite number, got nan"},
      {"YieldPrefixNotFinite", no_change, [](state::TraderProfile& p) { p.yield_prefix = "inf"; },
       "Yield_prefix must be a finite number, got 'inf'"},
      {"TemplateThatCannotBeFilled", no_change,
       [](state::TraderProfile& p) { p.message_template = "{instrument} {raw_token!x}"; },
       "Message_template cannot be filled: Unknown conversion specifier x"},
      {"TemplateThatFillsOnlyWithSomeValues", no_change,
       [](state::TraderProfile& p) { p.message_template = "{instrument} {side:{pnl}} ㅎㅈ"; },
       "Message_template cannot be filled: Nested fields are not supported in the message "
       "template: {side:{pnl}}"},
      // The workbook itself refuses the cell (HRESULT 0x800A03EC), naming no field.
      {"CellThatNoWorksheetHas", no_change,
       [](state::TraderProfile& p) { p.yield_input_cell = "C0"; },
       "yield_input_cell must be a cell like D19, got 'C0'"},
      {"SlashesAndCaseDiffer", no_change,
       [](state::TraderProfile& p) { p.excel_workbook = "c:/desk/BOOK1.xlsx"; }, "ok"},
      {"SameFileNameInAnotherFolder", no_change,
       [](state::TraderProfile& p) { p.excel_workbook = "D:\\Archive\\BOOK1.XLSX"; }, "ok"},
      {"PathThatResolvesToTheOpenWorkbook", no_change,
       [](state::TraderProfile& p) { p.excel_workbook = "C:\\Desk\\Book1.xlsx\\."; }, "ok"},
      {"WorkbookNotOpen", no_change,
       [](state::TraderProfile& p) { p.excel_workbook = "C:\\Desk\\Other.xlsx"; },
       EXCEL + "Workbook 'C:\\Desk\\Other.xlsx' is not open in Excel"},
      {"ExcelNotRunning", [](ControllerTest& t) { t.call("excel.quit"); }, same_profile,
       EXCEL + "Workbook 'C:\\Desk\\Book1.xlsx' is not open in Excel"},
      {"SheetMissing", no_change, [](state::TraderProfile& p) { p.excel_sheet = "Nope"; },
       EXCEL + "Worksheet 'Nope' not found"},
      {"ManualCalculation",
       [](ControllerTest& t) {
         t.call("excel.set_calculation", {{"mode", "manual"}});
       },
       same_profile, EXCEL + "Excel Calculation must be Automatic (preflight), got -4135"},
      {"YieldPrefixTextThatIsANumber", no_change,
       [](state::TraderProfile& p) { p.yield_prefix = " 3.5 "; }, "ok"},
      {"YieldPrefixTextThatIsNoNumber", no_change,
       [](state::TraderProfile& p) { p.yield_prefix = "abc"; },
       EXCEL + "could not convert string to float: 'abc'"},
      {"EmptyCellsPass",
       [](ControllerTest& t) {
         for (const char* cell : {"D19", "E19"})
           t.call("excel.set_cell", {{"workbook", "C:\\Desk\\Book1.xlsx"},
                                     {"sheet", "Sheet1"},
                                     {"address", cell},
                                     {"value", nullptr}});
       },
       same_profile, "ok"},
      {"CellReadFails",
       [](ControllerTest& t) {
         t.excel_fault({{"op", "ws.range_value"}, {"hresult", "fail"}, {"times", 0}});
       },
       same_profile, EXCEL + "Unspecified error (HRESULT 0x80004005)"},
      {"SourceWindowMissing",
       [](ControllerTest& t) {
         t.call("desktop.end_process", {{"pid", t.process_of("VelmoMessenger.exe")}});
       },
       same_profile, "Source preflight failed: Process not running: 'VelmoMessenger.exe'"},
      {"SendTargetNotRunning",
       [](ControllerTest& t) {
         t.call("desktop.end_process", {{"pid", t.process_of("notepad.exe")}});
       },
       same_profile, "Send target preflight failed: notepad.exe is not running"},
  };
}

TEST_P(PreflightTest, GivesTheFirstFailingChecksReasonAndReleasesTheWorkbook) {
  const PreflightCase& c = GetParam();
  c.desk(*this);
  state::TraderProfile p = profile();
  c.edit(p);
  PreflightResult result = check(p);
  EXPECT_EQ(result.message, c.message);
  EXPECT_EQ(result.ok, c.message == "ok");
  EXPECT_EQ(live_com_references(), 0);
  EXPECT_TRUE(audit_records().empty());
  EXPECT_FALSE(fs::exists(state::runtime_status_path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PreflightTest, ::testing::ValuesIn(preflight_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkbookIdentity, TheSameFileOrTheResolvedPathIsAcceptedAndAnotherFileShown) {
  const excel::PathContext paths{"C:\\Users\\trader", "C:\\Work"};
  const excel::PathContext homeless{std::nullopt, "C:\\Work"};
  struct Case {
    const char* profile;
    const char* open;
    bool same;
    const excel::PathContext* context = nullptr;  // null: paths
  };
  const Case cases[] = {
      {"C:/Data/Book1.xlsx", "c:\\data\\book1.xlsx", true},
      {"C:\\Data\\Book1.xlsx", "D:\\Archive\\BOOK1.XLSX", true},
      {"C:\\Data\\Book1.xlsx", "C:\\Data\\Book2.xlsx", false},
      {"C:\\Data\\Book1.xlsx\\.", "C:\\Data\\Book1.xlsx", true},
      {"~\\Books\\..", "C:\\Users\\trader", true},
      {"~\\Books\\..", "C:\\Users\\trader", false, &homeless},
      {"Books\\Q1\\..", "C:\\Work\\Books", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " / " + c.open);
    auto mismatch = _workbook_mismatch(c.profile, c.open, c.context ? *c.context : paths);
    EXPECT_EQ(!mismatch, c.same) << mismatch.value_or("");
  }
  EXPECT_EQ(_workbook_mismatch("C:\\Data\\Book1.xlsx", "C:\\Data\\Book2.xlsx", paths),
            "Workbook FullName mismatch profile='C:\\\\Data\\\\Book1.xlsx' "
            "open='C:\\\\Data\\\\Book2.xlsx'");
}

TEST_F(ControllerTest, AMissingSignatureFailsBeforeExcelWithOneAuditRecord) {
  use_pilot_mode();
  call("excel.quit");  // Excel is never reached
  PreflightResult result = check(profile());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Profile signature required");
  EXPECT_FALSE(fs::exists(state::runtime_status_path()));
  auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["event"], "STATUS");
  const std::string action = records[0]["event_detail"];
  EXPECT_EQ(action.substr(10), " Error: Profile signature required");
  EXPECT_EQ(records[0]["detail"]["state"], "ERROR");
  EXPECT_EQ(records[0]["name"], "Desk A");
}

TEST_F(ControllerTest, AFailingExcelCheckFailsTheStartWithItsReason) {
  call("excel.set_calculation", {{"mode", "manual"}});
  PreflightResult result = start(polite_watcher());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message,
            "Excel preflight failed: Excel Calculation must be Automatic (preflight), got -4135");
  EXPECT_EQ(state::read_runtime_status().state, "ERROR");
  EXPECT_EQ(audit_records().size(), 1u);  // the start's only
}

// ---- open workbook list ----

TEST_F(ControllerTest, OpenWorkbooksAreListedInOrderWithTheirSheets) {
  open_book("D:\\Other\\Book2.xlsx", {"B", "C"});
  const Json list = list_open_workbooks(&platform.com());
  EXPECT_EQ(list.dump(), Json::parse(R"([
      {"name": "Book1.xlsx", "full_name": "C:\\Desk\\Book1.xlsx", "sheets": ["Sheet1", "Notes"]},
      {"name": "Book2.xlsx", "full_name": "D:\\Other\\Book2.xlsx", "sheets": ["Sheet1", "B", "C"]}
    ])")
                             .dump());
  EXPECT_EQ(live_com_references(), 0);
}

TEST_F(ControllerTest, AnUnreadableWorkbookIsLeftOutAndUnlistableSheetsAreEmpty) {
  open_book("D:\\Other\\Book2.xlsx", {"B", "C"});
  open_book("D:\\Other\\Book3.xlsx", {"B"});
  excel_fault({{"op", "wb.full_name"},
               {"hresult", "fail"},
               {"times", 0},
               {"workbook", "C:\\Desk\\Book1.xlsx"}});
  excel_fault({{"op", "ws.name"}, {"hresult", "fail"}, {"nth", 2}});  // Book2's second sheet
  const Json list = list_open_workbooks(&platform.com());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Book2.xlsx");
  EXPECT_EQ(list[0]["sheets"], Json::array());
  EXPECT_EQ(list[1]["sheets"], Json({"Sheet1", "B"}));
}

TEST_F(ControllerTest, NoExcelOrNoAutomationListsNothing) {
  excel_fault({{"op", "com.available"}, {"hresult", "fail"}, {"times", 0}});
  EXPECT_EQ(list_open_workbooks(&platform.com()), Json::array());
  call("excel.fault.clear");
  call("excel.close", {{"workbook", "C:\\Desk\\Book1.xlsx"}});
  EXPECT_EQ(list_open_workbooks(&platform.com()), Json::array());  // Excel with no workbook
  call("excel.quit");
  EXPECT_EQ(list_open_workbooks(&platform.com()), Json::array());
}

TEST_F(ControllerTest, AFailingWorkbookCountIsRaised) {
  excel_fault({{"op", "app.workbooks_count"}, {"hresult", "fail"}});
  EXPECT_THROW(list_open_workbooks(&platform.com()), platform::ComError);
}

}  // namespace
}  // namespace orvane::app::watch
