// The link to the orvane-simdesk daemon over its local socket, and the program's default
// platform and COM runtime over it. Linux only: a Windows build keeps the simulated desktop's
// classes for in-process use and takes its defaults from the Windows layer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sim/com.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/transport.h"

namespace orvane::platform::sim {
namespace {

std::string errno_text() {
  return std::strerror(errno);
}

}  // namespace

SocketTransport::SocketTransport(std::string socket_path) : path_(std::move(socket_path)) {}

SocketTransport::~SocketTransport() {
  drop();
}

void SocketTransport::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
  used_ = 0;
}

void SocketTransport::connect() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof(addr.sun_path))
    throw SimdeskError("Simulated desktop socket path is empty or too long: " + path_);
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SimdeskError("Cannot create a socket: " + errno_text());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::string why = errno_text();
    ::close(fd);
    throw SimdeskError("Simulated desktop not reachable at " + path_ + ": " + why);
  }
  fd_ = fd;
}

std::string_view SocketTransport::exchange(std::string_view line) {
  try {
    return exchange_once(line);
  } catch (const SimdeskError&) {
    // A daemon restart or a connection dropped while idle: reconnect once.
    drop();
    return exchange_once(line);
  }
}

std::string_view SocketTransport::exchange_once(std::string_view line) {
  // The last answer is no longer needed; its buffer is kept for the next (a long answer, a
  // chat's text or another process's memory, is not allocated again on every call).
  pending_.erase(0, used_);
  used_ = 0;
  if (fd_ < 0) connect();
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SimdeskError("Lost the simulated desktop while sending: " + errno_text());
    sent += static_cast<std::size_t>(n);
  }
  char buf[65536];
  std::size_t scanned = 0;  // bytes of pending_ known to hold no line end
  for (;;) {
    const auto nl = pending_.find('\n', scanned);
    if (nl != std::string::npos) {
      used_ = nl + 1;
      return std::string_view(pending_).substr(0, nl);
    }
    scanned = pending_.size();
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SimdeskError("Lost the simulated desktop while waiting for an answer");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::unique_ptr<Transport> transport_from_env() {
  const char* path = std::getenv(SOCKET_ENV);
  if (path == nullptr || *path == '\0')
    throw SimdeskError(std::string("The simulated desktop is not configured: set ") + SOCKET_ENV);
  return std::make_unique<SocketTransport>(path);
}

namespace {

class MissingTransport : public Transport {
 public:
  explicit MissingTransport(std::string why) : why_(std::move(why)) {}

 protected:
  std::string_view exchange(std::string_view) override { throw SimdeskError(why_); }

 private:
  std::string why_;
};

}  // namespace

std::unique_ptr<Transport> transport_from_env_or_missing() {
  try {
    return transport_from_env();
  } catch (const SimdeskError& e) {
    return std::make_unique<MissingTransport>(e.what());
  }
}

std::unique_ptr<SimPlatform> SimPlatform::from_env() {
  return std::make_unique<SimPlatform>(transport_from_env(), real_clock());
}

}  // namespace orvane::platform::sim

namespace orvane::platform {

Platform& default_platform() {
  static sim::SimPlatform platform(sim::transport_from_env_or_missing(), real_clock());
  return platform;
}

std::string desktop_unavailable_reason() {
  const char* socket = std::getenv(sim::SOCKET_ENV);
  if (socket != nullptr && *socket != '\0') return "";
  return std::string("this build drives only the simulated desktop, and ") + sim::SOCKET_ENV +
         " is not set";
}

ComRuntime& default_com_runtime() {
  static std::unique_ptr<sim::Transport> transport = sim::transport_from_env_or_missing();
  static std::unique_ptr<ComRuntime> runtime = sim::make_com_runtime(*transport);
  return *runtime;
}

}  // namespace orvane::platform
