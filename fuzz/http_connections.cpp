// The console server's connection handling under a script of local clients over loopback:
// connections opened up to twice the bound, requests sent whole, in pieces or as raw bytes,
// pipelined, half-closed, reset, closed, read now and then or never. After each script, with
// the script's connections left as they are:
// - the trader's read on a fresh connection (a request for the second worker) is answered,
//   within its deadline, and so is the trader's request for the first, or it is refused at
//   once with 503 and its text when half the bound waits for that worker already;
// - meanwhile and just after, the server's reading thread mostly sleeps (no busy loop; a
//   request that holds the handler makes a spin behind it show);
// - once every client is gone, the server holds no descriptor more than before (no leak).
// Input: a sequence of steps, each an operation byte and an argument byte (raw sends take
// their bytes from the input after them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/web/http.h"
#include "fuzz_input.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t BOUND = 6;
constexpr std::size_t MAX_CLIENTS = 2 * BOUND;
constexpr milliseconds TRADER_DEADLINE{3000};
constexpr milliseconds IDLE_WINDOW{20};
constexpr milliseconds RELEASE_DEADLINE{3000};

const std::vector<std::string> REQUESTS = {
    "GET /small HTTP/1.1\r\nHost: a\r\n\r\n",
    "GET /big HTTP/1.1\r\nHost: a\r\n\r\n",
    "GET /slow HTTP/1.1\r\nHost: a\r\n\r\n",
    "GET /stall HTTP/1.1\r\nHost: a\r\n\r\n",
    "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello",
    "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\nabc",
    "POST /guarded HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n",
    "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 999999\r\n\r\n",
    "GET /small HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
    "GET /read HTTP/1.1\r\nHost: a\r\n\r\n",
    "get /small HTTP/1.1\r\nHost: a\r\n\r\n",
};

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count - 1;  // the listing's own
}

milliseconds cpu_time(pthread_t thread) {
  clockid_t clock;
  timespec used{};
  if (::pthread_getcpuclockid(thread, &clock) != 0 || ::clock_gettime(clock, &used) != 0)
    return milliseconds(0);
  return milliseconds(used.tv_sec * 1000 + used.tv_nsec / 1000000);
}

// One server for the whole run, with a bound small enough for a script to pass it, and
// deadlines long enough that only displacement lets the trader in.
struct Served {
  std::unique_ptr<app::web::HttpServer> server;
  pthread_t thread{};
  int port = 0;
  std::size_t descriptors = 0;  // with the server idle and no client

  Served() {
    app::web::HttpServerOptions options;
    options.max_connections = BOUND;
    options.max_body_bytes = 4096;
    options.handler = [](const app::web::HttpRequest& req, app::web::HttpResponse& res) {
      if (req.path == "/big") res.body = std::string(64 * 1024, 'x');
      if (req.path == "/slow") std::this_thread::sleep_for(milliseconds(5));
      if (req.path == "/stall") std::this_thread::sleep_for(milliseconds(300));
      if (res.body.empty()) res.body = "ok";
    };
    // The reads: the trader's, and some of the script's.
    options.at_once = [](const app::web::HttpRequest& head) {
      return head.path == "/trader-read" || head.path == "/read";
    };
    options.guard = [](const app::web::HttpRequest& head) -> std::optional<app::web::HttpResponse> {
      if (head.path != "/guarded") return std::nullopt;
      app::web::HttpResponse refusal;
      refusal.status = 401;
      return refusal;
    };
    server.reset(orvane_http_server_open(&options));
    fuzz::require(server->bind("127.0.0.1", 0), "the server binds");
    port = server->port();
    std::thread serving([this] { server->listen(); });
    thread = serving.native_handle();
    serving.detach();  // serves until the process ends
    while (!server->is_running()) std::this_thread::sleep_for(milliseconds(1));
    descriptors = open_descriptors();
  }
};

Served& served() {
  static Served* const it = new Served();
  return *it;
}

class Peer {
 public:
  Peer(int port, bool small_receive_buffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (small_receive_buffer) {
      const int size = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~Peer() { reset(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void queue(std::string_view bytes) { pending_ += bytes; }
  // Sends up to `limit` of the pending bytes, as many as the socket takes now.
  void send(std::size_t limit) {
    const std::size_t want = std::min(limit, pending_.size());
    if (fd_ < 0 || want == 0) return;
    const ssize_t n = ::send(fd_, pending_.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
  }
  void end_sending() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  }
  // Reads what has come, without waiting.
  void read() {
    char buffer[16384];
    for (int i = 0; fd_ >= 0 && i < 64; ++i)
      if (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void reset() {
    if (fd_ < 0) return;
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
};

constexpr std::string_view BUSY =
    "\r\n\r\nToo many requests are waiting for the console; try again";

// The trader's request for `path` on a fresh connection: true when its whole answer came
// within the deadline, status 200 (or, when `may_be_busy`, the refusal of a full queue).
bool trader_answered(int port, const std::string& path, bool may_be_busy) {
  Peer trader(port, false);
  trader.queue("GET " + path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  trader.send(SIZE_MAX);
  std::string got;
  const auto deadline = Clock::now() + TRADER_DEADLINE;
  while (Clock::now() < deadline) {
    pollfd p{trader.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(trader.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (got.find("\r\n\r\nok") != std::string::npos || got.ends_with(BUSY)) break;
  }
  if (may_be_busy && got.starts_with("HTTP/1.1 503 ") && got.ends_with(BUSY)) return true;
  return got.starts_with("HTTP/1.1 200 ") && got.find("\r\n\r\nok") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Served& s = served();
  fuzz::Input in(data, size);
  std::vector<std::unique_ptr<Peer>> peers;
  for (int steps = 0; steps < 64 && !in.rest().empty(); ++steps) {
    const std::uint8_t op = in.byte() % 10;
    const std::uint8_t arg = in.byte();
    if (op == 0) {
      if (peers.size() < MAX_CLIENTS) peers.push_back(std::make_unique<Peer>(s.port, arg & 1));
      continue;
    }
    if (op == 9) {
      std::this_thread::sleep_for(milliseconds(arg % 3));
      continue;
    }
    if (peers.empty()) continue;
    Peer& peer = *peers[arg % peers.size()];
    const std::size_t detail = arg / peers.size();
    switch (op) {
      case 1:
        peer.queue(REQUESTS[detail % REQUESTS.size()]);
        break;
      case 2:
        peer.send(1 + detail % 48);
        break;
      case 3:
        peer.send(SIZE_MAX);
        break;
      case 4:
        peer.queue(in.rest().substr(0, std::min<std::size_t>(in.rest().size(), detail % 32)));
        for (std::size_t i = 0; i < detail % 32; ++i) in.byte();
        peer.send(SIZE_MAX);
        break;
      case 5:
        peer.end_sending();
        break;
      case 6:
        peer.reset();
        break;
      case 7:
        peer.close();
        break;
      case 8:
        peer.read();
        break;
    }
  }

  // While the trader waits (behind requests of the script that wait for the handler) and for
  // a while after, the server's thread has little to do: it must mostly sleep. The allowance is
  // for the answers it may still be writing; a spin that lasts (behind a request that holds
  // the handler) shows on a machine with a processor to spare.
  const auto start = Clock::now();
  const milliseconds cpu = cpu_time(s.thread);
  fuzz::require(trader_answered(s.port, "/trader-read", false),
                "the trader's read is answered within its deadline");
  fuzz::require(
      trader_answered(s.port, "/trader", true),
      "the trader's request is answered, or refused for a full queue, within its deadline");
  std::this_thread::sleep_for(IDLE_WINDOW);
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  fuzz::require(cpu_time(s.thread) - cpu < elapsed / 3 + milliseconds(60),
                "the server's thread sleeps while nothing comes (no busy loop)");

  peers.clear();  // every client resets its connection
  const auto deadline = Clock::now() + RELEASE_DEADLINE;
  while (open_descriptors() > s.descriptors && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(2));
  fuzz::require(open_descriptors() <= s.descriptors,
                "the server closes every connection its clients have left");
  return 0;
}
