#include "platform/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace orvane::platform {

namespace {

// The self-pipe: the handler only writes one byte, which is async-signal-safe.
int g_pipe[2] = {-1, -1};
struct sigaction g_old_int, g_old_term;
bool g_watching_term = false;

constexpr char kStop = 's';
constexpr char kQuit = 'q';

void on_signal(int) {
  const int saved = errno;
  const char byte = kStop;
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop, StopSignals which)
    : on_stop_(std::move(on_stop)) {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) throw base::OSError::from_errno(errno);
  thread_ = std::thread([this] {
    for (;;) {
      char byte = 0;
      ssize_t n = ::read(g_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kQuit) return;
      on_stop_();
    }
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, nullptr, &g_old_int);
  // A break that the starting shell told this process to ignore (a background job) stays
  // ignored, as the shells expect of the programs they start.
  if (which == StopSignals::stop_requests || g_old_int.sa_handler != SIG_IGN)
    ::sigaction(SIGINT, &action, nullptr);
  g_watching_term = which == StopSignals::stop_requests;
  if (g_watching_term) ::sigaction(SIGTERM, &action, &g_old_term);
}

StopSignalWatch::~StopSignalWatch() {
  ::sigaction(SIGINT, &g_old_int, nullptr);
  if (g_watching_term) ::sigaction(SIGTERM, &g_old_term, nullptr);
  const char byte = kQuit;
  while (::write(g_pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void set_exclusive_listen_options(long long socket_handle) {
  const int fd = static_cast<int>(socket_handle);
  int yes = 1;
  // Address reuse only: unlike port sharing it never lets a second listener bind.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace orvane::platform
