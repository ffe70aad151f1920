#include "platform/standard_streams.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::platform {

bool write_standard_stream(StandardStream stream, std::string_view text) {
  const int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace orvane::platform
