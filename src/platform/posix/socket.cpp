/*
 * Non-blocking IPv4 sockets over the POSIX calls, with poll to wait on them. Sockets from
 * listen_tcp and accept_tcp do not block: receive and send report would_block, and the caller
 * tries again once wait_for_sockets finds the socket ready. Failures come back as states or error
 * texts made from errno, not as exceptions. A SocketWaker is a UDP socket connected to itself, so
 * the byte that wake() sends makes that same socket readable.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform {

namespace {

int fd_of(const Socket& socket) {
  return static_cast<int>(socket.handle());
}

// Reads errno, so call it straight after the failure, before another call can overwrite the value.
std::string why(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

void Socket::close() {
  if (valid()) ::close(static_cast<int>(handle_));
  // Makes a second close() do nothing; the system may have given the same number to another file
  // by then.
  handle_ = INVALID;
}

IoResult Socket::receive(char* buffer, std::size_t size) {
  for (;;) {
    // recv also gives 0 for a `size` of 0, so pass room for at least one byte, or an open
    // connection reads as closed.
    const ssize_t n = ::recv(static_cast<int>(handle_), buffer, size, 0);
    if (n > 0) return {IoState::moved, static_cast<std::size_t>(n)};
    if (n == 0) return {IoState::closed};
    if (errno == EINTR) continue;
    return {would_block(errno) ? IoState::would_block : IoState::failed};
  }
}

IoResult Socket::send(const char* data, std::size_t size) {
  for (;;) {
    // No SIGPIPE for a peer that has gone: the write fails instead.
    const ssize_t n = ::send(static_cast<int>(handle_), data, size, MSG_NOSIGNAL);
    // The count can be short: if 4,096 of 10,000 bytes fit, the caller has to send the other 5,904
    // itself.
    if (n >= 0) return {IoState::moved, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    return {would_block(errno) ? IoState::would_block : IoState::failed};
  }
}

// Asks the system for the bound port, which is how the caller learns it after listening on port 0.
int Socket::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (!valid() ||
      ::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  return ntohs(address.sin_port);
}

// The peer reads an end of stream, while receive() can still take what it sends.
void Socket::shutdown_send() {
  if (valid()) ::shutdown(static_cast<int>(handle_), SHUT_WR);
}

Socket listen_tcp(const std::string& host, int port,
                  const std::function<void(long long handle)>& before_bind, std::string& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The cast wraps a port out of range (70000 becomes 4464), but the next check refuses it before
  // the address is used.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    error = "not an IPv4 address and port: " + host + ":" + std::to_string(port);
    return {};
  }
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.handle() < 0) {
    error = why("socket");
    return {};
  }
  // Has to run before bind: an option such as SO_REUSEADDR does not affect a bind already made.
  if (before_bind) before_bind(socket.handle());
  if (::bind(fd_of(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = why("bind");
    return {};
  }
  if (::listen(fd_of(socket), SOMAXCONN) != 0) {
    error = why("listen");
    return {};
  }
  return socket;
}

Accepted accept_tcp(const Socket& listener) {
  Accepted result;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd;
  // An injected errno value replaces the call and is sorted by the same switch as a real one; no
  // connection leaves the queue.
  if (const int injected = socket_fault_due("accept")) {
    fd = -1;
    errno = injected;
  } else {
    do {
      // Linux does not pass the listener's non-blocking mode on to accepted sockets, so the flags
      // are given again.
      fd = ::accept4(fd_of(listener), reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        result.state = AcceptState::none_pending;
        break;
      case EMFILE:
      case ENFILE:
        // The connection stays queued, so the listener remains readable and a retry fails until a
        // descriptor is freed.
        result.state = AcceptState::no_descriptors;
        break;
      // Errors of the one connection taken off the queue (Linux passes the network errors
      // pending on it to accept): the queue goes on.
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        result.state = AcceptState::dropped;
        break;
      default:
        result.state = AcceptState::failed;
    }
    return result;
  }
  // Small writes go out at once instead of waiting for earlier data to be acknowledged.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  result.state = AcceptState::accepted;
  result.socket = Socket(fd);
  result.peer_address = text;
  result.peer_port = ntohs(peer.sin_port);
  return result;
}

DescriptorUse descriptor_use() {
  DescriptorUse use;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    use.limit = static_cast<std::size_t>(limit.rlim_cur);
  // With descriptors 0, 1, 2 and one socket open, the listing has five numbered entries, one of
  // them its own, so the result is 4.
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(listing))
      if (entry->d_name[0] != '.') ++use.open;
    ::closedir(listing);
    if (use.open > 0) --use.open;  // the listing's own
  } else if (errno == EMFILE || errno == ENFILE) {
    use.open = use.limit;  // not one left to list them with: every one is in use
  }
  return use;
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  // A process may raise its soft limit up to the hard one without privileges.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void wait_for_sockets(std::vector<SocketWait>& waits, int timeout_ms) {
  std::vector<pollfd> fds(waits.size());
  for (std::size_t i = 0; i < waits.size(); ++i) {
    fds[i].fd = fd_of(*waits[i].socket);
    // poll reports errors and hang-ups even when neither direction is asked for.
    fds[i].events =
        static_cast<short>((waits[i].read ? POLLIN : 0) | (waits[i].write ? POLLOUT : 0));
  }
  int ready;
  do {
    ready = ::poll(fds.data(), fds.size(), timeout_ms < 0 ? -1 : timeout_ms);
  } while (ready < 0 && errno == EINTR);
  for (std::size_t i = 0; i < waits.size(); ++i) {
    // After a time-out or a failed poll every flag is cleared, so no result of an earlier wait
    // remains.
    const short got = ready > 0 ? fds[i].revents : 0;
    // Linux reports a hang-up only once both directions are closed (a reset, or the peer's
    // end after our own): a peer that has only ended its side makes the socket readable.
    waits[i].broken = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    waits[i].readable = (got & POLLIN) != 0;
    waits[i].writable = (got & POLLOUT) != 0;
  }
}

SocketWaker::SocketWaker(std::string& error) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.handle() < 0) {
    error = why("socket");
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The order matters: bind with port 0 lets the system pick a port, getsockname reads it into
  // `address`, and connect then aims the socket at itself.
  if (::bind(fd_of(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(fd_of(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = why("waker");
    return;
  }
  socket_ = std::move(socket);
}

void SocketWaker::wake() {
  const char byte = 1;
  // A full queue already makes the socket readable: a lost datagram loses no wake-up.
  ::send(fd_of(socket_), &byte, 1, MSG_NOSIGNAL);
}

// Empties the queue, so that many wake-ups count as one and the next poll does not return for old
// ones. The loop ends because the socket does not block.
void SocketWaker::clear() {
  char buffer[64];
  while (::recv(fd_of(socket_), buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace orvane::platform
