// Sockets for the console's HTTP server: a listening socket on a local address, the connections it
// accepts, reads and writes that never block, and one wait over many sockets.
//
// Nothing here throws: a failure is a result (an invalid socket, IoState::failed), so that the
// console's server module, which shares no exception types with the program, can use it.
// Sockets made here are not inherited by child processes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orvane::platform {

// The outcome of one read or write.
enum class IoState {
  moved,        // `bytes` (> 0) were read or written
  would_block,  // nothing to read, or no room to write, right now
  closed,       // the peer ended its side (a read only)
  failed,       // the connection is broken
};

struct IoResult {
  IoState state;
  std::size_t bytes = 0;
};

// One socket, closed when its owner goes. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(long long handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = INVALID;
    }
    return *this;
  }
  ~Socket() { close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ != INVALID; }
  long long handle() const { return handle_; }
  void close();

  IoResult receive(char* buffer, std::size_t size);
  IoResult send(const char* data, std::size_t size);
  // The local port the socket is bound to; -1 when it is not.
  int local_port() const;
  // Ends this side of the connection (the peer reads its end) while reading goes on.
  void shutdown_send();

 private:
  static constexpr long long INVALID = -1;
  long long handle_ = INVALID;
};

// A non-blocking listening socket on `host` (an IPv4 address in dotted form) and `port`;
// `before_bind` gets its handle to set options first. An invalid socket when the address is
// taken or cannot be used; `error` then says why.
Socket listen_tcp(const std::string& host, int port,
                  const std::function<void(long long handle)>& before_bind, std::string& error);

// What one accept gave.
enum class AcceptState {
  accepted,        // `socket` is the new connection
  none_pending,    // no connection waits
  dropped,         // a waiting connection failed before it was taken: the next may be taken
  no_descriptors,  // the process (or the system) has no descriptor left for a new socket
  failed,          // accepting fails for another reason (memory, the network stack)
};

struct Accepted {
  AcceptState state = AcceptState::none_pending;
  Socket socket;  // valid when accepted: non-blocking, with Nagle's delay off
  std::string peer_address;
  int peer_port = 0;
};

// Takes the next pending connection of `listener`.
Accepted accept_tcp(const Socket& listener);

// Failures on demand, for tests of the paths that real sockets rarely take: the next `times`
// calls (0: every call) of `op` fail as a real failure with the errno value `code` does (an
// accept failing with EMFILE or ENFILE says no_descriptors, one with ENOMEM says failed).
// Operations: "accept". Process-wide; clear_socket_faults() removes them all, and
// socket_fault_hits() says how many failures have been given since the first was added.
struct SocketFault {
  std::string op;
  int code = 0;
  int times = 1;
};
void add_socket_fault(const SocketFault& fault);
void clear_socket_faults();
std::size_t socket_fault_hits();
// The errno value of a failure of `op` due now, or 0 (the platforms' calls ask it first).
int socket_fault_due(const std::string& op);

// The process's budget of descriptors, sockets and files alike: how many it may hold open and
// how many it holds now. `limit` is 0 where the system sets a process no such limit (Windows).
struct DescriptorUse {
  std::size_t limit = 0;
  std::size_t open = 0;
};
DescriptorUse descriptor_use();
// Raises the process's limit on open descriptors as far as the process may (on Linux the soft
// limit to the hard one, as a server commonly does at start); a failure leaves it as it was.
void raise_descriptor_limit();

// One socket to wait on, what to wait for, and (after the wait) what it is ready for.
// `broken`: the connection has failed or is closed both ways, so nothing more can be written;
// it is reported whatever was asked, also for a socket that asks for nothing (except where the
// system cannot tell a reset from a peer that has only ended its side without reading: on
// Windows a socket that asks for nothing is not watched, and its breakage shows at the next
// write). A peer that has only ended its side makes the socket readable: its next read says so.
struct SocketWait {
  const Socket* socket = nullptr;
  bool read = false;
  bool write = false;
  bool readable = false;
  bool writable = false;
  bool broken = false;
};

// Waits until one of `waits` is ready as asked or broken, or `timeout_ms` has passed (a
// negative time-out waits without limit), and sets their ready flags.
void wait_for_sockets(std::vector<SocketWait>& waits, int timeout_ms);

// Wakes a thread that waits on `socket()` from any other thread: a datagram socket of the
// loopback interface that sends to itself.
class SocketWaker {
 public:
  // An invalid socket() when it cannot be made; `error` then says why.
  explicit SocketWaker(std::string& error);
  const Socket& socket() const { return socket_; }
  // Makes socket() readable; safe from any thread.
  void wake();
  // Takes every pending wake-up, so that socket() is no longer readable.
  void clear();

 private:
  Socket socket_;
};

}  // namespace orvane::platform
