/*
 * Serves the dispatcher over a Unix stream socket. bind() must come before run(), as it makes both
 * the listening socket and the pipe that run() polls. run() gives each accepted client a thread,
 * which cuts the byte stream into lines and sends back one answer per line. stop() sets a flag and
 * writes to the pipe; run() then shuts down the remaining connections and joins their threads.
 */
#include "simdesk/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace orvane::simdesk {
namespace {

std::string errno_text() {
  return std::strerror(errno);
}

// send() may take only part of the data: if 4 of 10 bytes go out, the next round starts at offset
// 4. MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating null, which the copy below includes.
  if (path.empty() || path.size() >= sizeof(addr.sun_path))
    throw base::Error("Socket path is empty or too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

Server::Server(Dispatcher& dispatcher, std::string socket_path)
    : dispatcher_(dispatcher), path_(std::move(socket_path)) {}

// The socket file is removed only if this server listened on it, so one refused by bind() leaves a
// live daemon's file in place.
Server::~Server() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  for (int fd : wake_pipe_)
    if (fd >= 0) ::close(fd);
}

void Server::bind() {
  sockaddr_un addr = address_of(path_);
  // A socket file nobody answers on is left over from a daemon that died: replace it.
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(probe);
    if (live) throw base::Error("A simulated desktop already serves " + path_);
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the path is refused, not replaced.
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw base::Error("Not a socket, left alone: " + path_);
    ::unlink(path_.c_str());
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw base::Error("Cannot create a socket: " + errno_text());
  // The mask applies to the whole process, so it is put back right after the bind.
  mode_t old = ::umask(0177);  // the desktop is the user's own: owner-only socket
  int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::umask(old);
  if (rc != 0 || ::listen(listen_fd_, 64) != 0) {
    // Taken before close(), which may change errno.
    std::string why = errno_text();
    ::close(listen_fd_);
    // Keeps the destructor from closing the descriptor again and unlinking the path.
    listen_fd_ = -1;
    throw base::Error("Cannot listen on " + path_ + ": " + why);
  }
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw base::Error("Cannot create a pipe: " + errno_text());
}

void Server::stop() {
  stopping_ = true;
  if (wake_pipe_[1] >= 0) {
    char c = 1;
    // The byte is never read, so the pipe stays readable and a stop just before poll() is still
    // seen.
    [[maybe_unused]] ssize_t n = ::write(wake_pipe_[1], &c, 1);
  }
}

void Server::run() {
  struct Client {
    std::thread thread;
    int fd;
    std::atomic<bool> done{false};
  };
  // A list, because each thread keeps a reference to its element while others are added and
  // erased.
  std::list<Client> clients;
  std::mutex fds_mu;  // guards each client's fd against the shutdown below
  auto reap = [&](bool all) {
    for (auto it = clients.begin(); it != clients.end();) {
      if (all || it->done) {
        it->thread.join();
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  };
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    reap(false);  // threads of clients that have gone
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Client& c = clients.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c, &fds_mu] {
      serve_client(c.fd);
      // Closing under the lock keeps the final shutdown from hitting a descriptor number that has
      // since been reused.
      std::lock_guard lock(fds_mu);
      ::close(c.fd);
      c.fd = -1;
      c.done = true;
    });
  }
  {
    // Wake the clients still connected so that their threads end.
    std::lock_guard lock(fds_mu);
    for (auto& c : clients)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  // The lock is released by now: each thread needs it to finish, so joining while holding it would
  // deadlock.
  reap(true);
}

void Server::serve_client(int fd) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    std::size_t nl;
    // One read may hold several requests or part of one: "a\nb" answers "a" and keeps "b" for the
    // next read.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (!send_all(fd, dispatcher_.call_line(line) + "\n")) return;  // client went away
    }
    if (buffer.size() > MAX_REQUEST_BYTES) {
      send_all(fd, encode_wire(error_response("bad_request", "Request too long")) + "\n");
      return;
    }
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace orvane::simdesk
