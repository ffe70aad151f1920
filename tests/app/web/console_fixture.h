// The console application in process: a private home and data folder, the page assets of the
// build, a static folder of the test's own, and watcher-control services that only record what
// they were asked.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/identity/identity_fixture.h"
#include "app/state/audit.h"
#include "app/web/server.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"

namespace orvane::app::web {

namespace fs = std::filesystem;
using base::Json;

// Built from a count and a character, so the token is 32 letters T. The options and the post
// helper both use it, so what a test posts matches what the application was given.
inline const std::string kToken(32, 'T');

// Over any fixture that makes a private home (TempHomeTest or one derived from it).
template <class Home>
class ConsoleFixture : public Home {
 protected:
  // The base fixture runs first because the paths below hang off its root_. Nothing here builds
  // the application; it only fills options_.
  void SetUp() override {
    Home::SetUp();
    static_dir_ = this->root_ / "static";
    fs::create_directories(static_dir_ / "sub");
    base::write_file(static_dir_ / "page.css", "body{}");
    // Lies beside the static folder, not in it, so a test can tell whether a request path climbs
    // out of static_dir_.
    base::write_file(this->root_ / "secret.txt", "outside");
    options_.token = kToken;
    options_.static_dir = static_dir_;
    options_.templates_dir = fs::path(ORVANE_BINARY_DIR) / "app" / "web" / "templates";
    options_.services.stop_watcher = [this](std::optional<double> wait, bool audit,
                                            const std::function<bool()>&) {
      // A stop asked for without a wait is kept as -1: no wait with audit true is recorded as {-1,
      // true}.
      stops_.emplace_back(wait.value_or(-1), audit);
      events_.push_back("stop");
      return watch::PreflightResult{.ok = true, .message = "stopped"};
    };
    options_.services.flush_audit_best_effort = [this] {
      ++flushes_;
      // The log is counted at the moment of the flush, so with two records already written the
      // event reads "flush 2". That shows whether a record was written before or after the flush.
      events_.push_back("flush " + std::to_string(audit_records().size()));
    };
  }

  // Built on first use, so a test can still change options_ before its first request. Later calls
  // return the same application, which keeps its state between requests.
  ConsoleApp& app() {
    if (!app_) app_ = std::make_unique<ConsoleApp>(options_);
    return *app_;
  }

  // Adds no token: a test that needs one passes it in headers.
  HttpResponse call(const std::string& method, const std::string& path,
                    std::vector<std::pair<std::string, std::string>> headers = {},
                    HttpParams params = {}) {
    HttpRequest req;
    req.method = method;
    req.path = path;
    req.params = std::move(params);
    req.headers.emplace("Host", "127.0.0.1:8765");
    for (auto& [name, value] : headers) req.headers.emplace(name, value);
    HttpResponse res;
    app().handle(req, res);
    return res;
  }

  // A POST with the console token and `body` as its JSON text.
  HttpResponse post(const std::string& path, const std::string& body = "") {
    HttpRequest req;
    req.method = "POST";
    req.path = path;
    req.body = body;
    req.headers.emplace("Host", "127.0.0.1:8765");
    req.headers.emplace(std::string(TOKEN_HEADER), kToken);
    // An empty body goes out without a content type, while an empty JSON object is sent as "{}"
    // and gets one.
    if (!body.empty()) req.headers.emplace("Content-Type", "application/json");
    HttpResponse res;
    app().handle(req, res);
    return res;
  }
  HttpResponse post(const std::string& path, const Json& body) { return post(path, body.dump()); }

  Json call_json(const std::string& path) {
    HttpResponse res = call("GET", path);
    EXPECT_EQ(res.status, 200) << res.body;
    return base::parse_json(res.body);
  }

  fs::path data() const { return this->local_ / "Orvane-dev"; }

  void use_signing_keys() {
    const base::Ed25519KeyPair pair = base::ed25519_generate();
    this->set_env("VELMO_SIGNING_PRIVATE_KEY", base::b64url_encode(pair.private_key));
    this->set_env("VELMO_SIGNING_PUBLIC_KEY", base::b64url_encode(pair.public_key));
  }

  // Opens a new reader on each call, so the result includes records written since the last one.
  std::vector<Json> audit_records() {
    std::vector<Json> records;
    state::AuditReader reader = state::iter_audit();
    while (std::optional<Json> record = reader.next()) records.push_back(*record);
    return records;
  }

  fs::path static_dir_;
  ConsoleOptions options_;
  std::unique_ptr<ConsoleApp> app_;
  std::vector<std::pair<double, bool>> stops_;
  // Stops and flushes share this list, so their relative order can be checked.
  std::vector<std::string> events_;
  int flushes_ = 0;
};

using ConsoleAppTest = ConsoleFixture<testing::TempHomeTest>;

inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

}  // namespace orvane::app::web
