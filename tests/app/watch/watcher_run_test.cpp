// The watcher run against the simulated desktop in this process, on a fake clock: the exits and
// records that the end-to-end scenarios cannot reach quickly or at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/identity/identity_fixture.h"
#include "app/state/audit.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/watch/watcher_claim.h"
#include "app/watch/watcher_lock.h"
#include "app/watch/watcher_profile.h"
#include "base/file.h"
#include "base/json.h"
#include "core/logger.h"
#include "platform/file_io.h"
#include "simdesk/desk_fixture.h"
#include "support/child_processes.h"

namespace orvane::app::watch {
namespace {

namespace fs = std::filesystem;
using base::Json;

class WatcherRunTest : public orvane::testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    core::reset_logging_for_tests();
    desk.load_demo();
    profile = simdesk::demo_desk_profile();
  }
  void TearDown() override {
    core::reset_logging_for_tests();
    TempHomeTest::TearDown();
  }

  fs::path data() const { return local_ / "Orvane-dev"; }
  void chat_at(double t, const std::string& text) {
    clock.at(t, [this, text] {
      desk.call("chat.append",
                Json{{"room", "Bond Desk"}, {"sender", "kim"}, {"time", "09:30"}, {"text", text}});
    });
  }
  void stop_at(double t) {
    clock.at(t, [this] { base::write_file(data() / "watcher.stop", ""); });
  }
  int run(const state::DeveloperDefaults& defaults = state::DEFAULTS) {
    state::atomic_write_json(state::profile_path(), profile);
    stop_at(600);  // a run that never ends by itself still ends here
    WatcherEnvironment env{.clock = clock,
                           .platform = &desk.platform,
                           .com = &desk.platform.com(),
                           .defaults = defaults,
                           .interrupted = &broken};
    return run_watcher_from_profile(env);
  }
  state::RuntimeStatus status() const { return state::read_runtime_status(); }
  std::vector<Json> audit() const {
    std::vector<Json> records;
    state::AuditReader reader = state::iter_audit();
    while (auto r = reader.next()) records.push_back(*r);
    return records;
  }
  std::string log() const {
    const fs::path path = data() / "logs" / "watcher.log";
    return fs::exists(path) ? base::read_file(path) : "";
  }
  static std::string unstamped(const std::optional<std::string>& action) {
    return action && action->size() > 11 ? action->substr(11) : action.value_or("");
  }

  // A console break at `t` seconds: the run ends with its final steps alone, whatever it was
  // doing. Returns the log for the caller's own checks.
  std::string expect_break_at(double t) {
    clock.at(t, [this] { broken = true; });
    EXPECT_EQ(run(), EXIT_INTERRUPTED);
    const state::RuntimeStatus st = status();
    EXPECT_EQ(st.state, "WATCHING");
    EXPECT_EQ(unstamped(st.last_action), "Start Successful");
    EXPECT_TRUE(audit().empty());
    EXPECT_FALSE(fs::exists(data() / "watcher.pid"));
    EXPECT_EQ(desk.call("stats")["excel"]["live_references"], 0);
    const std::string text = log();
    for (const char* word : {"STOPPED", "ERROR", "NO_TRIGGER", "TRIGGERED", "EXIT"})
      EXPECT_EQ(text.find(word), std::string::npos) << word << " in\n" << text;
    return text;
  }

  simdesk::testing::DeskFixture desk;
  simdesk::testing::ScriptedClock clock{desk.clock};
  Json profile;
  std::atomic<bool> broken = false;
};

TEST_F(WatcherRunTest, SkippedQuotesAtTheSanityBandsEdgeAndBeyond) {
  // Threshold 500, judged with "<=" (blanks around it). The floor 9500 admits a P&L of 10000.0
  // (exactly at the edge), not one of 20000.0.
  profile["threshold"] = 500;
  profile["threshold_op"] = " <= ";
  const state::DeveloperDefaults narrow{.sanity_abs_floor = 9500.0};
  chat_at(1, "25-10 44+");  // 3.44: P&L 10000.0
  chat_at(3, "25-10 43+");  // 3.43: P&L 20000.0
  EXPECT_EQ(run(narrow), 1);
  const std::string text = log();
  EXPECT_NE(text.find("QUOTE_FOUND | 25-10 | raw_token=44+ | 3.440 | BUY | raw_line=kim (09:30): "
                      "25-10 44+"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("NO_TRIGGER | pnl 10000.0 > threshold 500.0"), std::string::npos);
  const state::RuntimeStatus st = status();
  EXPECT_EQ(st.state, "ERROR");
  EXPECT_EQ(st.last_pnl, 20000.0);
  // The ERROR names the quote at which it came, which went unconfirmed, beside its P&L.
  EXPECT_EQ(st.last_quote, "25-10 43+");
  EXPECT_EQ(unstamped(st.last_action),
            "Error: Output 20000.0 outside sanity band 1000.0% / floor 9500.0 of threshold 500.0");
  const std::vector<Json> records = audit();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["detail"]["state"], "WATCHING");
  EXPECT_EQ(records[0]["detail"]["last_output"], 10000.0);
  EXPECT_EQ(records[1]["detail"]["state"], "ERROR");
  EXPECT_EQ(records[1]["detail"]["last_output"], 20000.0);
  EXPECT_EQ(records[1]["detail"]["last_quote"], "25-10 43+");
  EXPECT_EQ(records[1]["name"], "Desk A");
}

TEST_F(WatcherRunTest, AConsoleBreakBetweenPollsEndsTheRunWithItsFinalStepsOnly) {
  const std::string text = expect_break_at(2);
  EXPECT_NE(text.find("INFO WATCHING"), std::string::npos) << text;
}

// The workbook's recalculation takes 5 s; the break comes while the run waits for it.
TEST_F(WatcherRunTest, AConsoleBreakEndsTheRecalculationWait) {
  desk.call("excel.set_recalc_delay", Json{{"seconds", 5.0}});
  chat_at(1, "25-10 44+");
  const std::string text = expect_break_at(2);
  EXPECT_NE(text.find("EXCEL_WRITE"), std::string::npos) << text;
  EXPECT_EQ(text.find("PNL"), std::string::npos) << text;
}

// A send refused at a quote that met the rule: the ERROR names that quote with its P&L, not the
// quote handled before it, so that the console can tell which quote went unconfirmed.
TEST_F(WatcherRunTest, ARefusedSendNamesTheQuoteItLeftUnconfirmed) {
  profile["sent_after"] = "loop";
  chat_at(1, "25-10 44+");  // 3.44: P&L 10000.0, skipped
  clock.at(2, [this] {
    desk.fault(Json{{"call", "input.click"}, {"effect", "steal_focus"}, {"times", 100}});
  });
  chat_at(3, "25-10 47+");  // 3.47: P&L -20000.0, the send refused
  EXPECT_EQ(run(), 1);
  const state::RuntimeStatus st = status();
  EXPECT_EQ(st.state, "ERROR");
  EXPECT_EQ(st.last_quote, "25-10 47+");
  ASSERT_TRUE(st.last_pnl);
  EXPECT_NEAR(*st.last_pnl, -20000.0, 1e-6);
  const std::vector<Json> records = audit();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["detail"]["state"], "ERROR");
  EXPECT_EQ(records.back()["detail"]["last_quote"], "25-10 47+");
}

// A wait for the P&L that outlasts a second (a formula showing #N/A, a slow recalculation) is
// published as EXCEL_WAIT with its quote, so that the console can tell what the watch waits for;
// the quote's outcome follows as before.
TEST_F(WatcherRunTest, ALongWaitForThePnlIsPublishedWithItsQuote) {
  desk.call("excel.set_recalc_delay", Json{{"seconds", 5.0}});
  chat_at(1, "25-10 44+");  // 3.44: P&L 10000.0, skipped
  std::vector<std::pair<std::string, std::string>> seen;
  for (double t : {1.5, 3.0, 9.0}) {
    clock.at(t, [this, &seen] {
      const state::RuntimeStatus st = status();
      seen.emplace_back(st.state, st.last_quote.value_or("") + " / " + unstamped(st.last_action));
    });
  }
  stop_at(10);
  EXPECT_EQ(run(), 0);
  using Seen = std::pair<std::string, std::string>;
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {"WATCHING", " / Start Successful"},
                      {"EXCEL_WAIT", "25-10 44+ / Waiting for the workbook's P&L in F7"},
                      {"WATCHING", "25-10 44+ / Quote Skipped"},
                  }));
}

// What the watch would fail on only at its first line (a threshold of NaN has no integer part
// for the line log) or at or after writing the first yield (a NaN prefix, a cell that no
// worksheet has, a template the formatter refuses) ends the run before the workbook is touched,
// naming the field.
TEST_F(WatcherRunTest, NumbersAndTemplatesThatWouldFailTheWatchEndItBeforeTheWorkbook) {
  const struct {
    const char* field;
    Json value;
    const char* error;
  } cases[] = {
      {"threshold", std::nan(""), "Threshold must be a finite number, got nan"},
      {"threshold", "-inf", "Threshold must be a finite number, got '-inf'"},
      {"yield_prefix", "NaN", "Yield_prefix must be a finite number, got 'NaN'"},
      {"yield_prefix", HUGE_VAL, "Yield_prefix must be a finite number, got inf"},
      {"message_template", "{instrument} {raw_token!x}",
       "Message_template cannot be filled: Unknown conversion specifier x"},
      // Fills with one P&L and fails with another (the P&L is taken for a width).
      {"message_template", "{instrument} {side:{pnl}} ㅎㅈ",
       "Message_template cannot be filled: Nested fields are not supported in the message "
       "template: {side:{pnl}}"},
      // The workbook refuses the cell only when the first yield is written.
      {"yield_input_cell", "C0", "yield_input_cell must be a cell like D19, got 'C0'"},
  };
  const Json before = desk.call(
      "excel.cell", Json{{"workbook", "BondDesk.xlsx"}, {"sheet", "Pricing"}, {"address", "C7"}});
  const Json fresh = profile;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    profile = fresh;
    profile[c.field] = c.value;
    EXPECT_EQ(run(), 1);
    const state::RuntimeStatus st = status();
    EXPECT_EQ(st.state, "ERROR");
    EXPECT_EQ(unstamped(st.last_action), std::string("Error: ") + c.error);
    EXPECT_EQ(log().find("INFO WATCHING"), std::string::npos);
    EXPECT_EQ(desk.call("stats")["excel"]["acquired"], 0);
    EXPECT_FALSE(fs::exists(data() / "watcher.pid"));
  }
  EXPECT_EQ(desk.call("excel.cell",
                      Json{{"workbook", "BondDesk.xlsx"}, {"sheet", "Pricing"}, {"address", "C7"}}),
            before);
}

// The error exit publishes ERROR before its audit record, so a failing audit log never leaves
// the status at WATCHING behind an ended run.
// Each poll rewrites the runtime status (the console judges a watch stale by its heartbeat):
// a status file taken away between polls is back after the next one, while nothing else happens.
TEST_F(WatcherRunTest, EveryPollPublishesTheHeartbeat) {
  std::vector<std::string> seen;
  for (double t : {1.0, 2.0, 3.0}) {
    clock.at(t, [&seen] {
      seen.push_back(fs::exists(state::runtime_status_path()) ? state::read_runtime_status().state
                                                              : "missing");
      fs::remove(state::runtime_status_path());
    });
  }
  stop_at(4.0);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"WATCHING", "WATCHING", "WATCHING"}));
}

TEST_F(WatcherRunTest, AFailingAuditLogStillEndsInTheErrorStatus) {
  fs::create_directories(state::audit_path());  // a folder where the log should be: appends fail
  chat_at(1, "25-10 44+");
  EXPECT_EQ(run(), 1);
  const state::RuntimeStatus st = status();
  EXPECT_EQ(st.state, "ERROR");
  EXPECT_EQ(st.last_pnl, 10000.0);
  EXPECT_TRUE(unstamped(st.last_action).starts_with("Error: [Errno 21]")) << *st.last_action;
  const std::string text = log();
  EXPECT_NE(text.find("ERROR ERROR | unexpected: [Errno 21]"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to record the watcher error: [Errno 21]"), std::string::npos);
  EXPECT_FALSE(fs::exists(data() / "watcher.pid"));
}

TEST_F(WatcherRunTest, AnIdentityFailureAfterTheProfileHasLoaded) {
  fs::create_directories(data());
  base::write_file(data() / "machine.json", "{not json");
  EXPECT_EQ(run(), 1);
  const state::RuntimeStatus st = status();
  EXPECT_EQ(st.state, "ERROR");
  EXPECT_EQ(st.instrument, "25-10");
  EXPECT_EQ(st.required_qty, 100);
  EXPECT_EQ(st.threshold, 0.0);
  EXPECT_EQ(st.watcher_pid, ::getpid());
  EXPECT_EQ(st.last_error, std::nullopt);
  const std::vector<Json> records = audit();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["name"], "");
  EXPECT_EQ(records[0]["device_id"], "");
  EXPECT_EQ(log(), "");  // no logger yet
  EXPECT_FALSE(fs::exists(data() / "watcher.pid"));
}

TEST_F(WatcherRunTest, AYieldPrefixThatIsNoNumberIsAnUnexpectedError) {
  profile["yield_prefix"] = "three";
  EXPECT_EQ(run(), 1);
  const std::string text = log();
  EXPECT_NE(text.find("ERROR ERROR | unexpected: could not convert string to float: 'three'\r\n"
                      "Traceback"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("INFO WATCHING"), std::string::npos);
  EXPECT_EQ(status().state, "ERROR");
  EXPECT_EQ(desk.call("stats")["excel"]["live_references"], 0);
}

TEST_F(WatcherRunTest, StatusPublisherCarriesValuesOver) {
  const std::optional<state::TraderProfile> loaded = state::TraderProfile::from_dict(profile);
  const double threshold = 1500.0;
  StatusPublisher publisher(loaded, threshold);
  publisher.publish("WATCHING", "25-10 44+", 12.5, "Quote Skipped");
  publisher.publish("WATCHING");
  state::RuntimeStatus st = status();
  EXPECT_EQ(st.last_quote, "25-10 44+");
  EXPECT_EQ(st.last_pnl, 12.5);
  EXPECT_EQ(unstamped(st.last_action), "Quote Skipped");
  EXPECT_EQ(st.threshold, 1500.0);
  EXPECT_EQ(st.profile_version, 3);
  EXPECT_EQ(st.watcher_pid, ::getpid());
  EXPECT_EQ(st.engine_version, "0.3.9");
  EXPECT_TRUE(st.heartbeat_at);
  publisher.publish("SENT", std::nullopt, -3.0);
  st = status();
  EXPECT_EQ(st.state, "SENT");
  EXPECT_EQ(st.last_quote, "25-10 44+");
  EXPECT_EQ(st.last_pnl, -3.0);
  EXPECT_EQ(unstamped(st.last_action), "Quote Skipped");
}

// A run's first publication clears what a killed earlier writer left (a temporary copy of the
// status); the publications after it leave nothing of their own behind.
TEST_F(WatcherRunTest, StatusPublisherClearsKilledWritersFilesAndLeavesNone) {
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const fs::path target = state::runtime_status_path();
  fs::create_directories(target.parent_path());
  fs::path left = target;
  left += "." + std::to_string(ended) + "-0a7f-1.tmp";
  base::write_file(left, "{}");

  const std::optional<state::TraderProfile> loaded = state::TraderProfile::from_dict(profile);
  const double threshold = 0.0;
  StatusPublisher publisher(loaded, threshold);
  for (int poll = 0; poll < 3; ++poll) publisher.publish("WATCHING");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target.parent_path()))
    if (entry.path().filename().string().starts_with("runtime_status"))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"runtime_status.json", "runtime_status.json.lock"}));
}

// In loop mode the re-seed after a send takes in the lines that came during the send without
// acting on them or logging them; the lines after it are logged and acted on as usual.
TEST_F(WatcherRunTest, LinesThatCameDuringASendArePassedOverSilently) {
  profile["sent_after"] = "loop";
  chat_at(1, "25-10 47+");    // triggers: P&L -20000.0
  chat_at(1.5, "25-10 45+");  // arrives during the send's pad
  chat_at(3, "hello");
  EXPECT_EQ(run(), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("25-10 45+"), std::string::npos) << text;  // neither logged nor acted on
  EXPECT_EQ(text.find("passed_over"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO LINE | mode=2 | looking_for=25-10 / BID | threshold=0 | "
                      "raw_line=kim (09:30): hello\r\n"),
            std::string::npos)
      << text;
}

// A second watcher on the same data folder ends at once, before it writes the pid file or the
// status, logs, records, or touches the workbook or the chat.
TEST_F(WatcherRunTest, ASecondWatcherOnTheFolderEndsBeforeTouchingAnything) {
  state::atomic_write_json(state::profile_path(), profile);
  const auto first = take_watcher_lock();
  ASSERT_TRUE(first);
  ::testing::internal::CaptureStderr();
  WatcherEnvironment env{.clock = clock, .platform = &desk.platform, .com = &desk.platform.com()};
  EXPECT_EQ(run_watcher_from_profile(env), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvane: Another watcher is running pid=" + std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(fs::exists(state::runtime_status_path()));
  EXPECT_FALSE(fs::exists(data() / "watcher.pid"));
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(audit().empty());
  EXPECT_EQ(desk.call("stats")["excel"]["live_references"], 0);
  EXPECT_EQ(base::read_file(state::watcher_lock_path()), std::to_string(::getpid()));
}

// A data folder that cannot be written: the run says so, with the system's reason, and ends,
// touching nothing.
TEST_F(WatcherRunTest, AnUnwritableDataFolderIsToldOnStandardError) {
  struct Case {
    const char* name;
    std::function<fs::path()> prepare;  // the base folder to use
  };
  const Case cases[] = {
      {"a file in the way",
       [this] {
         base::write_file(root_ / "file", "");
         return root_ / "file";
       }},
      // A folder that takes no new file (read-only, whoever runs the watcher) in which the lock
      // file is there and writable: the watch must not begin.
      {"a read-only folder with a writable lock file",
       [this] {
         const fs::path folder = root_ / "ro" / "Orvane-dev";
         fs::create_directories(folder);
         base::write_file(folder / "watcher.lock", "");
         platform::add_file_fault({.folder = folder, .code = EACCES, .times = 0});
         return root_ / "ro";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = c.prepare();
    const fs::path folder = base / "Orvane-dev";
    set_env("LOCALAPPDATA", base.string());
    ::testing::internal::CaptureStderr();
    WatcherEnvironment env{.clock = clock, .platform = &desk.platform, .com = &desk.platform.com()};
    EXPECT_EQ(run_watcher_from_profile(env), 1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string prefix = "orvane: cannot write the data folder " + folder.string() + ": ";
    EXPECT_TRUE(said.starts_with(prefix) && said.size() > prefix.size() + 1 && said.ends_with("\n"))
        << said;
    EXPECT_EQ(said.find("\n"), said.size() - 1) << said;
    EXPECT_EQ(desk.call("stats")["excel"]["live_references"], 0);
    EXPECT_FALSE(fs::exists(folder / "runtime_status.json"));
    platform::clear_file_faults();
  }
}

#ifndef _WIN32  // where a held lock file cannot be removed
// The lock file removed, or replaced, under the running watcher: it is locked again at the next
// heartbeat (a second watcher is still refused), and the watch goes on.
TEST_F(WatcherRunTest, ALockFileRemovedOrReplacedUnderTheRunIsLockedAgain) {
  std::vector<DataFolderClaim::Outcome> second;
  clock.at(2, [&] { fs::remove(state::watcher_lock_path()); });
  clock.at(3, [&] { second.push_back(claim_data_folder().outcome); });
  clock.at(4, [&] {
    base::write_file(data() / "other", "");
    fs::rename(data() / "other", state::watcher_lock_path());
  });
  clock.at(5, [&] { second.push_back(claim_data_folder().outcome); });
  chat_at(6, "25-10 47+");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(second, (std::vector<DataFolderClaim::Outcome>{DataFolderClaim::Outcome::held,
                                                           DataFolderClaim::Outcome::held}));
  const std::string text = log();
  const std::string relocked = "WARNING WATCHER_LOCK | " + state::watcher_lock_path().string() +
                               " was removed or replaced; locked again\r\n";
  EXPECT_NE(text.find(relocked), std::string::npos) << text;
  EXPECT_NE(text.find(relocked, text.find(relocked) + 1), std::string::npos) << text;
  EXPECT_EQ(status().state, "SENT");
}

constexpr char TAKE_FOLDER_ORDER[] = "ORVANE_TAKE_FOLDER";

// A second watcher: takes the watcher lock of the data folder, publishes WATCHING with its own
// pid, says so in the file ORVANE_TAKE_FOLDER names, and holds on until that file says
// "release".
TEST(WatcherRunChild, DISABLED_TakesTheFolder) {
  const auto said = orvane::testing::child_order(TAKE_FOLDER_ORDER);
  if (!said) GTEST_SKIP() << "run only as a child";
  const auto lock = take_watcher_lock();
  ASSERT_TRUE(lock);
  state::RuntimeStatus mine;
  mine.state = "WATCHING";
  mine.watcher_pid = ::getpid();
  state::write_runtime_status(mine);
  const fs::path file = base::path_from_utf8(*said);
  base::write_file(file, "taken");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (base::read_file(file) != "release" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A second watcher took the folder between two heartbeats (the lock file removed): the run ends
// at its next heartbeat, in the generic error exit, and leaves the other watcher's status alone.
TEST_F(WatcherRunTest, ARunWhoseFolderAnotherWatcherTookEnds) {
  const fs::path said = root_ / "taken";
  set_env(TAKE_FOLDER_ORDER, said.string());
  std::unique_ptr<orvane::testing::TestChild> other;
  clock.at(2, [&] {
    fs::remove(state::watcher_lock_path());
    other = std::make_unique<orvane::testing::TestChild>("WatcherRunChild.DISABLED_TakesTheFolder");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(said) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  chat_at(3, "25-10 47+");
  EXPECT_EQ(run(), 1);
  ASSERT_TRUE(other);
  const std::string message = "The watcher lock file " + state::watcher_lock_path().string() +
                              " was removed while this watcher ran, and another watcher took the "
                              "data folder (pid=" +
                              std::to_string(other->pid()) + ")";
  EXPECT_NE(log().find("ERROR ERROR | unexpected: " + message + "\r\n"), std::string::npos)
      << log();
  const std::vector<Json> records = audit();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(unstamped(records[0]["event_detail"].get<std::string>()), "Error: " + message);
  const state::RuntimeStatus st = status();
  EXPECT_EQ(st.state, "WATCHING");
  EXPECT_EQ(st.watcher_pid, other->pid());
  base::write_file(said, "release");
  EXPECT_TRUE(other->passed());
}
#endif

}  // namespace
}  // namespace orvane::app::watch
