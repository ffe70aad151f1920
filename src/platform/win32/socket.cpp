#include "platform/socket.h"

// Winsock first: it must precede the rest of the Windows headers.
#include <winsock2.h>
// (no blank line: keeps the order above)
#include <windows.h>
#include <ws2tcpip.h>

#include <cerrno>

namespace orvane::platform {

namespace {

SOCKET raw(const Socket& socket) {
  return static_cast<SOCKET>(socket.handle());
}

std::string why(const char* call) {
  return std::string(call) + ": Winsock error " + std::to_string(WSAGetLastError());
}

// Winsock is started once per process and left running until it ends.
bool winsock_started(std::string& error) {
  static int result = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) error = "WSAStartup: error " + std::to_string(result);
  return result == 0;
}

// A socket that child processes do not inherit, non-blocking.
SOCKET new_socket(int type, int protocol) {
  const SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return s;
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
  return s;
}

}  // namespace

void Socket::close() {
  if (valid()) closesocket(static_cast<SOCKET>(handle_));
  handle_ = INVALID;
}

IoResult Socket::receive(char* buffer, std::size_t size) {
  const int want = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
  const int n = recv(static_cast<SOCKET>(handle_), buffer, want, 0);
  if (n > 0) return {IoState::moved, static_cast<std::size_t>(n)};
  if (n == 0) return {IoState::closed};
  return {WSAGetLastError() == WSAEWOULDBLOCK ? IoState::would_block : IoState::failed};
}

IoResult Socket::send(const char* data, std::size_t size) {
  const int want = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
  const int n = ::send(static_cast<SOCKET>(handle_), data, want, 0);
  if (n >= 0) return {IoState::moved, static_cast<std::size_t>(n)};
  return {WSAGetLastError() == WSAEWOULDBLOCK ? IoState::would_block : IoState::failed};
}

int Socket::local_port() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (!valid() || getsockname(static_cast<SOCKET>(handle_), reinterpret_cast<sockaddr*>(&address),
                              &length) != 0)
    return -1;
  return ntohs(address.sin_port);
}

void Socket::shutdown_send() {
  if (valid()) shutdown(static_cast<SOCKET>(handle_), SD_SEND);
}

Socket listen_tcp(const std::string& host, int port,
                  const std::function<void(long long handle)>& before_bind, std::string& error) {
  if (!winsock_started(error)) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  if (port < 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    error = "not an IPv4 address and port: " + host + ":" + std::to_string(port);
    return {};
  }
  Socket socket(static_cast<long long>(new_socket(SOCK_STREAM, IPPROTO_TCP)));
  if (!socket.valid()) {
    error = why("socket");
    return {};
  }
  if (before_bind) before_bind(socket.handle());
  if (bind(raw(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = why("bind");
    return {};
  }
  if (listen(raw(socket), SOMAXCONN) != 0) {
    error = why("listen");
    return {};
  }
  return socket;
}

Accepted accept_tcp(const Socket& listener) {
  Accepted result;
  sockaddr_in peer{};
  int length = sizeof peer;
  // An accepted socket takes the listener's non-blocking mode.
  if (const int injected = socket_fault_due("accept")) {
    result.state = injected == EMFILE || injected == ENFILE ? AcceptState::no_descriptors
                                                            : AcceptState::failed;
    return result;
  }
  const SOCKET s = accept(raw(listener), reinterpret_cast<sockaddr*>(&peer), &length);
  if (s == INVALID_SOCKET) {
    switch (WSAGetLastError()) {
      case WSAEWOULDBLOCK:
        result.state = AcceptState::none_pending;
        break;
      case WSAEMFILE:
        result.state = AcceptState::no_descriptors;
        break;
      case WSAECONNRESET:
      case WSAECONNABORTED:
        result.state = AcceptState::dropped;
        break;
      default:
        result.state = AcceptState::failed;
    }
    return result;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
  BOOL yes = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  result.state = AcceptState::accepted;
  result.socket = Socket(static_cast<long long>(s));
  result.peer_address = text;
  result.peer_port = ntohs(peer.sin_port);
  return result;
}

// A process has no limit on its descriptors here: sockets and handles are bounded by memory.
DescriptorUse descriptor_use() {
  return {};
}

void raise_descriptor_limit() {}

namespace {

// After WSAPoll's hang-up: true when the connection was reset or aborted, false when the peer
// has only ended its side (the next read gives its end; writing may go on).
bool reset_after_hang_up(SOCKET s) {
  char byte;
  if (recv(s, &byte, 1, MSG_PEEK) != SOCKET_ERROR) return false;
  return WSAGetLastError() != WSAEWOULDBLOCK;
}

}  // namespace

void wait_for_sockets(std::vector<SocketWait>& waits, int timeout_ms) {
  // WSAPoll reports a hang-up both for a reset and for a peer that has only ended its side,
  // and keeps reporting it. A socket that asks for nothing is therefore left out, and one whose
  // peer has only ended its side is dropped from the wait once seen, so that neither turns
  // the wait into a spin; the caller's next read or write finds out the rest.
  std::vector<WSAPOLLFD> fds;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < waits.size(); ++i) {
    waits[i].readable = waits[i].writable = waits[i].broken = false;
    if (!waits[i].read && !waits[i].write) continue;
    WSAPOLLFD fd{};
    fd.fd = raw(*waits[i].socket);
    fd.events =
        static_cast<SHORT>((waits[i].read ? POLLRDNORM : 0) | (waits[i].write ? POLLWRNORM : 0));
    fds.push_back(fd);
    index.push_back(i);
  }
  const ULONGLONG until =
      GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (fds.empty()) {
      if (timeout_ms != 0) Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
      return;
    }
    const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
    bool any = false;
    for (std::size_t k = 0; k < fds.size();) {
      const SHORT got = ready > 0 ? fds[k].revents : 0;
      SocketWait& wait = waits[index[k]];
      wait.readable = (got & POLLRDNORM) != 0;
      wait.writable = (got & POLLWRNORM) != 0;
      wait.broken = (got & (POLLERR | POLLNVAL)) != 0;
      if ((got & POLLHUP) != 0 && !wait.broken) {
        if (wait.read) {
          wait.readable = true;  // the read tells an end from a reset
        } else if (reset_after_hang_up(fds[k].fd)) {
          wait.broken = true;
        } else if (!wait.writable) {
          // Only waiting to write to a peer that has ended its side: left out of this wait.
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(k));
          index.erase(index.begin() + static_cast<std::ptrdiff_t>(k));
          continue;
        }
      }
      any = any || wait.readable || wait.writable || wait.broken;
      ++k;
    }
    if (any || ready <= 0) return;
    if (timeout_ms >= 0) {
      const ULONGLONG now = GetTickCount64();
      if (now >= until) return;
      timeout_ms = static_cast<int>(until - now);
    }
  }
}

SocketWaker::SocketWaker(std::string& error) {
  if (!winsock_started(error)) return;
  Socket socket(static_cast<long long>(new_socket(SOCK_DGRAM, IPPROTO_UDP)));
  if (!socket.valid()) {
    error = why("socket");
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(raw(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(raw(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(raw(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = why("waker");
    return;
  }
  socket_ = std::move(socket);
}

void SocketWaker::wake() {
  const char byte = 1;
  // A full queue already makes the socket readable: a lost datagram loses no wake-up.
  ::send(raw(socket_), &byte, 1, 0);
}

void SocketWaker::clear() {
  char buffer[64];
  while (recv(raw(socket_), buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace orvane::platform
