// Test helper: runs the orvane-simdesk daemon binary in its own temporary folder.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/sim/transport.h"

namespace orvane::simdesk::testing {

// Gives a test its own daemon process: the constructor starts the binary and polls its socket
// until a call is answered, and the destructor ends the process and deletes its folder.
class Daemon {
 public:
  Daemon() {
    char tmpl[] = "/tmp/orvane-simdesk-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    socket_ = dir_ + "/desk.sock";
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string bin = std::string(ORVANE_BINARY_DIR) + "/orvane-simdesk";
      std::string log = dir_ + "/daemon.log";
      // The redirected descriptor survives exec, so the daemon's standard output lands in the log.
      FILE* f = std::freopen(log.c_str(), "w", stdout);
      (void)f;
      ::execl(bin.c_str(), bin.c_str(), "--socket", socket_.c_str(), "serve", (char*)nullptr);
      // Reached only if exec failed; _Exit keeps the child from running the test program's exit
      // handlers.
      std::_Exit(127);
    }
    // Wait for the daemon to listen (process start-up only).
    for (int i = 0; i < 500; ++i) {
      try {
        platform::sim::SocketTransport t(socket_);
        platform::sim::call_method(t, "methods");
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~Daemon() {
    // After a failed fork the pid is -1, and kill(-1) would signal every process it may.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Whether the daemon is still running.
  bool alive() const {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs.
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  const std::string& socket() const { return socket_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace orvane::simdesk::testing
