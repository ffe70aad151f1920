// The console's stop request from the operating system: Ctrl+C in its window or a request to
// end the process (SIGINT and SIGTERM here).
#pragma once

#include <functional>
#include <thread>

namespace orvane::platform {

// While it lives, each stop request runs `on_stop` on a thread of its own (never inside a
// signal handler, so `on_stop` may do anything). The destructor restores the previous
// handling and joins that thread. One instance per process at a time.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void()> on_stop);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  std::function<void()> on_stop_;
  std::thread thread_;
};

// Socket options of a listening socket that must own its port alone: a second listener on the
// same address and port fails to bind (no port sharing), while a restart may reuse a port whose
// earlier connections are still closing.
void set_exclusive_listen_options(long long socket_handle);

}  // namespace orvane::platform
