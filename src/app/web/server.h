// The local web console: the `--serve` role. One HTTP/1.1 server on the loopback interface that
// serves the trader's page, its static files and a JSON API, behind one request guard.
//
// Contract:
// - Every request passes the guard first (`security_headers`): one Host header and at most one
//   Origin header (400 otherwise); Host must be "localhost" or "127.0.0.1" (any port), a
//   present Origin must be http://localhost or http://127.0.0.1 (with or without a port), and a
//   call under /api/ with a method other than GET, HEAD and OPTIONS must present the console
//   token (header "x-velmo-token", else cookie "velmo_token"). The guard and the router see the
//   same decoded path. The server asks the guard (`admit`) on the request's head, before any of
//   its body is read, and the console asks it again with the whole request.
// - Every admitted answer carries "Cache-Control: no-store", "X-Frame-Options: DENY" and
//   "Content-Security-Policy: frame-ancestors 'none'", the 404 and 405 answers included. The
//   guard's own refusals (400/403/401, {"error": ...}) and the plain 500 do not.
// - Requests are served one at a time: one lock is held around every handler (and the guard
//   that runs again before it) and the start-up and shutdown hooks. The guard on the head runs
//   without it: it reads nothing but the request and the token. So do the requests that only
//   read (`only_reads`: the page, its static files, the status and the profiles), which the
//   server answers beside the others: they are answered while a start or a stop is under way.
//   What they read is replaced whole by its writers.
// - A handler refuses with HttpError (status 400, {"detail": text}); any other exception gives
//   status 500 with the plain text "Internal Server Error" and nothing of the error's text.
//
// Adding an endpoint: write a member `Answer api_xxx(const HttpRequest&)` of ConsoleApp
// (in its own file when it is large), and add one line for it to the table in
// ConsoleApp::routes(). It runs under the lock, after the guard; return json_answer(value) for
// a 200 JSON answer, call require_stopped() / require_authorized() first where the endpoint
// needs them, and throw HttpError for a refusal. Watcher control and the admin link's threads
// go through ConsoleServices, so tests can run the console without them; the send endpoints
// drive ConsoleOptions::desktop.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "app/watch/controller.h"
#include "app/web/http.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::platform {
class Platform;
}  // namespace orvane::platform

namespace orvane::app::web {

inline constexpr std::string_view DEFAULT_HOST = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 8765;
inline constexpr std::string_view TOKEN_HEADER = "x-velmo-token";
inline constexpr std::string_view TOKEN_COOKIE = "velmo_token";
// Runtime states in which no watch runs (state::IDLE_STATES); every other word, "IDLE"
// included, counts as running.
inline const std::set<std::string, std::less<>> _IDLE_STATES(state::IDLE_STATES.begin(),
                                                             state::IDLE_STATES.end());

// Exit statuses of `orvane --serve`.
inline constexpr int EXIT_SERVED = 0;
inline constexpr int EXIT_SETUP_FAILED = 1;  // token unreadable, static folder missing
inline constexpr int EXIT_START_FAILED = 3;  // port not bound, start-up hook failed

// A refusal raised by a handler: its status (always 400) and one-line detail.
class HttpError : public base::Error {
 public:
  explicit HttpError(const std::string& detail, int status = 400)
      : base::Error(detail), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// One answer before the guard's headers are added.
struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The compact JSON of console answers: "," and ":" without spaces, non-ASCII unescaped. JSON has
// no word for the non-finite numbers that the state files may hold: they go out as the texts
// "NaN", "Infinity" and "-Infinity", so that the answer stays JSON and the page shows them.
std::string compact_json(const base::Json& value);
Answer json_answer(const base::Json& value, int status = 200);

// The console token: read from web_token.txt (trimmed) when it holds one, after making the file
// readable by its user only; otherwise 32 URL-safe Base64 characters from 24 random bytes,
// written to a new file readable by its user only. A file of another user is refused
// (base::OSError "The file belongs to another user: ..."), as are read and write failures.
std::string _load_or_create_token();

// What the console uses of the watcher control and the admin link. An empty function means the
// service is not available in this process: the console then skips it (no poller or uploader
// thread, no watcher stop), lists no workbooks and shows an empty profile-sync record.
struct ConsoleServices {
  std::function<void()> start_policy_poller;
  std::function<void()> uploader_loop;            // body of the "audit-uploader" thread
  std::function<void()> flush_audit_best_effort;  // one upload pass at shutdown
  // The watcher control's start and stop, serialised (watch_control.h); the stop's soft wait
  // defaults to the developer default when not given. `wanted` (empty: always) tells whether
  // the asker still waits once the operation's turn has come; when not, nothing is done.
  std::function<watch::PreflightResult(const std::function<bool()>& wanted)> start_watcher;
  std::function<watch::PreflightResult(std::optional<double> soft_wait_seconds, bool audit,
                                       const std::function<bool()>& wanted)>
      stop_watcher;
  // At start-up: the end of a watch that an earlier console left active is recorded
  // (watch::record_orphaned_watch).
  std::function<void()> record_orphaned_watch;
  std::function<base::Json()> list_open_workbooks;  // [{"name", "full_name", "sheets"}]
  std::function<base::Json()> get_last_profile_sync;

  // The services this build has.
  static ConsoleServices defaults();
};

struct ConsoleOptions {
  std::string host = std::string(DEFAULT_HOST);
  int port = DEFAULT_PORT;
  std::string token;                 // LOCAL_TOKEN
  std::filesystem::path static_dir;  // STATIC_DIR: must exist
  std::filesystem::path templates_dir;
  ConsoleServices services;
  platform::Platform* desktop = nullptr;  // for calibration and send tests; null: the program's own
};

// The folder of the page assets beside the executable: <program dir>/app/web.
std::filesystem::path web_assets_dir();

// The verified applied profile, or nothing when it is missing, invalid or not signed. Other
// failures propagate.
std::optional<state::TraderProfile> _verified_signed_profile();
// "Operational auth = verified signed Applied profile only (draft ignored)."
std::pair<bool, std::optional<state::TraderProfile>> _authorized_profile();

class ConsoleApp {
 public:
  // Throws base::Error "The console's static folder is missing: <path>".
  explicit ConsoleApp(ConsoleOptions options);
  ~ConsoleApp();
  ConsoleApp(const ConsoleApp&) = delete;
  ConsoleApp& operator=(const ConsoleApp&) = delete;

  // The whole answer to one request, guard included, under the console's lock. `req.path` is
  // the decoded path; `req.method` the method as sent.
  void handle(const HttpRequest& req, HttpResponse& res);
  // The guard's refusal of a request judged by its head alone, or nothing when it may go on.
  // Thread-safe; takes no lock.
  std::optional<HttpResponse> admit(const HttpRequest& head) const;
  // Whether the request only reads, and is handled without the console's lock: a GET or HEAD
  // of the page, a static file, the status or the profiles. Thread-safe.
  static bool only_reads(const HttpRequest& head);

  // Start-up hook: the record of a watch an earlier console left active, the policy poller, the
  // "audit-uploader" thread, the SERVER "Started" record.
  void _startup();
  // Shutdown hook and process-exit hook: the SERVER "Stopped" record (once per process), the
  // watcher stop (2 s soft wait, no record; every run, also when the record failed), then the
  // last audit upload (once, after a written record).
  void _shutdown_serve();
  // True on the first call only: appends SERVER "Stopped". Later calls do nothing.
  bool emit_server_stopped_once();

  // Guard helpers shared by the endpoints.
  void require_stopped() const;
  state::TraderProfile require_authorized() const;

  const ConsoleOptions& options() const { return options_; }

 private:
  using Handler = Answer (ConsoleApp::*)(const HttpRequest&);
  struct Route {
    std::string_view method;
    std::string_view path;
    Handler handler;
  };
  static const std::vector<Route>& routes();

  // The guard's refusal, or nothing when the request may pass.
  std::optional<Answer> security_headers(const HttpRequest& req) const;
  Answer dispatch(const HttpRequest& req);
  Answer serve_static(const HttpRequest& req, std::string_view name) const;

  Answer index(const HttpRequest& req);
  Answer api_status(const HttpRequest& req);
  Answer api_profile_active(const HttpRequest& req);
  Answer api_workbooks(const HttpRequest& req);
  Answer api_profile_save(const HttpRequest& req);
  Answer api_profile_submit(const HttpRequest& req);
  Answer api_profile_apply(const HttpRequest& req);
  Answer api_calibrate(const HttpRequest& req);
  Answer api_test_click(const HttpRequest& req);
  Answer api_test_send_target(const HttpRequest& req);
  Answer api_test_send_message(const HttpRequest& req);
  Answer api_start(const HttpRequest& req);  // watch_control.cpp
  Answer api_stop(const HttpRequest& req);   // watch_control.cpp

  base::Json _server_audit_fields() const;
  void _emit_server_started();
  void append_server_record(std::string_view event_detail);

  ConsoleOptions options_;
  std::filesystem::path static_root_;  // canonical STATIC_DIR
  mutable std::mutex lock_;
  bool server_stopped_audited_ = false;
};

// Runs the console until it is interrupted (SIGINT, SIGTERM): binds host:port exclusively,
// prints the two start-up lines, registers the process-exit hook, runs the start-up hook and
// serves. Returns EXIT_SERVED after a stop, EXIT_START_FAILED when the port cannot be bound (no
// address is printed, only an error that names ORVANE_CONSOLE_PORT; no hook runs, nothing is
// written, nothing is stopped) or the start-up hook fails. A token that
// cannot be read or written, a missing static folder or a server library that cannot be loaded
// is raised (the entry exits with 1).
int run_local_web(std::string host = std::string(DEFAULT_HOST), int port = DEFAULT_PORT);

}  // namespace orvane::app::web
