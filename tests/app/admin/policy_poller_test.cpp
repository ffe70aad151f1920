/*
 * Checks the policy poller, which repeats one cycle: pull the approved profile, then, if the
 * runtime state is an active one, re-check the profile on disk, and on failure write an audit
 * record and stop the watch. The tests replace the pull, check and stop steps through the options
 * and read the order of calls from a shared list. Most call run_cycle() directly on the test
 * thread, while the last two start the real thread and wait for its effects.
 */
#include "app/admin/policy_poller.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/identity/crypto_sign.h"
#include "app/identity/identity.h"
#include "app/identity/identity_fixture.h"
#include "app/state/audit.h"
#include "app/state/audit_records.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "app/watch/controller.h"
#include "base/base64.h"
#include "base/file.h"

namespace orvane::app::admin {
namespace {

namespace fs = std::filesystem;
using testing::audit_records;

// An applied profile signed with a fresh administrator key, which the product trusts.
class PolicyPollerTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    use_pilot_mode();
    const base::Ed25519KeyPair keys = identity::generate_keypair();
    set_env("VELMO_SIGNING_PUBLIC_KEY", base::b64url_encode(keys.public_key));
    profile = state::TraderProfile{.profile_name = "Desk A",
                                   .instrument = "25-10",
                                   .excel_workbook = "C:\\Desk\\Book1.xlsx",
                                   .excel_sheet = "Sheet1",
                                   .yield_input_cell = "D19",
                                   .pnl_cell = "E19"};
    state::save_profile_raw(profile);
    // The signature covers the canonical JSON of the policy payload, not the whole profile file.
    // Fields outside that payload can therefore change later without a new signature.
    const std::string payload = identity::canonical_json(state::policy_payload(profile));
    identity::save_profile_signature(
        base::b64url_encode(base::ed25519_sign(keys.private_key, base::to_bytes(payload))));
  }

  static void set_state(const std::string& state) {
    state::RuntimeStatus status;
    status.state = state;
    state::write_runtime_status(status);
  }

  // A poller whose stop and pull only count their calls, in order.
  PolicyPoller::Options counting(double period = 60.0) {
    PolicyPoller::Options options;
    options.period_seconds = period;
    options.stop_watcher = [this] { note("stop"); };
    options.pull = [this] { note("pull"); };
    return options;
  }
  void note(const std::string& what) {
    std::lock_guard lock(mu);
    calls.push_back(what);
  }
  // Returns a copy made under the lock, so a test can examine it while the poller thread keeps
  // adding calls.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return calls;
  }
  long stops() {
    const std::vector<std::string> now = seen();
    return std::count(now.begin(), now.end(), "stop");
  }

  state::TraderProfile profile;
  // Guards the list of calls, which the poller thread appends to while the test thread reads it.
  std::mutex mu;
  std::vector<std::string> calls;
};

TEST_F(PolicyPollerTest, RecheckReasons) {
  // An empty optional means the watch may go on; a value holds the reason to stop.
  EXPECT_EQ(check_policy_or_stop(), std::nullopt);

  state::TraderProfile edited = profile;
  edited.excel_sheet = "Other";  // a signed field
  state::save_profile_raw(edited);
  EXPECT_EQ(check_policy_or_stop(), "Profile signature invalid");

  state::save_profile_raw(profile);
  state::TraderProfile runtime = profile;
  runtime.threshold = 2.5;  // not signed
  state::save_profile_raw(runtime);
  EXPECT_EQ(check_policy_or_stop(), std::nullopt);

  // Pilot mode checks without an admin URL; dev mode only with one.
  identity::clear_profile_signature();
  EXPECT_EQ(check_policy_or_stop(), "Profile signature required");
  ::unsetenv("VELMO_DEPLOY_MODE");
  state::save_profile_raw(profile);  // into the dev mode's folder, unsigned
  EXPECT_EQ(check_policy_or_stop(), std::nullopt);
  set_env("VELMO_ADMIN_URL", "https://admin.example");
  EXPECT_EQ(check_policy_or_stop(), "Profile signature required");

  base::write_file(state::profile_path(), "{broken");
  // Only the presence of a reason is checked, since its wording for broken JSON is not part of
  // what this test fixes.
  EXPECT_TRUE(check_policy_or_stop().has_value());
  fs::remove(state::profile_path());
  EXPECT_EQ(check_policy_or_stop(), "Profile not found: " + state::profile_path().string());
}

TEST_F(PolicyPollerTest, FailedRecheckRecordsThenStopsTheWatch) {
  // Replaces the good signature with one of the right length that does not verify, so the check
  // fails while profile and signature are both present.
  identity::save_profile_signature(base::b64url_encode(base::Bytes(64, 1)));
  set_state("WATCHING");
  PolicyPoller::Options options = counting();
  options.stop_watcher = [this] {
    // The poller's record is already written when the stop begins.
    note("stop after " + std::to_string(audit_records().size()) + " record");
  };
  PolicyPoller poller(std::move(options));
  poller.run_cycle();
  EXPECT_EQ(seen(), (std::vector<std::string>{"pull", "stop after 1 record"}));

  const std::vector<base::Json> records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  const base::Json& record = records[0];
  const std::string action = record.at("event_detail").get<std::string>();
  // regex_match must cover the whole text, so the action is exactly a clock time in parentheses,
  // the word Error and the reason, with nothing after it.
  EXPECT_TRUE(std::regex_match(
      action, std::regex(R"(\(\d\d:\d\d:\d\d\) Error: Profile signature invalid)")))
      << action;
  EXPECT_EQ(record.at("event"), "STATUS");
  EXPECT_EQ(record.at("detail").at("state"), "WATCHING");
  EXPECT_EQ(record.at("detail").at("last_action"), action);
  // The base keys, then exactly one extra field.
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // The list comparison fixes the order too: the extra source field comes after the base keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "timestamp", "event", "event_detail",
                                            "detail", "source"}));
  EXPECT_EQ(record.at("source"), "policy_poll");
}

// The poller never fails open: a check that fails without a message stops the watch too.
TEST_F(PolicyPollerTest, AFailureWithoutAMessageStillStopsTheWatch) {
  set_state("WATCHING");
  PolicyPoller::Options options = counting();
  // The optional holds a value, though an empty one, and that counts as a failure. A test for
  // non-empty text instead of a present value would let the watch run on.
  options.check = [] { return std::optional<std::string>(""); };
  PolicyPoller(std::move(options)).run_cycle();
  EXPECT_EQ(seen(), (std::vector<std::string>{"pull", "stop"}));
  const std::vector<base::Json> records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  const std::string action = records[0].at("event_detail").get<std::string>();
  // The empty reason is replaced by a fixed text, so the audit record still says what happened.
  EXPECT_TRUE(action.ends_with(" Error: Profile check failed")) << action;
}

// A profile file that is no longer JSON during a watch: the poller's record, then the stop's
// own, through the real watcher control.
TEST_F(PolicyPollerTest, ACorruptProfileStopsTheWatchWithBothRecords) {
  set_state("WATCHING");
  base::write_file(state::profile_path(), "{broken");
  PolicyPoller::Options options = counting();
  options.stop_watcher = [] { watch::stop_watcher(0.0); };
  PolicyPoller(std::move(options)).run_cycle();
  const std::vector<base::Json> records = audit_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].value("source", ""), "policy_poll");
  EXPECT_EQ(records[1].at("event"), "STATUS");
  // Only the poller's own record carries the source field, which is how the two STATUS records can
  // be told apart.
  EXPECT_FALSE(records[1].contains("source"));
  EXPECT_TRUE(records[1].at("event_detail").get<std::string>().ends_with(" Stopped"));
  EXPECT_EQ(state::read_runtime_status().state, "STOPPED");
}

TEST_F(PolicyPollerTest, OnlyActiveStatesAreRechecked) {
  identity::clear_profile_signature();  // would fail any re-check
  struct Case {
    const char* state;
    bool stopped;
  };
  // SENT, idle for the profile pull, is active for the re-check. In that state one cycle can thus
  // both fetch a new profile and then judge the one on disk.
  const std::vector<Case> cases = {
      {"SENT", true},
      {"STARTING", true},
      {"WATCHING", true},
      {"EXCEL_WAIT", true},
      {"QUOTE_FOUND", false},
      {"SENDING", false},
      {"CALCULATING", false},
      {"STOPPING", false},
      {"STOPPED", false},
      {"ERROR", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Clearing without the lock is fine here, because run_cycle() works on this thread and no
    // poller thread is running.
    calls.clear();
    set_state(c.state);
    PolicyPoller(counting()).run_cycle();
    // The size is tested first, so the second entry is read only when it exists.
    const bool stopped = seen().size() == 2 && seen()[1] == "stop";
    EXPECT_EQ(stopped, c.stopped) << "'" << c.state << "'";
    EXPECT_EQ(seen()[0], "pull") << c.state;  // the pull comes first, also in SENT
  }
}

TEST_F(PolicyPollerTest, ValidProfileKeepsTheWatch) {
  set_state("WATCHING");
  PolicyPoller(counting()).run_cycle();
  EXPECT_EQ(seen(), std::vector<std::string>{"pull"});
  EXPECT_TRUE(audit_records().empty());
}

TEST_F(PolicyPollerTest, StopsEvenWhenTheAuditRecordCannotBeWritten) {
  identity::clear_profile_signature();
  set_state("WATCHING");
  fs::create_directories(state::audit_path());  // appending to it fails
  PolicyPoller::Options options = counting();
  options.pull = [] { throw std::runtime_error("pull failed"); };  // logged, cycle goes on
  PolicyPoller(std::move(options)).run_cycle();
  // The throwing pull notes nothing, so the list holds the stop alone. Neither a failed pull nor a
  // failed audit write may keep a watch with an unsigned profile running.
  EXPECT_EQ(seen(), std::vector<std::string>{"stop"});
}

TEST_F(PolicyPollerTest, ThreadPullsAtOnceAndEndsOnStopWithoutAnotherPull) {
  // With a period of 30 seconds, far longer than the waits below, a second pull during the test
  // can only come from a newly started thread and not from the next cycle.
  PolicyPoller::Options options = counting(30.0);
  options.pull = [this] {
    // Linux limits a thread name to 16 bytes with its terminator; "policy-poller" takes 14.
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    note(name);
  };
  PolicyPoller poller(std::move(options));
  poller.start();
  // Waits for up to 500 steps of 2 ms, about one second, and goes on as soon as the first pull is
  // noted.
  for (int i = 0; i < 500 && seen().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  poller.start();  // already running: nothing new
  EXPECT_TRUE(poller.running());
  poller.stop();
  // The test does not rely on stop() waiting for the thread to end, so it polls running() for a
  // limited time.
  for (int i = 0; i < 500 && poller.running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(poller.running());
  // A single entry proves two things: the second start() added no thread, and stop() ended the
  // wait without one more pull.
  EXPECT_EQ(seen(), std::vector<std::string>{"policy-poller"});

  // A start after the thread ended runs a new one, again from a pull.
  poller.start();
  for (int i = 0; i < 500 && seen().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(seen(), (std::vector<std::string>{"policy-poller", "policy-poller"}));
}

TEST_F(PolicyPollerTest, ThreadStopsAWatchWhoseProfileWasAlteredOnDisk) {
  set_state("WATCHING");
  PolicyPoller poller(counting(0.02));
  poller.start();
  // At a period of 20 ms, this pause leaves room for about five cycles, none of which may stop a
  // watch whose profile is valid.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stops(), 0);

  state::TraderProfile edited = profile;
  // The message template is a signed field, so saving this edit without a new signature makes the
  // next re-check fail.
  edited.message_template = "{instrument} sold";
  state::save_profile_raw(edited);
  for (int i = 0; i < 500 && stops() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // At least one, not exactly one: the stop callback only counts and leaves the state at WATCHING,
  // so later cycles can fail and stop again before the check.
  EXPECT_GE(stops(), 1);
}

}  // namespace
}  // namespace orvane::app::admin
