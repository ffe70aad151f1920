// The console application in process: answers built by ConsoleApp::handle from hand-made
// requests, with the page assets of the build and a private data folder.
#include "app/web/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/machine.h"
#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "app/web/console_fixture.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "platform/file_lock.h"
#include "support/eventually.h"

namespace orvane::app::web {
namespace {

namespace fs = std::filesystem;
using base::Json;
using ::testing::HasSubstr;
using ::testing::Not;

// Hands requests straight to the console application and checks its answers, from the token file
// and the request guard to the page and the start and stop records. app() builds the console from
// options_, so a test puts its replacement services there first, or resets app_ before changing
// them. Those services count calls, block or throw, which makes order and locking visible. The
// other input is the state files in the private data folder, which tests write before a request
// and inspect after it. call() sends a request with a valid Host header but no token, while post()
// passes the token check as well.
state::TraderProfile console_profile() {
  return state::TraderProfile{.profile_name = "Desk A",
                              .instrument = "25-10",
                              .excel_workbook = "C:\\b.xlsx",
                              .excel_sheet = "Sheet1",
                              .yield_input_cell = "D19",
                              .pnl_cell = "E19"};
}

// ---- console token ----

TEST_F(ConsoleAppTest, TokenFileIsReadTrimmedOrReplacedWhenBlank) {
  struct Case {
    const char* name;
    std::optional<std::string> file;      // nullopt: no file
    std::optional<std::string> expected;  // nullopt: a new token
  };
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"kept with its line end trimmed", "abcDEF123_-\r\n", "abcDEF123_-"},
      {"empty", "", std::nullopt},
      {"blank", " \n\t", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = state::local_token_path();
    fs::remove(path);
    // An empty file and a missing one are separate cases; nullopt leaves the path without a file.
    if (c.file) base::write_file(path, *c.file);
    const std::string token = _load_or_create_token();
    if (c.expected) {
      // A kept token need not look like a generated one, so the checks on length, alphabet and
      // mode below are skipped for it.
      EXPECT_EQ(token, *c.expected);
      continue;
    }
    // A new token has 32 characters from the URL-safe base64 alphabet, so it can stand in a header
    // or a cookie without quoting.
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_EQ(base::read_file(path), token);  // no line end
    struct stat info {};
    ASSERT_EQ(::stat(path.string().c_str(), &info), 0);
    // Only the owner may read or write the file, since whoever can read the token can pass the
    // guard's token check.
    EXPECT_EQ(info.st_mode & 0777u, 0600u);
    EXPECT_EQ(_load_or_create_token(), token);  // stable across restarts
  }
}

TEST_F(ConsoleAppTest, TokenFileIsMadeOwnerOnlyAndAnotherUsersIsRefused) {
  const fs::path path = state::local_token_path();
  const std::string token(32, 'k');
  // Uses lstat, so a link at the path would be reported as itself and not as its target. The mask
  // also keeps the set-id and sticky bits, so a stray one would fail the comparison.
  auto mode = [&path] {
    struct stat info {};
    EXPECT_EQ(::lstat(path.string().c_str(), &info), 0);
    return info.st_mode & 07777u;
  };
  // Three modes give group or others some access. 0400 gives them none but takes writing from the
  // owner, and it too must end as 0600.
  for (unsigned loose : {0644u, 0660u, 0606u, 0400u}) {
    SCOPED_TRACE(loose);
    base::write_file(path, token);
    ASSERT_EQ(::chmod(path.string().c_str(), loose), 0);
    // The mode is corrected while the token is kept; a new token would not match the one just
    // written.
    EXPECT_EQ(_load_or_create_token(), token);
    EXPECT_EQ(mode(), 0600u);
  }

  // A link in its place is not followed.
  fs::remove(path);
  base::write_file(root_ / "elsewhere.txt", token);
  fs::create_symlink(root_ / "elsewhere.txt", path);
  // The link's target holds a well-formed token, so it is the link itself that causes the error.
  EXPECT_THROW(_load_or_create_token(), base::OSError);
  fs::remove(path);

  // Changing a file's owner needs root, so the rest is skipped for an ordinary user. The checks
  // above have run by then.
  if (::geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  base::write_file(path, token);
  // A loose mode is set on purpose: if the ownership test came after the mode correction, the file
  // would end as 0600 and the last checks would notice.
  ASSERT_EQ(::chmod(path.string().c_str(), 0644), 0);
  ASSERT_EQ(::chown(path.string().c_str(), 65534, 65534), 0);
  try {
    _load_or_create_token();
    FAIL() << "another user's token file was taken";
  } catch (const base::OSError& e) {
    EXPECT_EQ(e.what(), "The file belongs to another user: '" + path.string() + "'");
  }
  EXPECT_EQ(mode(), 0644u);  // neither changed nor replaced
  EXPECT_EQ(base::read_file(path), token);
}

// ---- the request guard ----

// Judges a request with the given method, path and headers; the refusal's status and body, or
// {0, ""} when it may pass.
std::pair<int, std::string> judged(const ConsoleApp& console, const std::string& method,
                                   const std::string& path,
                                   std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest req;
  req.method = method;
  req.path = path;
  // Repeated names must survive as separate entries, because the duplicate Host and Origin rows
  // depend on both reaching the guard.
  for (auto& [name, value] : headers) req.headers.emplace(name, value);
  const std::optional<HttpResponse> refusal = console.admit(req);
  if (!refusal) return {0, ""};
  // A refusal is a complete JSON answer by itself. It carries no Cache-Control, as that header is
  // added only to answers of admitted requests.
  EXPECT_EQ(refusal->header("Content-Type"), "application/json");
  EXPECT_FALSE(refusal->has_header("Cache-Control"));
  return {refusal->status, refusal->body};
}

TEST_F(ConsoleAppTest, GuardRulesForHostOriginAndToken) {
  const std::pair<int, std::string> pass{0, ""};
  const std::pair<int, std::string> bad_host{403, R"({"error":"host not allowed"})"};
  const std::pair<int, std::string> bad_origin{403, R"({"error":"origin not allowed"})"};
  const std::pair<int, std::string> no_token{401, R"({"error":"unauthorized"})"};
  const std::pair<int, std::string> two_hosts{400, R"({"error":"duplicate Host header"})"};
  const std::pair<int, std::string> two_origins{400, R"({"error":"duplicate Origin header"})"};
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers host = {{"Host", "127.0.0.1:8765"}};
  // Adds headers to a valid Host, so in these rows the added header decides the outcome.
  auto with = [&host](Headers more) {
    Headers all = host;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* method;
    const char* path;
    Headers headers;
    std::pair<int, std::string> expected;
  };
  // Some rows are easy to misread. The Host is cut at the first ":", so "[::1]:8765" leaves "[".
  // Names are compared whole and with case, so "localhost.evil.example" fails. A token header that
  // is not empty wins over the cookie, so a wrong header fails beside a good cookie, while an
  // empty header falls back to the cookie. Methods are compared with case too, so "post" needs a
  // token like any unknown method.
  const Case cases[] = {
      // Host: the name before the first ":", exactly one of the two, one header only.
      {"GET", "/api/status", {{"Host", "localhost"}}, pass},
      {"GET", "/api/status", {{"Host", "127.0.0.1"}}, pass},
      {"GET", "/api/status", {{"Host", "localhost:9999"}}, pass},
      {"GET", "/api/status", {}, bad_host},
      {"GET", "/api/status", {{"Host", ""}}, bad_host},
      {"GET", "/api/status", {{"Host", "LOCALHOST:8765"}}, bad_host},
      {"GET", "/api/status", {{"Host", "[::1]:8765"}}, bad_host},
      {"GET", "/api/status", {{"Host", "localhost.evil.example"}}, bad_host},
      {"GET", "/static/page.css", {{"Host", "evil.example"}}, bad_host},
      {"GET", "/api/status", {{"host", "127.0.0.1"}, {"HOST", "127.0.0.1"}}, two_hosts},
      {"GET", "/api/status", {{"Host", "127.0.0.1"}, {"Host", "evil.example"}}, two_hosts},
      {"GET", "/api/status", {{"Host", "evil.example"}, {"Host", "127.0.0.1"}}, two_hosts},
      {"GET",
       "/api/status",
       {{"Host", "evil.example"}, {"Origin", "http://evil.example"}},
       bad_host},
      // Origin: absent or empty passes; http:// with one of the two names and a port.
      {"GET", "/api/status", with({{"Origin", ""}}), pass},
      {"GET", "/api/status", with({{"Origin", "http://127.0.0.1:8765"}}), pass},
      {"GET", "/api/status", with({{"Origin", "http://localhost"}}), pass},
      {"GET", "/api/status", with({{"Origin", "null"}}), bad_origin},
      {"GET", "/api/status", with({{"Origin", "https://localhost"}}), bad_origin},
      {"GET", "/api/status", with({{"Origin", "http://localhost.evil.example"}}), bad_origin},
      {"GET", "/api/status", with({{"Origin", "http://127.0.0.1:"}}), bad_origin},
      {"GET", "/api/status", with({{"Origin", "http://127.0.0.1:80x"}}), bad_origin},
      {"GET", "/api/status",
       with({{"Origin", "http://127.0.0.1"}, {"Origin", "http://evil.example"}}), two_origins},
      {"GET", "/api/status",
       with({{"Origin", "http://evil.example"}, {"Origin", "http://localhost"}}), two_origins},
      // Token: only for methods other than GET, HEAD and OPTIONS under /api/.
      {"GET", "/api/start", host, pass},
      {"HEAD", "/api/start", host, pass},
      {"OPTIONS", "/api/start", host, pass},
      {"POST", "/", host, pass},
      {"POST", "/static/page.css", host, pass},
      {"POST", "/api/start", host, no_token},
      {"PUT", "/api/anything", host, no_token},
      {"DELETE", "/api/start", host, no_token},
      {"post", "/api/start", host, no_token},
      {"POST", "/api/start", with({{"X-Velmo-Token", kToken}}), pass},
      {"POST", "/api/start", with({{"x-velmo-token", kToken}, {"Cookie", "velmo_token=no"}}), pass},
      {"POST", "/api/start", with({{"x-velmo-token", "no"}, {"Cookie", "velmo_token=" + kToken}}),
       no_token},
      {"POST", "/api/start", with({{"x-velmo-token", ""}, {"Cookie", "velmo_token=" + kToken}}),
       pass},
      {"POST", "/api/start", with({{"Cookie", "a=1; velmo_token=" + kToken}}), pass},
      {"POST", "/api/start", with({{"Cookie", "velmo_token="}}), no_token},
      {"POST", "/api/start", with({{"x-velmo-token", kToken + "x"}}), no_token},
      {"POST", "/api/start", with({{"x-velmo-token", kToken.substr(1)}}), no_token},
      // The host test comes before the origin test, and both before the token.
      {"POST", "/api/start", {{"Host", "evil.example"}, {"Origin", "null"}}, bad_host},
      {"POST", "/api/start", with({{"Origin", "null"}}), bad_origin},
  };
  const ConsoleApp& console = app();
  for (const Case& c : cases) {
    // The headers are part of the trace, as many rows share method and path.
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + ::testing::PrintToString(c.headers));
    EXPECT_EQ(judged(console, c.method, c.path, c.headers), c.expected);
  }
}

TEST_F(ConsoleAppTest, GuardRefusalsReachNoHandlerAndAdmittedAnswersAreMarkedNoStore) {
  int stops = 0;
  // Counts the calls, so that a refusal can be shown to have stopped nothing.
  options_.services.stop_watcher = [&stops](std::optional<double>, bool,
                                            const std::function<bool()>&) {
    ++stops;
    return watch::PreflightResult{.ok = true, .message = "stopped"};
  };
  // Refused with 401 and not 403, because call() supplies the Host and only the token is missing.
  HttpResponse refused = call("POST", "/api/stop");
  EXPECT_EQ(refused.status, 401);
  EXPECT_FALSE(refused.has_header("Cache-Control"));
  EXPECT_EQ(stops, 0);
  HttpResponse twice =
      call("POST", "/api/stop", {{"Host", "127.0.0.1"}, {std::string(TOKEN_HEADER), kToken}});
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(stops, 0);
  // An unknown path still passes the guard, so even its 404 carries the headers of an admitted
  // answer.
  HttpResponse missing = call("GET", "/api/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("Cache-Control"), "no-store");
  EXPECT_EQ(missing.header("X-Frame-Options"), "DENY");
  // The same path with the token reaches the handler, which shows that the count of 0 above was
  // not due to a service that is never called.
  EXPECT_EQ(post("/api/stop").status, 200);
  EXPECT_EQ(stops, 1);
}

// ---- answers, headers and failures ----

TEST_F(ConsoleAppTest, MissingStaticFolderFailsTheSetUp) {
  // The folder is checked when the console is built, so a wrong path shows at the start and not at
  // the first request for a file.
  options_.static_dir = root_ / "nowhere";
  try {
    ConsoleApp console(options_);
    FAIL() << "no error";
  } catch (const base::Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("nowhere"));
  }
}

TEST_F(ConsoleAppTest, UncaughtFailureIsPlain500WithoutItsTextOrTheGuardHeaders) {
  // The value 7 is outside the range accepted for send_input_x, so reading the calibration for the
  // page throws.
  base::write_file(state::machine_path(), "{\"machine_id\": \"m\", \"send_input_x\": 7}");
  HttpResponse res = call("GET", "/");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Internal Server Error");
  EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(res.has_header("Cache-Control"));
  // "between" belongs to the text of the range error, which must not reach the browser in a header
  // either.
  for (const auto& [name, value] : res.headers) EXPECT_THAT(value, Not(HasSubstr("between")));
  // The console goes on serving.
  EXPECT_EQ(call("GET", "/api/status").status, 200);
}

TEST_F(ConsoleAppTest, StaticFilesStayInsideTheirFolderAfterLinksAreFollowed) {
  // The link lies inside the static folder but its target does not, and the target decides.
  fs::create_symlink(root_ / "secret.txt", static_dir_ / "link-out.txt");
  // The counterpart: this link's target is inside the folder, so links as such are not refused.
  fs::create_symlink(static_dir_ / "page.css", static_dir_ / "sub" / "link-in.css");
  EXPECT_EQ(call("GET", "/static/page.css").body, "body{}");
  EXPECT_EQ(call("GET", "/static/sub/link-in.css").status, 200);
  // "/static/sub/../page.css" would end at a file inside the folder and is refused all the same,
  // so ".." is not resolved first. The last path needs its length of 21 (16 characters, the zero
  // byte, then ".png"); without it the string would end at the zero byte and name the valid
  // page.css.
  const std::vector<std::string> refused = {"/static/link-out.txt",
                                            "/static/sub",
                                            "/static/sub/",
                                            "/static/../secret.txt",
                                            "/static/sub/../page.css",
                                            "/static/sub\\..\\page.css",
                                            "/static/c:page.css",
                                            std::string("/static/page.css\0.png", 21)};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    HttpResponse res = call("GET", path);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "{\"detail\":\"Not Found\"}");
    EXPECT_EQ(res.header("Cache-Control"), "no-store");
  }
}

TEST_F(ConsoleAppTest, RequestsAreServedOneAtATime) {
  // inside counts the handlers running at this moment, and most keeps the highest count seen.
  std::atomic<int> inside = 0, most = 0;
  options_.services.list_open_workbooks = [&] {
    const int now = ++inside;
    most = std::max(most.load(), now);
    // Holds the handler open for a while, so that requests running side by side would overlap and
    // raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
    return Json::array();
  };
  // Builds the console before the threads start, so that they do not all try to create it.
  app();
  std::vector<std::thread> threads;
  // The workbook list is not among the requests that only read, so it has to take the console's
  // lock.
  for (int i = 0; i < 6; ++i) threads.emplace_back([&] { call("GET", "/api/workbooks"); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

// While a stop (or a start) is under way, the requests that only read are answered at once;
// the others still wait for it.
TEST_F(ConsoleAppTest, ThePageAndTheStatusAreAnsweredWhileAStopIsUnderWay) {
  // stopping tells that the stop is inside its handler, release lets it finish, and listed tells
  // that the workbook request got through.
  std::atomic<bool> release = false, stopping = false, listed = false;
  options_.services.stop_watcher = [&](std::optional<double>, bool, const std::function<bool()>&) {
    stopping = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return watch::PreflightResult{.ok = true, .message = "stopped"};
  };
  options_.services.list_open_workbooks = [&] {
    listed = true;
    return Json::array();
  };
  app();
  // This request stays in the handler, and so holds the console, until release is set.
  std::thread stop([&] { EXPECT_EQ(post("/api/stop").status, 200); });
  std::thread workbooks;
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Started only once the stop is inside its handler; earlier it could have been served first and
  // proved nothing.
  workbooks = std::thread([&] { call("GET", "/api/workbooks"); });
  std::atomic<bool> read_all = false;
  // The reads run on their own thread, so a read that wrongly waits for the stop fails the timed
  // check below and does not hang the test.
  std::thread reads_thread([&] {
    for (const char* path : {"/api/status", "/", "/api/profile/active", "/static/page.css"})
      EXPECT_EQ(call("GET", path).status, 200) << path;
    read_all = true;
  });
  // An EXPECT and not an ASSERT: leaving the test here would destroy threads that have not been
  // joined, which ends the process.
  EXPECT_TRUE(testing::eventually([&] { return read_all.load(); }, 5));
  // Asks the rule itself, which looks at method and path. "/static" without a path behind it does
  // not count as a read, though "/static/page.css" is served as one.
  const auto reads = [](std::string method, std::string path) {
    HttpRequest head;
    head.method = std::move(method);
    head.path = std::move(path);
    return ConsoleApp::only_reads(head);
  };
  EXPECT_TRUE(reads("HEAD", "/api/status"));
  EXPECT_FALSE(reads("POST", "/api/status"));
  EXPECT_FALSE(reads("GET", "/api/workbooks"));
  EXPECT_FALSE(reads("GET", "/static"));
  // Gives the workbook request time to reach its handler if nothing held it back; without the
  // pause the next check could pass by luck.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(listed);  // the workbook list waits for the stop
  // Must come before the joins, since the stop's handler loops until it sees this flag.
  release = true;
  stop.join();
  workbooks.join();
  reads_thread.join();
  EXPECT_TRUE(listed);
}

// ---- status endpoints ----

TEST_F(ConsoleAppTest, StatusWithoutAnyFileHasEveryKeyInOrderAndTheDefaults) {
  // With no state files present, the answer still has every key, so the page need not deal with
  // missing ones.
  const Json body = call_json("/api/status");
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{
                               "state", "watcher_pid", "heartbeat_at", "instrument", "looking_for",
                               "required_qty", "last_quote", "last_pnl", "threshold", "last_action",
                               "last_error", "profile_version", "engine_version", "threshold_op",
                               "deploy_mode", "audit_upload", "profile_sync", "authorized"}));
  EXPECT_EQ(body["state"], "STOPPED");
  EXPECT_TRUE(body["watcher_pid"].is_null());
  EXPECT_EQ(body["instrument"], "");
  EXPECT_EQ(body["threshold_op"], "<=");
  EXPECT_EQ(body["deploy_mode"], "dev");
  // With no record waiting, the upload counts as in order and not as stale.
  EXPECT_EQ(body["audit_upload"], Json::parse(R"({"ok":true,"pending":0,"stale":false})"));
  EXPECT_EQ(body["profile_sync"], Json::object());
  EXPECT_EQ(body["authorized"], false);
  EXPECT_FALSE(fs::exists(state::machine_path()));  // only the page creates it
}

TEST_F(ConsoleAppTest, StatusTakesTheOperatorOfAnUnsignedProfileAndTheSyncRecord) {
  use_pilot_mode();
  state::TraderProfile profile = console_profile();
  profile.threshold_op = ">=";
  // Saved without a signature: the operator is shown from the profile although "authorized" stays
  // false.
  state::save_profile_raw(profile);
  options_.services.get_last_profile_sync = [] {
    return Json::parse(R"({"ok":false,"message":"국고 pending"})");
  };
  HttpResponse res = call("GET", "/api/status");
  EXPECT_THAT(res.body, HasSubstr("\"profile_sync\":{\"ok\":false,\"message\":\"국고 pending\"}"));
  const Json body = base::parse_json(res.body);
  EXPECT_EQ(body["threshold_op"], ">=");
  EXPECT_EQ(body["deploy_mode"], "pilot");
  EXPECT_EQ(body["authorized"], false);
}

// The state files may hold NaN and the infinities (their dialect has words for them); JSON has
// none, and a page that cannot read the status sees nothing at all. The answers carry them as
// the texts the page shows.
TEST_F(ConsoleAppTest, AnswersStayJsonWithNonFiniteNumbersInTheStateFiles) {
  use_signing_keys();
  state::TraderProfile applied = console_profile();
  applied.threshold = std::nan("");
  applied.yield_prefix = -HUGE_VAL;
  state::save_profile_raw(applied);
  // The signature covers a profile that holds NaN and an infinity, so signing and checking must
  // treat such values alike. The last line of the test relies on it.
  identity::save_profile_signature(identity::sign_profile_dict(applied));
  state::TraderProfile draft = console_profile();
  draft.threshold = HUGE_VAL;
  state::save_profile_draft(draft);
  state::RuntimeStatus status;
  status.state = "WATCHING";
  status.threshold = std::nan("");
  status.last_pnl = HUGE_VAL;
  state::write_runtime_status(status);
  // Makes sure that the file really holds the bare word NaN. If the writer had already turned it
  // into text, the checks below would prove nothing.
  ASSERT_THAT(base::read_file(state::runtime_status_path()), HasSubstr("\"threshold\": NaN"));
  // This infinity comes from a service and not from a file, and it must be turned into text as
  // well.
  options_.services.get_last_profile_sync = [] { return Json{{"ok", true}, {"pnl", -HUGE_VAL}}; };

  struct Case {
    const char* path;
    // Each pointer names a place in the answer and the text expected there in place of the number.
    std::vector<std::pair<Json::json_pointer, const char*>> texts;
  };
  const std::vector<Case> cases = {
      {"/api/status",
       {{"/threshold"_json_pointer, "NaN"},
        {"/last_pnl"_json_pointer, "Infinity"},
        {"/profile_sync/pnl"_json_pointer, "-Infinity"}}},
      {"/api/profile/active",
       {{"/profile/threshold"_json_pointer, "NaN"},
        {"/profile/yield_prefix"_json_pointer, "-Infinity"},
        {"/draft/threshold"_json_pointer, "Infinity"}}},
  };
  for (const Case& c : cases) {
    const HttpResponse res = call("GET", c.path);
    ASSERT_EQ(res.status, 200) << c.path;
    // nlohmann's own reader is strict JSON: no NaN, no Infinity.
    Json body;
    ASSERT_NO_THROW(body = Json::parse(res.body)) << c.path << ": " << res.body;
    for (const auto& [pointer, text] : c.texts) EXPECT_EQ(body[pointer], text) << c.path;
  }
  EXPECT_EQ(call_json("/api/status")["authorized"], true);
}

// An infinity alone, with no NaN beside it, is still written as its text.
TEST_F(ConsoleAppTest, AStatusWhoseOnlyNonFiniteNumberIsAnInfinityStaysJson) {
  // Both signs are tried, and the threshold is an ordinary number, so no NaN is there to trigger
  // the conversion.
  for (const double pnl : {HUGE_VAL, -HUGE_VAL}) {
    state::RuntimeStatus status;
    status.state = "WATCHING";
    status.threshold = 0.5;
    status.last_pnl = pnl;
    state::write_runtime_status(status);
    const HttpResponse res = call("GET", "/api/status");
    ASSERT_EQ(res.status, 200);
    Json body;
    ASSERT_NO_THROW(body = Json::parse(res.body)) << res.body;
    EXPECT_EQ(body["last_pnl"], pnl > 0 ? "Infinity" : "-Infinity");
    // An ordinary number beside the infinity stays a number.
    EXPECT_EQ(body["threshold"], 0.5);
  }
}

// The page reads without the console's lock: a calibration it must create is created under the
// identity lock, and one that the lock's holder wrote meanwhile is not replaced.
TEST_F(ConsoleAppTest, ThePageCreatesTheCalibrationUnderTheIdentityLock) {
  // The lock file is opened in this folder before any request has had a chance to create it.
  fs::create_directories(state::data_dir());
  // Held through a pointer so that reset() can release it in the middle of the test.
  auto held = std::make_unique<platform::FileLock>(state::data_dir() / "identity.lock");
  // The async policy is needed: a deferred call would not start until get(), and wait_for would
  // then report deferred, not a timeout.
  auto page = std::async(std::launch::async, [this] { return call("GET", "/").status; });
  // The page is still waiting after 300 ms, which shows that it wants the lock that the test
  // holds.
  EXPECT_EQ(page.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Written while the page waits. The page must look for the file again once it has the lock, or
  // it would replace this id with a new one.
  state::save_machine(state::MachineCalibration{.machine_id = "written-by-the-holder"});
  held.reset();
  EXPECT_EQ(page.get(), 200);
  EXPECT_EQ(state::load_or_create_machine().machine_id, "written-by-the-holder");
}

TEST_F(ConsoleAppTest, ActiveProfileShowsOnlyASignedProfileAndTheDraftBeside) {
  use_signing_keys();
  state::TraderProfile applied = console_profile();
  state::TraderProfile other = applied;
  // One changed name is enough to make a signature that is valid in itself but belongs to other
  // values.
  other.profile_name = "Desk C";
  // Signed in the dev mode: the pilot mode holds no signing key.
  const std::string good_signature = identity::sign_profile_dict(applied);
  const std::string other_signature = identity::sign_profile_dict(other);
  use_pilot_mode();
  state::save_profile_raw(applied);
  state::TraderProfile draft = console_profile();
  draft.profile_name = "Desk B";
  state::save_profile_draft(draft);

  Json body = call_json("/api/profile/active");
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"authorized", "profile", "draft", "defaults",
                                                     "test_message"}));
  EXPECT_EQ(body["authorized"], false);
  // A stored profile without a signature is withheld completely, while the draft, which needs
  // none, is shown.
  EXPECT_TRUE(body["profile"].is_null());
  EXPECT_EQ(body["draft"]["profile_name"], "Desk B");
  EXPECT_EQ(body["defaults"], state::TraderProfile{}.to_dict());

  identity::save_profile_signature(good_signature);
  body = call_json("/api/profile/active");
  EXPECT_EQ(body["authorized"], true);
  EXPECT_EQ(body["profile"], applied.to_dict());
  // The same check serves the endpoints that need an authorized profile, and it returns that
  // profile.
  EXPECT_EQ(app().require_authorized(), applied);

  // A signature over other policy values no longer counts.
  identity::save_profile_signature(other_signature);
  EXPECT_EQ(call_json("/api/profile/active")["authorized"], false);
  // Caught by hand, because the text and the status of the error both matter to the page.
  try {
    app().require_authorized();
    FAIL() << "authorized";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "Profile not authorized");
    EXPECT_EQ(e.status(), 400);
  }
}

// The page's question before a test message names the exact text and the window: the console
// makes both as the test message itself does, from the applied profile as stored.
TEST_F(ConsoleAppTest, ActiveProfileTellsWhatTheTestMessageWouldType) {
  EXPECT_TRUE(call_json("/api/profile/active")["test_message"].is_null());  // no profile
  // The window depends on the mode: in mode 2 it is Notepad's title even though a chat title is
  // set, and in mode 1 it is the chat title without its outer spaces. The instrument is trimmed as
  // well, so " 24-3 " becomes "24-3". With a pnl of 0.0, "{pnl:.1f}" gives "0.0". A template that
  // cannot be filled gives an object with just the error, and the request itself still succeeds.
  const struct {
    Json mode, instrument, message_template, velmo_chat_title;
    Json preview;
  } cases[] = {
      {2,
       "25-10",
       "{instrument} {confirm_token} {pnl:.1f} ㅎㅈ",
       "Bond Desk",
       {{"text", "25-10 00- 0.0 ㅎㅈ"}, {"mode", 2}, {"window", "메모장"}}},
      {1,
       " 24-3 ",
       "{instrument} {confirm_token} ㅎㅈ",
       " Desk Room ",
       {{"text", "24-3 00- ㅎㅈ"}, {"mode", 1}, {"window", "Desk Room"}}},
      {3,
       "25-10",
       "{pnl:d}",
       "",
       {{"error",
         "Message_template cannot be filled: Unknown format code 'd' for object of "
         "type 'float'"}}},
  };
  for (const auto& c : cases) {
    state::TraderProfile profile = console_profile();
    profile.mode = c.mode;
    profile.instrument = c.instrument;
    profile.message_template = c.message_template;
    profile.velmo_chat_title = c.velmo_chat_title;
    state::save_profile_raw(profile);
    EXPECT_EQ(call_json("/api/profile/active")["test_message"], c.preview) << c.preview;
  }
}

TEST_F(ConsoleAppTest, RequireStoppedPassesOnlyTheIdleStates) {
  // The names are compared exactly, so "stopped" and " STOPPED" do not pass. Whatever is not on
  // the list counts as running, even "IDLE", so an unknown state blocks changes.
  const std::pair<const char*, bool> cases[] = {
      {"", true},          {"SENT", true},      {"DONE", true},      {"STOPPED", true},
      {"ERROR", true},     {"STARTING", false}, {"WATCHING", false}, {"EXCEL_WAIT", false},
      {"STOPPING", false}, {"IDLE", false},     {"stopped", false},  {" STOPPED", false},
  };
  for (const auto& [state, passes] : cases) {
    SCOPED_TRACE(state);
    // One rule for the console, the approved-profile pull and the records of a watcher's end.
    EXPECT_EQ(state::is_idle_state(state), passes);
    state::RuntimeStatus status;
    status.state = state;
    state::write_runtime_status(status);
    if (passes) {
      EXPECT_NO_THROW(app().require_stopped());
    } else {
      // The inner catch checks the text and throws the error on, so that EXPECT_THROW can still
      // check its type.
      EXPECT_THROW(
          {
            try {
              app().require_stopped();
            } catch (const HttpError& e) {
              EXPECT_STREQ(e.what(), "Stop watcher before changing profile");
              throw;
            }
          },
          HttpError);
    }
  }
  // A status file that cannot be parsed counts as no running watcher; otherwise a damaged file
  // would block every change.
  base::write_file(state::runtime_status_path(), "{not json");
  EXPECT_NO_THROW(app().require_stopped());
}

TEST_F(ConsoleAppTest, WorkbooksComeFromTheWatcherControlOrAreEmpty) {
  // Without a service for the list the answer is an empty list and not an error.
  EXPECT_EQ(call("GET", "/api/workbooks").body, "{\"workbooks\":[]}");
  // Drops the console built by the first request, so that the next call builds one with the
  // service set below.
  app_.reset();
  options_.services.list_open_workbooks = [] {
    return Json::parse(R"([{"name":"b.xlsx","full_name":"C:\\b.xlsx","sheets":["Sheet1"]}])");
  };
  EXPECT_EQ(call("GET", "/api/workbooks").body,
            R"({"workbooks":[{"name":"b.xlsx","full_name":"C:\\b.xlsx","sheets":["Sheet1"]}]})");
}

// ---- the page ----

TEST_F(ConsoleAppTest, PageEscapesTheMessageAndEveryProfileText) {
  // Starts with both kinds of quote and a ">", so it would break out of an attribute whichever
  // quote the page uses, and then tries a script and an image with a handler.
  const std::string payload = "\"'><script>alert(1)</script><img src=x onerror=alert(2)>";
  // Built as JSON so that the payload can be put into many fields by name. Each value begins with
  // its own key, which later shows which field a piece of the page came from.
  Json draft = console_profile().to_dict();
  for (const char* key : {"profile_name", "trader_id", "excel_workbook", "excel_sheet",
                          "velmo_chat_title", "message_template"})
    draft[key] = std::string(key) + payload;
  base::write_file(state::profile_draft_path(), base::dump_state_file(draft));
  // If the draft could not be loaded, the page might show none of these texts, and the checks for
  // missing markup would pass for the wrong reason.
  ASSERT_NO_THROW(state::load_profile_draft());

  HttpResponse res = call("GET", "/", {}, {{"msg", "msg" + payload}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(res.body, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(res.body, Not(HasSubstr("<img src=x")));
  EXPECT_THAT(res.body, Not(HasSubstr("'>")));
  // The absence of raw markup is not enough: each text must also appear, escaped, so that a field
  // dropped from the page is noticed.
  for (const char* key : {"msg", "profile_name", "trader_id", "excel_workbook", "excel_sheet",
                          "velmo_chat_title", "message_template"})
    EXPECT_THAT(res.body, HasSubstr(std::string(key) + "&quot;&#39;&gt;&lt;script&gt;")) << key;
  EXPECT_THAT(res.body, HasSubstr(kToken));
  EXPECT_TRUE(fs::exists(state::machine_path()));  // the page creates the calibration
}

// ---- start and stop records ----

TEST_F(ConsoleAppTest, StartRecordsAndStopsOncePerProcessWithTheIdentityFields) {
  state::save_profile_raw(console_profile());
  std::vector<std::string> order;
  // Carries the name out of the uploader's thread and also tells that the loop was started.
  std::promise<std::string> uploader_ran;
  options_.services.start_policy_poller = [&] { order.push_back("poller"); };
  options_.services.uploader_loop = [&] {
    // Linux limits a thread name to 15 characters and a zero byte. "audit-uploader" has 14 and so
    // fits uncut.
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    uploader_ran.set_value(name);
  };
  app()._startup();
  // Taking the future after the thread may already have set the value is fine, as the promise
  // keeps it.
  std::future<std::string> uploader_thread = uploader_ran.get_future();
  // Without this timed check, get() would wait for ever if the loop were never started.
  ASSERT_EQ(uploader_thread.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(uploader_thread.get(), "audit-uploader");
  EXPECT_EQ(order, std::vector<std::string>{"poller"});

  app()._shutdown_serve();
  app()._shutdown_serve();  // the process-exit hook
  // False means that the stop record had already been written, so this third attempt adds nothing.
  EXPECT_FALSE(app().emit_server_stopped_once());

  const std::vector<Json> records = audit_records();
  ASSERT_EQ(records.size(), 2u);
  // Read from the identity afterwards, so the records must carry the id that is stored and not one
  // made up for them.
  const std::string device_id = identity::load_identity().second.device_id;
  ASSERT_FALSE(device_id.empty());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i]["event"], "SERVER");
    EXPECT_EQ(records[i]["event_detail"], i == 0 ? "Started" : "Stopped");
    EXPECT_EQ(records[i]["detail"],
              Json::parse(R"({"host":"127.0.0.1","port":8765,"engine_version":"0.3.9"})"));
    EXPECT_EQ(keys_of(records[i]),
              (std::vector<std::string>{"event_id", "timestamp", "event", "event_detail", "detail",
                                        "name", "device_id", "engine_version"}));
    EXPECT_EQ(records[i]["name"], "Desk A");
    EXPECT_EQ(records[i]["device_id"], device_id);
  }
  // The watch stops before the one upload, which already finds both records.
  EXPECT_EQ(events_, (std::vector<std::string>{"stop", "flush 2", "stop"}));
  // The second shutdown asks the watcher to stop again with the same arguments, but it neither
  // writes a record nor uploads.
  EXPECT_EQ(stops_, (std::vector<std::pair<double, bool>>{{2.0, false}, {2.0, false}}));
}

TEST_F(ConsoleAppTest, RecordsCarryEmptyIdentityFieldsWhenTheyCannotBeRead) {
  // A device file that cannot be parsed must not keep the console from starting or from writing
  // its start record.
  base::write_file(state::device_path(), "not json");
  app()._startup();
  const std::vector<Json> records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["name"], "");
  EXPECT_EQ(records[0]["device_id"], "");
}

TEST_F(ConsoleAppTest, FailedPollerStartLeavesNoUploaderAndNoRecord) {
  bool uploader_started = false;
  options_.services.start_policy_poller = [] { throw base::Error("poller broke"); };
  options_.services.uploader_loop = [&] { uploader_started = true; };
  // The error passes out of the start-up. As the uploader and the record come after the poller,
  // neither has happened by then.
  EXPECT_THROW(app()._startup(), base::Error);
  EXPECT_FALSE(uploader_started);
  EXPECT_TRUE(audit_records().empty());
}

TEST_F(ConsoleAppTest, FailedStopRecordStillStopsTheWatcherAndIsNotRetried) {
  fs::create_directories(state::audit_path());  // appending to a folder fails
  // The failure to write the record reaches the caller, but only after the watcher was told to
  // stop, as the count of two stops below shows.
  EXPECT_THROW(app()._shutdown_serve(), base::OSError);
  // The one attempt at the record is used up even though it failed, so this call has nothing left
  // that could throw, although the folder is still in the way.
  EXPECT_NO_THROW(app()._shutdown_serve());
  EXPECT_EQ(stops_.size(), 2u);
  // The first call failed before its upload and the second had no new record, so nothing was
  // uploaded.
  EXPECT_EQ(flushes_, 0);
}

}  // namespace
}  // namespace orvane::app::web
