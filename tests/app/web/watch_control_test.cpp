// Starts and stops of the watcher from the console: the two endpoints' answers, the lock that
// orders starts and stops across threads, a failed launch, the policy poller's stop of a watch
// whose profile no longer verifies, the stop at shutdown and the workbook list. A simulated
// desktop in this process passes every check before a start; stand-in watchers are small shell
// scripts run as real child processes.
#include "app/web/watch_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/admin/policy_poller.h"
#include "app/identity/identity.h"
#include "app/identity/identity_fixture.h"
#include "app/state/audit_records.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "app/watch/standin_watchers.h"
#include "app/watch/watcher_supervision.h"
#include "app/web/server.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/file.h"
#include "platform/clock.h"
#include "platform/process_control.h"
#include "simdesk/desk_fixture.h"
#include "support/eventually.h"
#include "support/sample_profile.h"

namespace orvane::app::web {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::audit_records;
using testing::eventually;

const std::string kToken(32, 'W');

class WatchControlTest : public testing::TempHomeTest, public simdesk::testing::DeskFixture {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    state::save_profile_raw(profile());
    call("excel.open", {{"full_name", "C:\\Desk\\Book1.xlsx"},
                        {"sheet", "Sheet1"},
                        {"yield_cell", "D19"},
                        {"pnl_cell", "E19"},
                        {"yield", 3.0}});
    call("desktop.open_messenger", {{"title", "Bond Desk"}});
    call("desktop.open_notepad");
    set_env("STANDIN_FLAG", state::stop_flag_path().string());
    fs::create_directories(root_ / "static");
    options_.token = kToken;
    options_.static_dir = root_ / "static";
    options_.services.start_watcher = [this](const std::function<bool()>& wanted) {
      return start_watcher_serialized(
          [this] { return watch::start_watcher_subprocess(watcher_, desk()); }, wanted);
    };
    options_.services.list_open_workbooks = [this] {
      return watch::list_open_workbooks(&platform.com());
    };
    options_.services.stop_watcher = [this](std::optional<double> wait, bool audit,
                                            const std::function<bool()>& wanted) {
      return stop_watcher_serialized(wait, audit, stop_clock_, wanted);
    };
  }

  void TearDown() override {
    standins_.kill_all();
    // The supervising threads record the stand-ins' ends; none may still run as the program exits.
    watch::_join_watcher_supervisors();
    TempHomeTest::TearDown();
  }

  // The valid profile, its cells where the simulated workbook has them.
  static state::TraderProfile profile() {
    state::TraderProfile profile = testing::valid_profile();
    profile.pnl_cell = "E19";
    return profile;
  }
  watch::ControlServices desk() {
    return {.platform = &platform,
            .com = &platform.com(),
            .paths = excel::PathContext{"C:\\Users\\trader", "C:\\Work"},
            .claim_wait_seconds = 0.0};  // the stand-ins take no lock
  }
  static platform::ProcessControl& pc() { return platform::default_process_control(); }

  std::string polite() { return testing::StandinWatchers::polite(root_); }
  // Ignores the flag; ends when asked to terminate.
  std::string deaf() {
    return testing::StandinWatchers::script(root_, "deaf.sh", "while :; do sleep 0.05; done");
  }

  ConsoleApp& app() {
    if (!app_) app_ = std::make_unique<ConsoleApp>(options_);
    return *app_;
  }
  // A request with the token; the answer.
  HttpResponse request(const std::string& method, const std::string& path) {
    HttpRequest req;
    req.method = method;
    req.path = path;
    req.headers.emplace("Host", "127.0.0.1:8765");
    req.headers.emplace("x-velmo-token", kToken);
    HttpResponse res;
    app().handle(req, res);
    return res;
  }
  HttpResponse post(const std::string& path) { return request("POST", path); }
  // The pid of a "started pid=N" answer, remembered for clean-up.
  int started(const HttpResponse& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    const Json body = base::parse_json(res.body);
    const std::string message = body.value("message", "");
    EXPECT_EQ(message.rfind("started pid=", 0), 0u) << res.body;
    return standins_.track(std::stoi(message.substr(12)));
  }

  void use_signed_profile() {
    const base::Ed25519KeyPair pair = base::ed25519_generate();
    set_env("VELMO_SIGNING_PRIVATE_KEY", base::b64url_encode(pair.private_key));
    set_env("VELMO_SIGNING_PUBLIC_KEY", base::b64url_encode(pair.public_key));
    identity::save_profile_signature(identity::sign_profile_dict(profile()));
    // With an admin URL the dev deploy mode checks signatures too; nothing is fetched here.
    set_env("VELMO_ADMIN_URL", "https://localhost:1");
  }

  platform::FakeClock clock;
  platform::Clock* stop_clock_ = nullptr;  // paces the endpoint's stops; null: real time
  std::string watcher_;
  ConsoleOptions options_;
  std::unique_ptr<ConsoleApp> app_;
  testing::StandinWatchers standins_;
};

std::size_t status_records() {
  std::size_t count = 0;
  for (const Json& record : audit_records())
    if (record["event"] == "STATUS") ++count;
  return count;
}

TEST_F(WatchControlTest, StartRefusalAndStopAnswerWithTheOperationsMessages) {
  watcher_ = polite();
  HttpResponse res = post("/api/start");
  const int pid = started(res);
  EXPECT_EQ(res.body, "{\"ok\":true,\"message\":\"started pid=" + std::to_string(pid) + "\"}");

  res = post("/api/start");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "{\"detail\":\"Watcher already running pid=" + std::to_string(pid) + "\"}");

  const std::size_t records = status_records();
  res = post("/api/stop");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"message":"stopped"})");
  EXPECT_TRUE(fs::exists(root_ / "ended-on-flag"));  // it ended on the flag, softly
  EXPECT_TRUE(eventually([&] { return !pc().alive(pid); }));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
  EXPECT_EQ(status_records(), records + 1);

  // Already stopped: the same answer, and no record.
  EXPECT_EQ(post("/api/stop").body, R"({"ok":true,"message":"stopped"})");
  EXPECT_EQ(status_records(), records + 1);

  fs::remove(state::profile_path());
  res = post("/api/start");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(base::parse_json(res.body),
            Json({{"detail", "Profile not found: " + state::profile_path().string()}}));
}

TEST_F(WatchControlTest, StopOfAWatcherThatIgnoresTheFlagIsForced) {
  watcher_ = deaf();
  stop_clock_ = &clock;  // the soft wait passes at once
  const int pid = started(post("/api/start"));
  HttpResponse res = post("/api/stop");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"message":"stopped"})");
  EXPECT_FALSE(pc().alive(pid));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
}

TEST_F(WatchControlTest, FailedLaunchLeavesErrorSoTheNextStartIsNotBlocked) {
  watcher_ = (root_ / "no-such-program").string();
  HttpResponse res = post("/api/start");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Internal Server Error");
  const state::RuntimeStatus status = state::read_runtime_status();
  EXPECT_EQ(status.state, "ERROR");
  ASSERT_TRUE(status.last_action);
  EXPECT_NE(status.last_action->find(") Error: Cannot start '" + watcher_ + "'"), std::string::npos)
      << *status.last_action;
  EXPECT_NO_THROW(app().require_stopped());

  watcher_ = polite();
  started(post("/api/start"));
}

// A start on one thread and a stop on another: whichever goes first, the other sees its whole
// outcome. Interleaved, the stop could record STOPPED while the start's child lives on.
TEST_F(WatchControlTest, StartsAndStopsOnOtherThreadsNeverInterleave) {
  const std::string exe = deaf();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    watch::PreflightResult started_result;
    std::thread starter([&] {
      started_result =
          start_watcher_serialized([&] { return watch::start_watcher_subprocess(exe, desk()); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60 * round));
    std::thread stopper([&] { stop_watcher_serialized(std::nullopt, false, &clock); });
    starter.join();
    stopper.join();
    ASSERT_TRUE(started_result.ok) << started_result.message;
    const int pid = standins_.track(std::stoi(started_result.message.substr(12)));
    const state::RuntimeStatus status = state::read_runtime_status();
    if (pc().alive(pid)) {
      EXPECT_EQ(status.state, "STARTING");
      EXPECT_EQ(status.watcher_pid, pid);
    } else {
      EXPECT_EQ(status.state, "STOPPED");
    }
    ASSERT_TRUE(stop_watcher_serialized(std::nullopt, false, &clock).ok);
    ASSERT_FALSE(pc().alive(pid));
  }
}

// A start or stop whose asker gave up while it waited for its turn (behind a stop under way) is
// not done later behind the asker's back.
TEST_F(WatchControlTest, ARequestGivenUpWhileItWaitedIsNotActedOn) {
  std::atomic<bool> inside = false, release = false, given_up = false;
  std::thread long_one([&] {
    start_watcher_serialized([&] {
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return watch::PreflightResult{.ok = true, .message = "started pid=0"};
    });
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  watch::PreflightResult stopped, started;
  std::thread stop([&] {
    stopped = stop_watcher_serialized(std::nullopt, true, &clock, [&] { return !given_up; });
  });
  std::thread start([&] {
    started =
        start_watcher_serialized([&] { return watch::start_watcher_subprocess(polite(), desk()); },
                                 [&] { return !given_up; });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  given_up = true;
  release = true;
  long_one.join();
  stop.join();
  start.join();
  EXPECT_EQ(stopped.message, ABANDONED);
  EXPECT_EQ(started.message, ABANDONED);
  EXPECT_FALSE(fs::exists(state::runtime_status_path()));
  EXPECT_FALSE(fs::exists(state::stop_flag_path()));

  // The endpoints pass on whether their client has gone.
  HttpRequest req;
  req.method = "POST";
  req.path = "/api/start";
  req.headers.emplace("Host", "127.0.0.1:8765");
  req.headers.emplace("x-velmo-token", kToken);
  req.gone = std::make_shared<std::atomic<bool>>(true);
  watcher_ = polite();
  for (const char* path : {"/api/start", "/api/stop"}) {
    req.path = path;
    HttpResponse res;
    app().handle(req, res);
    EXPECT_EQ(res.status, 400);
  }
  EXPECT_FALSE(fs::exists(state::runtime_status_path()));
  EXPECT_TRUE(audit_records().empty());
}

TEST_F(WatchControlTest, PollerStopsAWatchWhoseProfileNoLongerVerifies) {
  use_signed_profile();
  watcher_ = polite();
  const int pid = started(post("/api/start"));
  admin::PolicyPoller::Options options;
  options.pull = [] {};
  options.stop_watcher = [] { stop_watcher_serialized(); };
  admin::PolicyPoller poller(std::move(options));

  poller.run_cycle();  // the profile verifies: the watch goes on
  EXPECT_TRUE(pc().alive(pid));
  EXPECT_EQ(state::read_runtime_status().state, "STARTING");

  state::TraderProfile altered = profile();
  altered.message_template = "{instrument} done";
  state::save_profile_raw(altered);
  const std::size_t before = audit_records().size();
  poller.run_cycle();
  EXPECT_TRUE(eventually([&] { return !pc().alive(pid); }));
  EXPECT_TRUE(fs::exists(root_ / "ended-on-flag"));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
  const std::vector<Json> records = audit_records();
  ASSERT_EQ(records.size(), before + 2);
  const Json& revoke = records[before];
  EXPECT_EQ(revoke["event"], "STATUS");
  EXPECT_EQ(revoke["source"], "policy_poll");
  const std::string detail = revoke["event_detail"];
  EXPECT_EQ(detail.substr(detail.find(')')), ") Error: Profile signature invalid");
  EXPECT_EQ(records[before + 1]["event"], "STATUS");  // the stop's own record
  EXPECT_FALSE(records[before + 1].contains("source"));
}

TEST_F(WatchControlTest, ShutdownStopsTheWatchWithoutAStatusRecord) {
  watcher_ = polite();
  const int pid = started(post("/api/start"));
  const std::size_t records = status_records();
  app()._shutdown_serve();
  // The watcher's supervision has recorded its end too: nothing is written as the process exits.
  EXPECT_TRUE(watch::finish_watcher_supervision(0.0));
  EXPECT_FALSE(pc().alive(pid));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
  EXPECT_EQ(status_records(), records);
}

TEST_F(WatchControlTest, WorkbooksComeFromTheOpenWorkbookList) {
  HttpResponse res = request("GET", "/api/workbooks");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"workbooks":[{"name":"Book1.xlsx","full_name":"C:\\Desk\\Book1.xlsx",)"
                      R"("sheets":["Sheet1"]}]})");
}

}  // namespace
}  // namespace orvane::app::web
