#include "app/web/server.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/admin/approved_profile_pull.h"
#include "app/admin/policy_poller.h"
#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/deploy_mode.h"
#include "app/state/paths.h"
#include "app/watch/adapter.h"
#include "app/watch/controller.h"
#include "app/watch/watcher_supervision.h"
#include "app/web/audit_uploader.h"
#include "app/web/console_lines.h"
#include "app/web/page.h"
#include "app/web/watch_control.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/read.h"
#include "base/text.h"
#include "core/logger.h"
#include "platform/private_file.h"
#include "platform/program_dir.h"
#include "platform/socket.h"
#include "platform/standard_streams.h"
#include "platform/stop_signal.h"
#include "platform/thread_name.h"

namespace orvane::app::web {

namespace fs = std::filesystem;

namespace {

constexpr base::JsonLayout COMPACT_LAYOUT{-1, ",", ":", false, false, "\n"};
constexpr std::size_t MAX_BODY_BYTES = 1 << 20;
constexpr double SHUTDOWN_SOFT_WAIT_SECONDS = 2.0;
// How long the shutdown waits for a stopped watcher's end to be recorded (moments, normally).
constexpr double SHUTDOWN_SUPERVISION_WAIT_SECONDS = 1.0;

Answer refusal(int status, std::string_view error) {
  return json_answer(base::Json{{"error", error}}, status);
}

Answer internal_error() {
  return {500, "text/plain; charset=utf-8", "Internal Server Error"};
}

// The host part of a Host header: everything before the first ":".
bool host_allowed(std::string_view host) {
  host = host.substr(0, host.find(':'));
  return host == "localhost" || host == "127.0.0.1";
}

// "http://127.0.0.1" or "http://localhost", alone or with ":" and a port number.
bool origin_allowed(std::string_view origin) {
  for (std::string_view base : {"http://127.0.0.1", "http://localhost"}) {
    if (!origin.starts_with(base)) continue;
    std::string_view rest = origin.substr(base.size());
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() == 1) return false;
    rest.remove_prefix(1);
    for (char c : rest) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  return false;
}

// The value of cookie `name` in the request's Cookie headers (the last one wins), if any.
std::optional<std::string> cookie_value(const HttpRequest& req, std::string_view name) {
  std::optional<std::string> found;
  for (const std::string& header : req.header_values("Cookie")) {
    std::string_view rest = header;
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      std::string_view pair = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (base::strip(pair.substr(0, eq)) == name) found = base::strip(pair.substr(eq + 1));
    }
  }
  return found;
}

// A static file name that may be looked up: no empty, "." or ".." segment, no backslash, NUL
// or ":" anywhere.
bool safe_static_name(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
    return false;
  while (true) {
    const std::size_t end = name.find('/');
    const std::string_view segment = name.substr(0, end);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    name.remove_prefix(end + 1);
  }
}

std::string content_type_of(const fs::path& path) {
  static const std::vector<std::pair<std::string_view, std::string_view>> types = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::string ext = base::to_lower(path.extension().string());
  for (const auto& [suffix, type] : types) {
    if (ext == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

// Control characters and non-ASCII bytes of a request target, escaped for one log line.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char buf[5];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether `value` holds a number that is not finite anywhere.
bool has_non_finite(const base::Json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (!value.is_structured()) return false;
  for (const base::Json& item : value)
    if (has_non_finite(item)) return true;
  return false;
}

// Each non-finite number of `value` replaced by its text.
void non_finite_as_text(base::Json& value) {
  if (value.is_number_float()) {
    const double x = value.get<double>();
    if (!std::isfinite(x)) value = std::isnan(x) ? "NaN" : x > 0 ? "Infinity" : "-Infinity";
  } else if (value.is_structured()) {
    for (base::Json& item : value) non_finite_as_text(item);
  }
}

// What the test message of the applied profile (as stored, as that request takes it) would type
// and where, for the page to ask with: {"text", "mode", "window"} (the send window's title), or
// {"error"} when its template cannot be filled; null without an applied profile.
base::Json test_message_preview() {
  state::TraderProfile profile;
  try {
    profile = state::load_profile();
  } catch (const state::ProfileError&) {
    return nullptr;
  }
  try {
    base::Json preview = base::Json::object();
    preview["text"] = watch::sample_message(profile);
    preview["mode"] = base::read_int(profile.mode);
    preview["window"] = watch::preset_of(profile).send_window_title;
    return preview;
  } catch (const base::Error& e) {
    return {{"error", e.what()}};
  }
}

}  // namespace

std::string compact_json(const base::Json& value) {
  // Copied only in the rare answer that needs a number written as text: the status the page
  // polls is answered without a copy.
  if (!has_non_finite(value)) return base::dump_json(value, COMPACT_LAYOUT);
  base::Json answer = value;
  non_finite_as_text(answer);
  return base::dump_json(answer, COMPACT_LAYOUT);
}

Answer json_answer(const base::Json& value, int status) {
  return {status, "application/json", compact_json(value)};
}

std::string _load_or_create_token() {
  const fs::path path = state::local_token_path();
  for (int attempt = 0; attempt < 2; ++attempt) {
    // An existing file is made the user's alone before its token is used; another user's file
    // is refused.
    if (std::optional<std::string> content = platform::read_private_file(path)) {
      std::string token = base::strip(*content);
      if (!token.empty()) return token;
      // An empty or blank file is replaced by a new token.
      fs::remove(path);
    }
    base::make_dirs(path.parent_path());
    const base::Bytes random = base::random_bytes(24);
    std::string token = base::b64url_encode(random);
    if (platform::create_private_file(path, token)) return token;
    // Another console created the file first: use its token.
  }
  throw base::Error("Console token file keeps changing: " + path.string());
}

ConsoleServices ConsoleServices::defaults() {
  ConsoleServices services;
  services.start_policy_poller = [] {
    app::admin::start_policy_poller([] {
      const watch::PreflightResult result = stop_watcher_serialized();
      if (!result.ok) core::program_logger().error("policy soft stop failed: {}", result.message);
    });
  };
  services.record_orphaned_watch = [] { watch::record_orphaned_watch(); };
  services.start_watcher = [](const std::function<bool()>& wanted) {
    return start_watcher_serialized({}, wanted);
  };
  services.list_open_workbooks = [] { return app::watch::list_open_workbooks(); };
  services.stop_watcher = [](std::optional<double> soft_wait_seconds, bool audit,
                             const std::function<bool()>& wanted) {
    return stop_watcher_serialized(soft_wait_seconds, audit, nullptr, wanted);
  };
  services.get_last_profile_sync = [] { return app::admin::get_last_profile_sync_stamped(); };
  services.uploader_loop = [] { _uploader_loop(); };
  services.flush_audit_best_effort = [] { _flush_audit_best_effort(); };
  return services;
}

fs::path web_assets_dir() {
  return platform::program_dir() / "app" / "web";
}

std::optional<state::TraderProfile> _verified_signed_profile() {
  state::TraderProfile profile;
  try {
    profile = state::load_profile();
  } catch (const state::ProfileError&) {
    return std::nullopt;
  }
  try {
    identity::verify_signed_profile(profile, identity::load_profile_signature());
  } catch (const identity::IdentityError&) {
    return std::nullopt;
  }
  return profile;
}

std::pair<bool, std::optional<state::TraderProfile>> _authorized_profile() {
  std::optional<state::TraderProfile> profile = _verified_signed_profile();
  if (!profile) return {false, std::nullopt};
  return {true, std::move(profile)};
}

ConsoleApp::ConsoleApp(ConsoleOptions options) : options_(std::move(options)) {
  std::error_code ec;
  if (!fs::is_directory(options_.static_dir, ec))
    throw base::Error("The console's static folder is missing: " + options_.static_dir.string());
  static_root_ = fs::canonical(options_.static_dir);
}

ConsoleApp::~ConsoleApp() = default;

const std::vector<ConsoleApp::Route>& ConsoleApp::routes() {
  static const std::vector<Route> table = {
      {"GET", "/", &ConsoleApp::index},
      {"GET", "/api/status", &ConsoleApp::api_status},
      {"GET", "/api/profile/active", &ConsoleApp::api_profile_active},
      {"GET", "/api/workbooks", &ConsoleApp::api_workbooks},
      {"POST", "/api/profile", &ConsoleApp::api_profile_save},
      {"POST", "/api/profile/submit", &ConsoleApp::api_profile_submit},
      {"POST", "/api/profile/apply", &ConsoleApp::api_profile_apply},
      {"POST", "/api/calibrate", &ConsoleApp::api_calibrate},
      {"POST", "/api/test-click", &ConsoleApp::api_test_click},
      {"POST", "/api/test-send-target", &ConsoleApp::api_test_send_target},
      {"POST", "/api/test-send-message", &ConsoleApp::api_test_send_message},
      {"POST", "/api/start", &ConsoleApp::api_start},
      {"POST", "/api/stop", &ConsoleApp::api_stop},
  };
  return table;
}

std::optional<Answer> ConsoleApp::security_headers(const HttpRequest& req) const {
  // A second Host or Origin header would let the request be judged by one and served by the
  // other: neither is chosen.
  if (req.header_values("Host").size() > 1) return refusal(400, "duplicate Host header");
  if (req.header_values("Origin").size() > 1) return refusal(400, "duplicate Origin header");
  if (!host_allowed(req.header("Host"))) return refusal(403, "host not allowed");
  const std::string origin = req.header("Origin");
  if (!origin.empty() && !origin_allowed(origin)) return refusal(403, "origin not allowed");
  const bool safe_method = req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS";
  if (!safe_method && req.path.starts_with("/api/")) {
    std::optional<std::string> presented;
    const std::string header = req.header(TOKEN_HEADER);
    if (!header.empty()) {
      presented = header;
    } else {
      presented = cookie_value(req, TOKEN_COOKIE);
    }
    if (!presented || !base::constant_time_equal(*presented, options_.token))
      return refusal(401, "unauthorized");
  }
  return std::nullopt;
}

Answer ConsoleApp::dispatch(const HttpRequest& req) {
  bool path_known = false;
  for (const Route& route : routes()) {
    if (route.path != req.path) continue;
    path_known = true;
    if (route.method == req.method) return (this->*route.handler)(req);
  }
  if (path_known) return json_answer({{"detail", "Method Not Allowed"}}, 405);

  constexpr std::string_view prefix = "/static/";
  if (req.path == "/static" || req.path.starts_with(prefix)) {
    if (req.method != "GET" && req.method != "HEAD")
      return json_answer({{"detail", "Method Not Allowed"}}, 405);
    if (req.path.starts_with(prefix))
      return serve_static(req, std::string_view(req.path).substr(prefix.size()));
  }
  return json_answer({{"detail", "Not Found"}}, 404);
}

Answer ConsoleApp::serve_static(const HttpRequest&, std::string_view name) const {
  const Answer not_found = json_answer({{"detail", "Not Found"}}, 404);
  if (!safe_static_name(name)) return not_found;
  std::error_code ec;
  const fs::path resolved = fs::canonical(static_root_ / base::path_from_utf8(name), ec);
  if (ec || !fs::is_regular_file(resolved, ec)) return not_found;
  // Inside the folder after every link is followed (compared by parts, so Windows' separator
  // and another drive are judged alike).
  const fs::path inside = resolved.lexically_relative(static_root_);
  if (inside.empty() || *inside.begin() == "..") return not_found;
  return {200, content_type_of(resolved), base::read_file(resolved)};
}

std::optional<HttpResponse> ConsoleApp::admit(const HttpRequest& head) const {
  std::optional<Answer> refused = security_headers(head);
  if (!refused) return std::nullopt;
  HttpResponse res;
  res.status = refused->status;
  res.set_header("Content-Type", std::move(refused->content_type));
  res.body = std::move(refused->body);
  return res;
}

bool ConsoleApp::only_reads(const HttpRequest& head) {
  if (head.method != "GET" && head.method != "HEAD") return false;
  return head.path == "/" || head.path == "/api/status" || head.path == "/api/profile/active" ||
         head.path.starts_with("/static/");
}

void ConsoleApp::handle(const HttpRequest& req, HttpResponse& res) {
  Answer answer;
  bool admitted = false;
  {
    std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
    if (!only_reads(req)) hold.lock();
    try {
      if (std::optional<Answer> refused = security_headers(req)) {
        answer = std::move(*refused);
      } else {
        admitted = true;
        try {
          answer = dispatch(req);
        } catch (const HttpError& e) {
          answer = json_answer({{"detail", e.what()}}, e.status());
        }
      }
    } catch (const std::exception& e) {
      console_lines().write(
          platform::StandardStream::error,
          "Exception in " + req.method + " " + printable(req.path) + ": " + e.what());
      answer = internal_error();
      admitted = false;
    } catch (...) {
      console_lines().write(platform::StandardStream::error,
                            "Exception in " + req.method + " " + printable(req.path));
      answer = internal_error();
      admitted = false;
    }
  }
  res.status = answer.status;
  res.set_header("Content-Type", std::move(answer.content_type));
  res.body = std::move(answer.body);
  if (admitted) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
  }
}

void ConsoleApp::require_stopped() const {
  const state::RuntimeStatus status = watch::status_for_console();
  if (!_IDLE_STATES.contains(status.state)) throw HttpError("Stop watcher before changing profile");
}

state::TraderProfile ConsoleApp::require_authorized() const {
  auto [authorized, profile] = _authorized_profile();
  if (!authorized || !profile) throw HttpError("Profile not authorized");
  return std::move(*profile);
}

Answer ConsoleApp::index(const HttpRequest& req) {
  // The page reads without the console's lock: a machine.json it must create is created under
  // the identity lock, never over one that an identity creation wrote meanwhile.
  const state::MachineCalibration machine = identity::load_or_create_machine_locked();
  auto [authorized, signed_profile] = _authorized_profile();
  std::optional<state::TraderProfile> draft;
  try {
    draft = state::load_profile_draft();
  } catch (const state::ProfileError&) {
  }
  state::TraderProfile applied;
  if (signed_profile) {
    applied = *signed_profile;
  } else {
    try {
      applied = state::load_profile();
    } catch (const state::ProfileError&) {
      applied = state::TraderProfile{};
    }
  }
  PageContext context{
      .profile = draft ? *draft : applied,
      .applied = applied,
      .machine = machine,
      .status = watch::status_for_console(),
      .engine_version = std::string(state::ENGINE_VERSION),
      .token = options_.token,
      .message = req.param("msg"),
      .deploy_mode = state::is_pilot() ? "pilot" : "dev",
      .authorized = authorized,
  };
  const std::string page =
      render_page(base::read_file(options_.templates_dir / "index.html"), context);
  return {200, "text/html; charset=utf-8", page};
}

Answer ConsoleApp::api_status(const HttpRequest&) {
  // A record of the watch control that is late shows, not the watch under way it replaces.
  const state::RuntimeStatus status = watch::status_for_console();
  std::string threshold_op = "<=";
  auto [authorized, active] = _authorized_profile();
  auto op_of = [](const state::TraderProfile& profile) {
    const base::Json& op = profile.threshold_op;
    if (op.is_string() && !op.get_ref<const std::string&>().empty()) return op.get<std::string>();
    return std::string("<=");
  };
  if (active) {
    threshold_op = op_of(*active);
  } else {
    try {
      threshold_op = op_of(state::load_profile());
    } catch (const state::ProfileError&) {
    }
  }
  base::Json body = status.to_dict();
  body["threshold_op"] = threshold_op;
  body["deploy_mode"] = state::is_pilot() ? "pilot" : "dev";
  body["audit_upload"] = state::read_audit_upload_status();
  const auto& sync = options_.services.get_last_profile_sync;
  body["profile_sync"] = sync ? sync() : base::Json::object();
  body["authorized"] = authorized;
  return json_answer(body);
}

Answer ConsoleApp::api_profile_active(const HttpRequest&) {
  auto [authorized, profile] = _authorized_profile();
  base::Json draft = nullptr;
  try {
    draft = state::load_profile_draft().to_dict();
  } catch (const state::ProfileError&) {
  }
  base::Json body = base::Json::object();
  body["authorized"] = authorized;
  body["profile"] = profile ? profile->to_dict() : base::Json(nullptr);
  body["draft"] = std::move(draft);
  body["defaults"] = state::TraderProfile{}.to_dict();
  body["test_message"] = test_message_preview();
  return json_answer(body);
}

Answer ConsoleApp::api_workbooks(const HttpRequest&) {
  const auto& list = options_.services.list_open_workbooks;
  return json_answer({{"workbooks", list ? list() : base::Json::array()}});
}

// ---- start and stop records ----

base::Json ConsoleApp::_server_audit_fields() const {
  std::string name, device_id;
  try {
    device_id = identity::load_identity().second.device_id;
  } catch (...) {
    device_id.clear();
  }
  try {
    const base::Json& profile_name = state::load_profile().profile_name;
    name = profile_name.is_string() ? profile_name.get<std::string>() : std::string();
  } catch (const state::ProfileError&) {
  }
  base::Json fields = base::Json::object();
  fields["name"] = name;
  fields["device_id"] = device_id;
  fields["engine_version"] = state::ENGINE_VERSION;
  return fields;
}

void ConsoleApp::append_server_record(std::string_view event_detail) {
  state::AuditAppend args;
  args.event_detail = event_detail;
  args.detail = state::server_detail(options_.host, options_.port);
  args.fields = _server_audit_fields();
  state::append_audit("SERVER", args);
}

void ConsoleApp::_emit_server_started() {
  append_server_record("Started");
}

void ConsoleApp::_startup() {
  std::lock_guard<std::mutex> hold(lock_);
  const ConsoleServices& services = options_.services;
  if (services.record_orphaned_watch) services.record_orphaned_watch();
  if (services.start_policy_poller) services.start_policy_poller();
  if (services.uploader_loop) {
    std::thread([loop = services.uploader_loop] {
      platform::set_current_thread_name(AUDIT_UPLOADER_THREAD_NAME);
      loop();
    }).detach();
  }
  _emit_server_started();
}

bool ConsoleApp::emit_server_stopped_once() {
  if (server_stopped_audited_) return false;
  server_stopped_audited_ = true;
  append_server_record("Stopped");
  return true;
}

void ConsoleApp::_shutdown_serve() {
  std::lock_guard<std::mutex> hold(lock_);
  // The watch is stopped even when the record fails, and before the last upload waits on the
  // network; the record and the upload happen once per process.
  std::exception_ptr failure;
  bool first = false;
  try {
    first = emit_server_stopped_once();
  } catch (...) {
    failure = std::current_exception();
  }
  if (options_.services.stop_watcher)
    options_.services.stop_watcher(SHUTDOWN_SOFT_WAIT_SECONDS, false, {});
  // The stopped watcher's end is recorded by its supervising thread: let it finish before the
  // process exits under it.
  watch::finish_watcher_supervision(SHUTDOWN_SUPERVISION_WAIT_SECONDS);
  if (failure) std::rethrow_exception(failure);
  if (first && options_.services.flush_audit_best_effort)
    options_.services.flush_audit_best_effort();
}

// ---- running the server ----

namespace {

// How long the end of serving waits for the console's queued lines to be written.
constexpr std::chrono::milliseconds LINES_FLUSH_WAIT{1000};

// The one console of this process, reachable from the process-exit hook.
ConsoleApp* g_exit_app = nullptr;

void exit_hook() {
  if (!g_exit_app) return;
  try {
    g_exit_app->_shutdown_serve();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

}  // namespace

int run_local_web(std::string host, int port) {
  // A console whose output's reader has gone goes on serving, and still records its stop.
  platform::ignore_broken_pipes();
  // The program logger's warnings and errors, which this role gives no output of their own, go
  // out with the console's lines: a thread that logs (a handler under the console's lock among
  // them) never waits for a reader of the standard error.
  core::set_fallback_sink([](std::string_view message) {
    console_lines().write(platform::StandardStream::error, std::string(message));
  });
  // Room for connections beside what a request and a watch hold, where the system allows it.
  platform::raise_descriptor_limit();
  ConsoleOptions options;
  options.host = host;
  options.port = port;
  options.services = ConsoleServices::defaults();
  // Failures here reach the program entry, which reports them and exits with status 1.
  options.token = _load_or_create_token();
  options.static_dir = web_assets_dir() / "static";
  options.templates_dir = web_assets_dir() / "templates";
  // Lives until the process ends: the exit hook still needs it after serving.
  g_exit_app = new ConsoleApp(std::move(options));
  ConsoleApp& app = *g_exit_app;

  HttpServerOptions server_options;
  server_options.handler = [&app](const HttpRequest& req, HttpResponse& res) {
    app.handle(req, res);
  };
  server_options.guard = [&app](const HttpRequest& head) { return app.admit(head); };
  server_options.at_once = [](const HttpRequest& head) { return ConsoleApp::only_reads(head); };
  // The access log: queued from the server's threads, written by the console's line writer.
  server_options.logger = [](const HttpRequest& req, const HttpResponse& res) {
    console_lines().write(platform::StandardStream::output,
                          "INFO: " + req.remote_addr + ":" + std::to_string(req.remote_port) +
                              " - \"" + req.method + " " + printable(req.target) + "\" " +
                              std::to_string(res.status));
  };
  server_options.socket_options = platform::set_exclusive_listen_options;
  server_options.max_body_bytes = MAX_BODY_BYTES;
  const std::unique_ptr<HttpServer> server_owner = open_http_server(std::move(server_options));
  HttpServer& server = *server_owner;

  // Bound before any hook runs: a console that finds its port taken must not touch the watch
  // or the records of the console that owns it. Its address is printed only once it is bound,
  // so that nobody is sent to another program's port.
  if (!server.bind(host, port)) {
    std::fprintf(stderr,
                 "ERROR: could not bind %s:%d: address already in use or unavailable (another "
                 "console may be running there); set ORVANE_CONSOLE_PORT to serve on another "
                 "port\n",
                 host.c_str(), port);
    return EXIT_START_FAILED;
  }
  std::printf("Orvane local UI http://%s:%d/\n", host.c_str(), port);
  std::printf("local token (header X-Velmo-Token): %s\n",
              state::local_token_path().string().c_str());
  std::fflush(stdout);
  std::atexit(exit_hook);
  try {
    app._startup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: console start-up failed: %s\n", e.what());
    return EXIT_START_FAILED;
  }

  {
    std::atomic<bool> done = false;
    platform::StopSignalWatch stop_watch([&server, &done] {
      // A stop request that comes before the server runs must not be lost.
      while (!server.is_running() && !done)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      server.stop();
    });
    std::printf("INFO: serving on http://%s:%d\n", host.c_str(), port);
    std::fflush(stdout);
    server.listen();
    done = true;
  }
  try {
    app._shutdown_serve();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: console shutdown: %s\n", e.what());
  }
  // The last access lines, unless the output has stopped taking them.
  console_lines().flush(LINES_FLUSH_WAIT);
  return EXIT_SERVED;
}

}  // namespace orvane::app::web
