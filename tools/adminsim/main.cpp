// orvane-adminsim: the admin-server double (see admin_server.h for what it answers).
//
//   orvane-adminsim --cert FILE --key FILE [--port N] [--plain] [--signing-seed B64]
//                   [--ready-file FILE]
//
// Listens on 127.0.0.1: the admin side on --port (any free port when absent or 0), over TLS
// with the given certificate chain and key unless --plain; the control side on a free port,
// plain HTTP. When both listen it writes one JSON line {"port", "control_port", "public_key"}
// to standard output and, renamed into place whole, to --ready-file. It signs with the
// Ed25519 seed given, or with a new one. Runs until SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "adminsim/admin_server.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"

namespace {

using orvane::adminsim::AdminState;
using orvane::adminsim::Answer;
namespace base = orvane::base;

constexpr const char* HOST = "127.0.0.1";

struct Args {
  std::string cert, key, ready_file, signing_seed;
  int port = 0;
  bool plain = false;
};

bool parse_args(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string port;
    if (arg == "--plain") {
      args.plain = true;
    } else if (arg == "--cert") {
      if (!value(args.cert)) return false;
    } else if (arg == "--key") {
      if (!value(args.key)) return false;
    } else if (arg == "--ready-file") {
      if (!value(args.ready_file)) return false;
    } else if (arg == "--signing-seed") {
      if (!value(args.signing_seed)) return false;
    } else if (arg == "--port") {
      if (!value(port)) return false;
      args.port = std::stoi(port);
    } else {
      return false;
    }
  }
  return args.plain || (!args.cert.empty() && !args.key.empty());
}

void send(const Answer& answer, httplib::Response& res) {
  res.status = answer.status;
  if (!answer.location.empty()) res.set_header("Location", answer.location);
  if (answer.byte_interval <= 0) {
    res.set_content(answer.body, "application/json");
    return;
  }
  const auto body = std::make_shared<std::string>(answer.body);
  const auto interval = std::chrono::duration<double>(answer.byte_interval);
  res.set_content_provider(body->size(), "application/json",
                           [body, interval](size_t offset, size_t, httplib::DataSink& sink) {
                             std::this_thread::sleep_for(interval);
                             return sink.write(body->data() + offset, 1);
                           });
}

void route_admin(httplib::Server& server, AdminState& state) {
  auto handler = [&state](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : req.headers) headers.emplace(base::to_lower(name), value);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long now_unix = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    send(state.handle_admin(req.method, req.path, headers, req.body, now_unix), res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
}

void route_control(httplib::Server& server, AdminState& state) {
  auto handler = [&state](const httplib::Request& req, httplib::Response& res) {
    send(state.handle_control(req.method, req.path, req.body), res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse_args(argc, argv, args)) {
    std::cerr << "usage: orvane-adminsim (--cert FILE --key FILE | --plain) [--port N] "
                 "[--signing-seed B64] [--ready-file FILE]\n";
    return 2;
  }
  // Signals are taken by sigwait below, never by the server threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  AdminState state(args.signing_seed.empty() ? base::ed25519_generate().private_key
                                             : base::b64url_decode(args.signing_seed));
  std::unique_ptr<httplib::Server> admin;
  if (args.plain)
    admin = std::make_unique<httplib::Server>();
  else
    admin = std::make_unique<httplib::SSLServer>(args.cert.c_str(), args.key.c_str());
  if (!admin->is_valid()) {
    std::cerr << "orvane-adminsim: cannot load the certificate or key\n";
    return 1;
  }
  httplib::Server control;
  route_admin(*admin, state);
  route_control(control, state);

  const int port = args.port > 0 ? (admin->bind_to_port(HOST, args.port) ? args.port : -1)
                                 : admin->bind_to_any_port(HOST);
  const int control_port = control.bind_to_any_port(HOST);
  if (port <= 0 || control_port <= 0) {
    std::cerr << "orvane-adminsim: cannot listen on " << HOST << "\n";
    return 1;
  }
  std::thread admin_thread([&] { admin->listen_after_bind(); });
  std::thread control_thread([&] { control.listen_after_bind(); });

  const std::string ready = base::dump_json(
      base::Json{
          {"port", port}, {"control_port", control_port}, {"public_key", state.public_key_b64()}},
      base::AUDIT_LAYOUT);
  std::cout << ready << std::endl;
  if (!args.ready_file.empty()) {
    const std::string tmp = args.ready_file + ".tmp";
    std::ofstream(tmp) << ready << "\n";
    std::filesystem::rename(tmp, args.ready_file);
  }

  int received = 0;
  sigwait(&signals, &received);
  admin->stop();
  control.stop();
  admin_thread.join();
  control_thread.join();
  return 0;
}
