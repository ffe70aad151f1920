// Stop requests from the operating system. The console's: Ctrl+C or Ctrl+Break in its window,
// closing the window, or a request to end the process (SIGINT and SIGTERM here). The watcher's:
// a console break alone (Ctrl+C or Ctrl+Break; SIGINT here), so that a request to end the
// process, the console's forced stop, still ends it at once as it does on Windows.
#pragma once

#include <functional>
#include <thread>

namespace orvane::platform {

enum class StopSignals {
  stop_requests,  // the console's
  console_break,  // the watcher's
};

// While it lives, each stop request of the kind asked for runs `on_stop` on a thread of its own
// (never inside a signal handler, so `on_stop` may do anything). The destructor restores the
// previous handling and joins that thread. One instance per process at a time.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void()> on_stop,
                           StopSignals which = StopSignals::stop_requests);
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
