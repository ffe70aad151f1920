// The daemon's socket server: one JSON request per line in, one JSON response per line out,
// each handled by the Dispatcher. One thread per client; a client that goes away mid-call only
// loses its own answer.
#pragma once

#include <atomic>
#include <string>

#include "simdesk/dispatch.h"

namespace orvane::simdesk {

// The longest request line accepted; a longer one is answered with an error and the client is
// dropped.
inline constexpr std::size_t MAX_REQUEST_BYTES = 16 * 1024 * 1024;

class Server {
 public:
  Server(Dispatcher& dispatcher, std::string socket_path);
  ~Server();

  // Binds the socket (owner-only permissions; a stale socket file of a dead daemon is replaced,
  // a live daemon's is not) and listens. Throws base::Error on failure.
  void bind();
  // Accepts clients until stop(); returns after every client thread has ended.
  void run();
  // Safe from any thread and from a signal handler.
  void stop();

 private:
  void serve_client(int fd);

  Dispatcher& dispatcher_;
  std::string path_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
};

}  // namespace orvane::simdesk
