// Test helpers for the admin link: a throw-away certificate authority made with the openssl
// command, and the orvane-adminsim double run as its own process.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/admin/admin_transport.h"
#include "base/file.h"
#include "base/json.h"

namespace orvane::testing {

// A CA and server certificates under `dir`, made fresh by the openssl command. Nothing here is
// committed: every key lives for one test.
class TestCa {
 public:
  // Creates "<name>.pem" (certificate) and "<name>.key" for a CA named `name` in `dir`.
  TestCa(std::filesystem::path dir, std::string name)
      : dir_(std::move(dir)), name_(std::move(name)) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=" +
        name_ + "' -keyout " + name_ + ".key -out " + name_ +
        ".pem"
        " -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
  }

  std::filesystem::path cert() const { return dir_ / (name_ + ".pem"); }

  // Issues a server certificate for the DNS name `host`; returns {certificate, key} paths.
  std::pair<std::filesystem::path, std::filesystem::path> issue(const std::string& file,
                                                                const std::string& host) const {
    base::write_file(dir_ / (file + ".ext"), "subjectAltName=DNS:" + host +
                                                 "\nbasicConstraints=CA:FALSE"
                                                 "\nextendedKeyUsage=serverAuth\n");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + host +
        "' -keyout " + file + ".key -out " + file + ".csr");
    run("openssl x509 -req -days 2 -in " + file + ".csr -CA " + name_ + ".pem -CAkey " + name_ +
        ".key -CAcreateserial -extfile " + file + ".ext -out " + file + ".pem");
    return {dir_ / (file + ".pem"), dir_ / (file + ".key")};
  }

 private:
  void run(const std::string& command) const {
    const std::string line = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }

  std::filesystem::path dir_;
  std::string name_;
};

// One orvane-adminsim process, ended with the object.
class AdminSim {
 public:
  // `cert` and `key` empty: plain HTTP.
  AdminSim(const std::filesystem::path& dir, const std::filesystem::path& cert,
           const std::filesystem::path& key) {
    static int serial = 0;
    const std::filesystem::path ready = dir / ("adminsim-" + std::to_string(++serial) + ".json");
    std::vector<std::string> args = {std::string(ORVANE_BINARY_DIR) + "/orvane-adminsim",
                                     "--ready-file", ready.string()};
    if (cert.empty()) {
      args.push_back("--plain");
    } else {
      args.insert(args.end(), {"--cert", cert.string(), "--key", key.string()});
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::freopen("/dev/null", "w", stdout);
      ::execv(argv[0], argv.data());
      std::_Exit(127);
    }
    // Process start-up only: the double writes the file once it listens.
    for (int i = 0; i < 4000 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const base::Json info = base::parse_json(base::read_file(ready));
    port_ = info.at("port").get<int>();
    control_port_ = info.at("control_port").get<int>();
    public_key_ = info.at("public_key").get<std::string>();
  }
  ~AdminSim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);  // it keeps nothing worth a clean shutdown
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  AdminSim(const AdminSim&) = delete;
  AdminSim& operator=(const AdminSim&) = delete;

  int port() const { return port_; }
  const std::string& public_key() const { return public_key_; }
  std::string url(const std::string& scheme = "https",
                  const std::string& host = "localhost") const {
    return scheme + "://" + host + ":" + std::to_string(port_);
  }

  // A control request (plain HTTP on loopback); the decoded answer.
  base::Json control(const std::string& path, const base::Json& body = nullptr) const {
    app::admin::AdminRequest request;
    request.method = body.is_null() ? "GET" : "POST";
    request.url = "http://127.0.0.1:" + std::to_string(control_port_) + path;
    if (!body.is_null()) {
      request.body = body.dump();
      // Not the library's default form type, whose bodies the double caps at 8 KB.
      request.headers.emplace_back("Content-Type", "application/json");
    }
    const app::admin::AdminReply reply = app::admin::send_admin_request(request);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    return base::parse_json(reply.body);
  }
  // The admin requests the double has received, in order.
  base::Json requests() const { return control("/control/state").at("requests"); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int control_port_ = 0;
  std::string public_key_;
};

}  // namespace orvane::testing
