// The console's HTTP server in process, over real loopback connections, with short deadlines:
// what a slow, silent or hostile client can and cannot hold, the guard before the body, the
// body caps, pipelining and the order of answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/web/http.h"
#include "platform/socket.h"
#include "support/eventually.h"

namespace orvane::app::web {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The status codes of the answers in `bytes`, in order.
std::vector<int> statuses(const std::string& bytes) {
  std::vector<int> out;
  for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos;
       at = bytes.find("HTTP/1.1 ", at + 1))
    out.push_back(std::stoi(bytes.substr(at + 9, 3)));
  return out;
}

// A client connection: raw bytes out, raw bytes in. `receive_buffer` (bytes, 0 for the
// system's default) is set before connecting: a small one lets the server's answers fill the
// connection soon when the client reads nothing.
class Client {
 public:
  explicit Client(int port, int receive_buffer = 0) : Client(port, receive_buffer, true) {}
  // A socket made now and connected by connect(): it takes its descriptor before any limit on
  // them is lowered.
  static std::unique_ptr<Client> unconnected(int port) {
    return std::unique_ptr<Client>(new Client(port, 0, false));
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connect() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    return connected_;
  }
  // Closes the connection with a reset, as a client that crashes or gives up does.
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  int local_port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }

  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the server closes the connection or `wait` has passed; sets closed().
  std::string read_all(milliseconds wait = milliseconds(3000)) {
    return read_until([](const std::string&) { return false; }, wait);
  }
  // Reads until `count` answers' status lines have come (or `wait` has passed).
  std::string read_answers(int count, milliseconds wait = milliseconds(3000)) {
    return read_until(
        [count](const std::string& got) { return statuses(got).size() >= std::size_t(count); },
        wait);
  }
  bool closed() const { return closed_; }

  template <class Done>
  std::string read_until(Done done, milliseconds wait) {
    std::string got;
    const auto deadline = Clock::now() + wait;
    while (!done(got) && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  Client(int port, int receive_buffer, bool connect_now) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (connect_now) connect();
  }

  int port_;
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// The descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count - 1;  // the listing's own
}

// Lowers this process's limit on open descriptors while it lives, so that exactly `room` more
// can be opened: new descriptors take the lowest free numbers below the limit.
class DescriptorLimit {
 public:
  // The limit that leaves exactly `room` more descriptors to open: new ones take the lowest
  // free numbers below it.
  static rlim_t leaving(std::size_t room) {
    std::vector<int> taken;  // the lowest free numbers, taken and given back
    for (std::size_t i = 0; i <= room; ++i) taken.push_back(::dup(0));
    for (const int fd : taken) ::close(fd);
    return static_cast<rlim_t>(taken.back());
  }
  explicit DescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { restore(); }
  void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// The processor time a thread has used so far.
milliseconds thread_cpu_time(std::thread& thread) {
  clockid_t clock;
  timespec used{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
      ::clock_gettime(clock, &used) != 0)
    return milliseconds(0);
  return milliseconds(used.tv_sec * 1000 + used.tv_nsec / 1000000);
}

// Waits until `done()` holds or `wait` has passed; whether it held.
template <class Done>
bool eventually(Done done, milliseconds wait = milliseconds(3000)) {
  const auto deadline = Clock::now() + wait;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

const std::string GET = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Whether the server has closed its end of a loopback connection (its local port
// `server_port`, its peer's `client_port`): the kernel's TCP table no longer has it established.
// Seen without reading from the client, whose reads would make room for the server's writes.
bool server_end_closed(int server_port, int client_port) {
  const auto port_of = [](const std::string& address) {
    return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
  };
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (port_of(local) == server_port && port_of(remote) == client_port) return state != "01";
  }
  return true;
}

// A server on a free loopback port whose handler answers 200 with the method, path and body,
// after `handler_delay`; a guard that refuses any request whose path is /guarded.
class HttpServerTest : public ::testing::Test {
 protected:
  void start(HttpServerOptions options = {}) {
    if (!options.handler) {
      options.handler = [this](const HttpRequest& req, HttpResponse& res) {
        {
          std::unique_lock hold(mu_);
          ++entered_;
          changed_.notify_all();
          changed_.wait(hold, [this] { return !gate_closed_ || passes_ > 0; });
          if (gate_closed_) --passes_;
        }
        const int now = ++in_handler_;
        max_in_handler_ = std::max(max_in_handler_.load(), now);
        std::this_thread::sleep_for(handler_delay_);
        {
          std::lock_guard hold(mu_);
          seen_.push_back(req.method + " " + req.path + " " + req.body);
        }
        res.set_header("Content-Type", "text/plain");
        res.body = req.method + " " + req.path + " " + std::to_string(req.body.size());
        --in_handler_;
      };
    }
    options.guard = [this](const HttpRequest& head) -> std::optional<HttpResponse> {
      {
        std::lock_guard hold(mu_);
        guard_bodies_.push_back(head.body);
        changed_.notify_all();
      }
      if (head.path != "/guarded") return std::nullopt;
      HttpResponse refusal;
      refusal.status = 401;
      refusal.body = "refused";
      return refusal;
    };
    server_.reset(orvane_http_server_open(&options));
    ASSERT_TRUE(server_->bind("127.0.0.1", 0));
    port_ = server_->port();
    thread_ = std::thread([this] { server_->listen(); });
    while (!server_->is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  void TearDown() override {
    open_gate();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // One request answered and its connection closed on both sides before a test lowers the
  // limit on descriptors: the sanitizers' first checks of a code path may need a descriptor.
  void warm_up() {
    const std::size_t before = open_descriptors();
    {
      Client client(port_);
      ASSERT_TRUE(client.send("GET /warm HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
      ASSERT_EQ(statuses(client.read_all()), std::vector<int>{200});
    }
    ASSERT_TRUE(eventually([&] { return open_descriptors() == before; }));
  }

  // A server with a bound of four, filled with connections whose requests wait for the
  // handler (one in it behind the closed gate, three after it): none of them may be displaced.
  // They are reads, for the second worker: those for the first may hold only half the bound.
  void fill_bound_with_waiting_requests(std::vector<std::unique_ptr<Client>>& waiting) {
    HttpServerOptions options;
    options.max_connections = 4;
    options.at_once = [](const HttpRequest&) { return true; };
    close_gate();
    start(options);
    for (int i = 0; i < 4; ++i) {
      waiting.push_back(std::make_unique<Client>(port_));
      ASSERT_TRUE(waiting.back()->send(GET));
    }
    ASSERT_TRUE(wait_for(1, 4));
  }

  // While the gate is closed, the default handler waits in each request.
  void close_gate() {
    std::lock_guard hold(mu_);
    gate_closed_ = true;
  }
  void open_gate() {
    std::lock_guard hold(mu_);
    gate_closed_ = false;
    changed_.notify_all();
  }
  // Lets one request through the closed gate.
  void let_one_through() {
    std::lock_guard hold(mu_);
    ++passes_;
    changed_.notify_all();
  }
  // Waits until the default handler has taken `count` requests, and the guard has seen
  // `heads` request heads.
  bool wait_for(int count, std::size_t heads = 0) {
    std::unique_lock hold(mu_);
    return changed_.wait_for(hold, std::chrono::seconds(10),
                             [&] { return entered_ >= count && guard_bodies_.size() >= heads; });
  }

  // Connects each client and sends it the first line of a head that never ends: connections
  // that make no progress. Whether every connect and send went through.
  static bool connect_slow_heads(std::vector<std::unique_ptr<Client>>& clients) {
    bool sent = true;
    for (auto& client : clients)
      sent = client->connect() && client->send("GET /status HTTP/1.1\r\n") && sent;
    return sent;
  }
  // Connects each client with a request head whose body never comes, each head seen by the
  // guard before the next connects (the warm-up's counted): connections in the order they came.
  bool connect_waiting_bodies(std::vector<std::unique_ptr<Client>>& clients) {
    bool sent = true;
    std::size_t heads = 1;  // the warm-up's
    for (auto& client : clients) {
      sent = client->connect() &&
             client->send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\n") && sent;
      sent = wait_for(1, ++heads) && sent;
    }
    return sent;
  }

  HttpServerOptions short_deadlines() {
    HttpServerOptions options;
    options.head_timeout_ms = 600;
    options.body_timeout_ms = 600;
    options.write_timeout_ms = 600;
    options.max_body_bytes = 1024;
    return options;
  }

  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
  milliseconds handler_delay_{0};
  std::atomic<int> in_handler_ = 0;
  std::atomic<int> max_in_handler_ = 0;
  std::atomic<int> answered_ = 0;  // by a test's own handler
  std::mutex mu_;
  std::condition_variable changed_;
  bool gate_closed_ = false;
  int passes_ = 0;
  int entered_ = 0;
  std::vector<std::string> seen_;
  std::vector<std::string> guard_bodies_;
};

TEST_F(HttpServerTest, SlowHeadsAreClosedAtTheirDeadlineAndHoldNoOneElseUp) {
  start(short_deadlines());
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(slow.back()->send("GET /status HTTP/1.1\r\n"));
  }
  const auto started = Clock::now();
  // Each slow client keeps sending a header line more often than the deadline: still closed,
  // since the deadline is for the whole head.
  for (int round = 0; round < 8; ++round) {
    for (auto& client : slow) client->send("X-Slow: 1\r\n");
    Client trader(port_);
    ASSERT_TRUE(trader.send(GET));
    const auto asked = Clock::now();
    EXPECT_EQ(statuses(trader.read_answers(1)), std::vector<int>{200});
    EXPECT_LT(Clock::now() - asked, milliseconds(300));
    std::this_thread::sleep_for(milliseconds(100));
  }
  for (auto& client : slow) {
    client->read_all(milliseconds(2000));
    EXPECT_TRUE(client->closed());
  }
  EXPECT_LT(Clock::now() - started, milliseconds(3000));
}

TEST_F(HttpServerTest, SilentAndIdleConnectionsAreClosedAtTheDeadline) {
  start(short_deadlines());
  Client silent(port_);
  Client idle(port_);
  ASSERT_TRUE(idle.send(GET));
  EXPECT_EQ(statuses(idle.read_answers(1)), std::vector<int>{200});
  const auto started = Clock::now();
  silent.read_all(milliseconds(2000));
  idle.read_all(milliseconds(2000));
  EXPECT_TRUE(silent.closed());
  EXPECT_TRUE(idle.closed());
  EXPECT_LT(Clock::now() - started, milliseconds(1500));
}

TEST_F(HttpServerTest, SlowBodiesAreClosedAtTheirDeadline) {
  start(short_deadlines());
  Client client(port_);
  ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nabc"));
  const std::string got = client.read_all(milliseconds(2000));
  EXPECT_TRUE(client.closed());
  EXPECT_TRUE(statuses(got).empty());
  EXPECT_TRUE(seen_.empty());
}

TEST_F(HttpServerTest, TheGuardJudgesTheHeadBeforeAnyBodyIsRead) {
  start(short_deadlines());
  // The body is announced and never sent: the refusal comes all the same, from the head alone.
  for (const std::string framing : {"Content-Length: 100000000", "Transfer-Encoding: chunked"}) {
    SCOPED_TRACE(framing);
    Client client(port_);
    ASSERT_TRUE(client.send("POST /guarded HTTP/1.1\r\nHost: a\r\n" + framing + "\r\n\r\n"));
    const std::string got = client.read_all(milliseconds(2000));
    EXPECT_EQ(statuses(got), std::vector<int>{401});
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(got.find("\r\n\r\nrefused"), std::string::npos);
    EXPECT_TRUE(client.closed());
  }
  // A refused request whose body does come: the answer is still read whole (the body is read
  // and dropped before the close, not left to reset the connection).
  Client client(port_);
  ASSERT_TRUE(client.send("POST /guarded HTTP/1.1\r\nHost: a\r\nContent-Length: 200000\r\n\r\n"));
  ASSERT_TRUE(client.send(std::string(200000, 'x')));
  EXPECT_EQ(statuses(client.read_all()), std::vector<int>{401});
  EXPECT_TRUE(seen_.empty());
  // The guard saw each of the three requests once, every time before any of its body.
  std::lock_guard hold(mu_);
  EXPECT_EQ(guard_bodies_, std::vector<std::string>(3, ""));
}

TEST_F(HttpServerTest, BodiesOverTheCapAreRefusedWhicheverTheirFraming) {
  start(short_deadlines());
  {
    Client client(port_);
    ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1025\r\n\r\n"));
    EXPECT_EQ(statuses(client.read_all()), std::vector<int>{413});
    EXPECT_TRUE(client.closed());
  }
  {
    // Refused as soon as the chunks pass the cap, before the rest arrives.
    Client client(port_);
    ASSERT_TRUE(
        client.send("POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "400\r\n" +
                    std::string(1024, 'a') + "\r\n1\r\n"));
    EXPECT_EQ(statuses(client.read_all()), std::vector<int>{413});
    EXPECT_TRUE(client.closed());
  }
  {
    Client client(port_);
    ASSERT_TRUE(
        client.send("POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "zz\r\n"));
    EXPECT_EQ(statuses(client.read_all()), std::vector<int>{400});
  }
  EXPECT_TRUE(seen_.empty());
  // At the cap, chunked and sized alike reach the handler.
  Client client(port_);
  ASSERT_TRUE(
      client.send("POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "400\r\n" +
                  std::string(1024, 'a') + "\r\n0\r\n\r\n" +
                  "POST /y HTTP/1.1\r\nHost: a\r\nContent-Length: 1024\r\n"
                  "Connection: close\r\n\r\n" +
                  std::string(1024, 'b')));
  const std::string got = client.read_all();
  EXPECT_EQ(statuses(got), (std::vector<int>{200, 200}));
  EXPECT_NE(got.find("POST /x 1024"), std::string::npos);
  EXPECT_NE(got.find("POST /y 1024"), std::string::npos);
}

TEST_F(HttpServerTest, PipelinedRequestsAreEachAnsweredInOrder) {
  start();
  Client client(port_);
  ASSERT_TRUE(client.send(GET + "POST /b HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nxyz" +
                          "HEAD /c HTTP/1.1\r\nHost: a\r\n\r\n" +
                          "GET /d HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  const std::string got = client.read_all();
  EXPECT_EQ(statuses(got), (std::vector<int>{200, 200, 200, 200}));
  const std::size_t a = got.find("GET /status 0");
  const std::size_t b = got.find("POST /b 3");
  const std::size_t d = got.find("GET /d 0");
  EXPECT_LT(a, b);
  EXPECT_LT(b, d);
  EXPECT_EQ(got.find("HEAD /c"), std::string::npos);  // a HEAD answer has no body
  EXPECT_NE(got.find("Content-Length: 9\r\n\r\nHTTP/1.1"), std::string::npos);
  EXPECT_TRUE(client.closed());
}

TEST_F(HttpServerTest, ABrokenHeadIsAnsweredAndItsConnectionClosed) {
  start();
  Client client(port_);
  ASSERT_TRUE(client.send("get /status HTTP/1.1\r\nHost: a\r\n\r\n" + GET));
  const auto asked = Clock::now();
  const std::string got = client.read_all();
  EXPECT_EQ(statuses(got), std::vector<int>{400});
  EXPECT_TRUE(client.closed());
  EXPECT_LT(Clock::now() - asked, milliseconds(1000));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(HttpServerTest, AnAnnouncedBodyIsInvitedWithAContinue) {
  start();
  Client client(port_);
  ASSERT_TRUE(
      client.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n"
                  "Expect: 100-continue\r\n\r\n"));
  EXPECT_EQ(client.read_answers(1), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("ok"));
  EXPECT_EQ(statuses(client.read_answers(1)), std::vector<int>{200});
}

TEST_F(HttpServerTest, TheHandlerRunsOneRequestAtATimeWhileHeadsAreStillRead) {
  handler_delay_ = milliseconds(150);
  start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(clients.back()->send(GET));
  }
  for (auto& client : clients) EXPECT_EQ(statuses(client->read_answers(1)), std::vector<int>{200});
  EXPECT_EQ(max_in_handler_, 1);
}

// The requests that `at_once` picks have a worker of their own: answered while a long request
// is in the handler, which others still wait for.
TEST_F(HttpServerTest, RequestsPickedToGoAtOnceAreAnsweredBesideALongOne) {
  HttpServerOptions options;
  options.handler = [this](const HttpRequest& req, HttpResponse& res) {
    if (req.path == "/long") std::this_thread::sleep_for(milliseconds(1500));
    std::lock_guard hold(mu_);
    seen_.push_back(req.path);
    res.body = req.path;
  };
  options.at_once = [](const HttpRequest& head) { return head.path == "/quick"; };
  start(options);
  Client long_one(port_);
  ASSERT_TRUE(long_one.send("POST /long HTTP/1.1\r\nHost: a\r\n\r\n"));
  std::this_thread::sleep_for(milliseconds(200));
  Client waits(port_);
  ASSERT_TRUE(waits.send("GET /other HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (int i = 0; i < 3; ++i) {
    Client quick(port_);
    ASSERT_TRUE(quick.send("GET /quick HTTP/1.1\r\nHost: a\r\n\r\n"));
    const auto asked = Clock::now();
    EXPECT_EQ(statuses(quick.read_answers(1)), std::vector<int>{200});
    EXPECT_LT(Clock::now() - asked, milliseconds(500));
  }
  EXPECT_EQ(statuses(waits.read_answers(1)), std::vector<int>{200});
  EXPECT_EQ(statuses(long_one.read_answers(1)), std::vector<int>{200});
  std::lock_guard hold(mu_);
  EXPECT_EQ(seen_, (std::vector<std::string>{"/quick", "/quick", "/quick", "/long", "/other"}));
}

// A client that gives up (closes its connection) while its request waits behind another: the
// request is dropped, never handled behind its back; one already in the handler can see it go.
TEST_F(HttpServerTest, ARequestWhoseClientHasGoneIsNotHandled) {
  HttpServerOptions options;
  std::atomic<bool> saw_gone = false;
  options.handler = [&](const HttpRequest& req, HttpResponse& res) {
    {
      std::lock_guard hold(mu_);
      seen_.push_back(req.path);
    }
    if (req.path == "/long") {
      const auto until = Clock::now() + milliseconds(5000);
      while (!req.client_gone() && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
      saw_gone = req.client_gone();
    }
    res.body = req.path;
  };
  start(options);
  auto long_one = std::make_unique<Client>(port_);
  ASSERT_TRUE(long_one->send("POST /long HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto gives_up = std::make_unique<Client>(port_);
  ASSERT_TRUE(gives_up->send("POST /start HTTP/1.1\r\nHost: a\r\n\r\n"));
  std::this_thread::sleep_for(milliseconds(200));
  gives_up.reset();
  std::this_thread::sleep_for(milliseconds(200));
  long_one.reset();
  EXPECT_TRUE(testing::eventually([&] { return saw_gone.load(); }));
  // The server goes on serving.
  Client next(port_);
  ASSERT_TRUE(next.send(GET));
  EXPECT_EQ(statuses(next.read_answers(1)), std::vector<int>{200});
  std::lock_guard hold(mu_);
  EXPECT_EQ(seen_, (std::vector<std::string>{"/long", "/status"}));
}

TEST_F(HttpServerTest, ANewConnectionDisplacesTheLongestWaitingOneAtTheBound) {
  HttpServerOptions options;
  options.max_connections = 4;
  start(options);
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(waiting.back()->send("GET /"));
    std::this_thread::sleep_for(milliseconds(20));
  }
  Client trader(port_);
  ASSERT_TRUE(trader.send(GET));
  EXPECT_EQ(statuses(trader.read_answers(1)), std::vector<int>{200});
  waiting.front()->read_all(milliseconds(500));
  EXPECT_TRUE(waiting.front()->closed());
  waiting.back()->read_all(milliseconds(200));
  EXPECT_FALSE(waiting.back()->closed());
}

TEST_F(HttpServerTest, ClientsThatReadNoAnswerCannotLockTheTraderOutAtTheBound) {
  HttpServerOptions options;
  options.max_connections = 8;
  // Reads (the page's script): requests for the first worker may hold only half the bound.
  options.at_once = [](const HttpRequest&) { return true; };
  options.handler = [this](const HttpRequest& req, HttpResponse& res) {
    // Far more than the socket buffers of a client that reads nothing hold.
    res.body = req.path == "/big" ? std::string(4 << 20, 'x') : "ok";
    ++answered_;
  };
  start(options);
  // The bound filled with clients that pipeline requests and never read their answers.
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<Client>(port_, 4096));
    ASSERT_TRUE(stalled.back()->send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n" + GET + GET));
  }
  ASSERT_TRUE(eventually([&] { return answered_ >= 8; }, milliseconds(20000)));
  for (int round = 0; round < 3; ++round) {
    Client trader(port_);
    ASSERT_TRUE(trader.send(GET));
    EXPECT_EQ(statuses(trader.read_answers(1, milliseconds(5000))), std::vector<int>{200})
        << "round " << round;
  }
  // Those displaced for the trader were the ones that have waited longest.
  stalled.front()->read_all(milliseconds(10000));
  EXPECT_TRUE(stalled.front()->closed());
}

TEST_F(HttpServerTest, ClientsThatPipelineWithoutEndCannotKeepTheTraderWaiting) {
  HttpServerOptions options;
  options.max_connections = 4;
  options.at_once = [](const HttpRequest&) { return true; };
  handler_delay_ = milliseconds(2);
  start(options);
  // Small answers: their sockets would take minutes of them before they fill.
  std::string pipeline;
  for (int i = 0; i < 1000; ++i) pipeline += GET;
  std::vector<std::unique_ptr<Client>> pipelining;
  for (int i = 0; i < 4; ++i) {
    pipelining.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(pipelining.back()->send(pipeline));
  }
  ASSERT_TRUE(wait_for(8));
  // Answered after the next answer of theirs, not after all of them (seconds of them).
  Client trader(port_);
  ASSERT_TRUE(trader.send(GET));
  EXPECT_EQ(statuses(trader.read_answers(1, milliseconds(5000))), std::vector<int>{200});
}

TEST_F(HttpServerTest, AtTheBoundRequestsThatWaitForTheHandlerAreAnsweredAndTheNextGetsIn) {
  std::vector<std::unique_ptr<Client>> waiting;
  ASSERT_NO_FATAL_FAILURE(fill_bound_with_waiting_requests(waiting));
  Client late(port_);
  ASSERT_TRUE(late.send(GET));
  std::this_thread::sleep_for(milliseconds(200));
  open_gate();
  for (auto& client : waiting) {
    EXPECT_EQ(statuses(client->read_answers(1)), std::vector<int>{200});
    EXPECT_FALSE(client->closed());
  }
  // The newcomer waited for room rather than being turned away.
  EXPECT_EQ(statuses(late.read_answers(1)), std::vector<int>{200});
}

TEST_F(HttpServerTest, ANewcomerIsNotDisplacedBeforeItsHeadIsRead) {
  std::vector<std::unique_ptr<Client>> waiting;
  ASSERT_NO_FATAL_FAILURE(fill_bound_with_waiting_requests(waiting));
  // Both wait for room: the trader with its request sent, then one that sends nothing.
  Client trader(port_);
  ASSERT_TRUE(trader.send(GET));
  Client silent(port_);
  // One answer makes room for one: the trader's, whose request is read before the silent
  // one could displace it.
  let_one_through();
  EXPECT_EQ(statuses(waiting.front()->read_answers(1)), std::vector<int>{200});
  ASSERT_TRUE(wait_for(2, 5));
  open_gate();
  EXPECT_EQ(statuses(trader.read_answers(1)), std::vector<int>{200});
  for (std::size_t i = 1; i < waiting.size(); ++i)
    EXPECT_EQ(statuses(waiting[i]->read_answers(1)), std::vector<int>{200});
}

TEST_F(HttpServerTest, AClientResettingWhileItsRequestWaitsIsClosedWithoutASpin) {
  close_gate();
  start();
  Client first(port_);
  ASSERT_TRUE(first.send(GET));
  ASSERT_TRUE(wait_for(1, 1));
  const std::size_t before = open_descriptors();
  Client second(port_);
  ASSERT_TRUE(second.send(GET));
  ASSERT_TRUE(wait_for(1, 2));  // the second request waits behind the first
  const milliseconds cpu = thread_cpu_time(thread_);
  second.reset();
  // The server closes its side of the reset connection, then waits for nothing.
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before; }));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_LT(thread_cpu_time(thread_) - cpu, milliseconds(150));
  open_gate();
  EXPECT_EQ(statuses(first.read_answers(1)), std::vector<int>{200});
}

// While descriptors are short, the test only gathers what it checks: the sanitizers' reports of
// a failed check may need one.
TEST_F(HttpServerTest, WithoutDescriptorsAConnectionIsDisplacedForTheNewOne) {
  start();  // deadlines of 10 s: only displacement lets the trader in
  warm_up();
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 6; ++i) slow.push_back(Client::unconnected(port_));
  auto trader = Client::unconnected(port_);
  // Room for three connections, then accepting fails for lack of descriptors.
  DescriptorLimit limit(DescriptorLimit::leaving(3));
  bool sent = connect_slow_heads(slow);
  const milliseconds cpu = thread_cpu_time(thread_);
  sent = trader->connect() && trader->send(GET) && sent;
  // Answered well before a slow head's deadline frees a descriptor.
  const std::string got = trader->read_answers(1, milliseconds(5000));
  std::this_thread::sleep_for(milliseconds(300));
  const milliseconds used = thread_cpu_time(thread_) - cpu;
  limit.restore();
  EXPECT_TRUE(sent);
  EXPECT_EQ(statuses(got), std::vector<int>{200});
  EXPECT_LT(used, milliseconds(150));
}

TEST_F(HttpServerTest, WithoutDescriptorsOnlyAWaitingConnectionDisplacesOne) {
  start();
  warm_up();
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) held.push_back(Client::unconnected(port_));
  DescriptorLimit limit(DescriptorLimit::leaving(3));
  // Three connections sending a body fill the descriptors; a fourth displaces the oldest,
  // and accepting, which fails whether or not another waits, displaces no one else.
  bool sent = connect_waiting_bodies(held);
  held[0]->read_all(milliseconds(2000));
  held[1]->read_all(milliseconds(300));
  const bool first_closed = held[0]->closed(), second_closed = held[1]->closed();
  limit.restore();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(first_closed);
  EXPECT_FALSE(second_closed);
}

TEST_F(HttpServerTest, DescriptorsHeldElsewhereCostNoMoreConnections) {
  start();
  warm_up();
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) held.push_back(Client::unconnected(port_));
  auto newcomer = Client::unconnected(port_);
  // The server's two connections take the lowest free numbers; a limit at the first of them
  // leaves no usable descriptor even once one of them is closed.
  const rlim_t below_theirs = DescriptorLimit::leaving(0);
  bool sent = connect_waiting_bodies(held);
  DescriptorLimit none_usable(below_theirs);
  // One is displaced, which frees nothing usable: the other stays while the newcomer waits.
  sent = newcomer->connect() && newcomer->send(GET) && sent;
  held[0]->read_all(milliseconds(2000));
  held[1]->read_all(milliseconds(500));
  const bool first_closed = held[0]->closed(), second_closed = held[1]->closed();
  none_usable.restore();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(first_closed);
  EXPECT_FALSE(second_closed);
  EXPECT_EQ(statuses(newcomer->read_answers(1)), std::vector<int>{200});
}

TEST_F(HttpServerTest, WithoutDescriptorsConnectionsLeaveSomeForTheHandler) {
  HttpServerOptions options;
  options.handler = [](const HttpRequest&, HttpResponse& res) {
    // As the console's handlers do, the answer needs a file opened.
    const int fd = ::open("/dev/null", O_RDONLY);
    res.status = fd >= 0 ? 200 : 503;
    if (fd >= 0) ::close(fd);
  };
  start(options);
  warm_up();
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 12; ++i) slow.push_back(Client::unconnected(port_));
  auto trader = Client::unconnected(port_);
  DescriptorLimit limit(DescriptorLimit::leaving(8));
  bool sent = connect_slow_heads(slow);
  sent = trader->connect() && trader->send(GET) && sent;
  const std::string got = trader->read_answers(1);
  limit.restore();
  EXPECT_TRUE(sent);
  EXPECT_EQ(statuses(got), std::vector<int>{200});
}

TEST_F(HttpServerTest, AnAcceptThatKeepsFailingBacksOffAndResumes) {
  start();
  warm_up();
  auto trader = Client::unconnected(port_);
  // No descriptor left and no connection to displace: the server waits between tries.
  DescriptorLimit limit(DescriptorLimit::leaving(0));
  const milliseconds cpu = thread_cpu_time(thread_);
  const bool sent = trader->connect() && trader->send(GET);
  std::this_thread::sleep_for(milliseconds(500));
  const milliseconds used = thread_cpu_time(thread_) - cpu;
  limit.restore();
  EXPECT_TRUE(sent);
  EXPECT_LT(used, milliseconds(200));
  EXPECT_EQ(statuses(trader->read_answers(1)), std::vector<int>{200});
}

TEST_F(HttpServerTest, AnAcceptFailingForAnotherReasonBacksOff) {
  start();
  warm_up();
  // Every accept fails as one short of memory does: the next try waits for the pause.
  platform::add_socket_fault({.op = "accept", .code = ENOMEM, .times = 0});
  Client trader(port_);
  const bool sent = trader.send(GET);
  const auto tried = Clock::now();
  ASSERT_TRUE(eventually([] { return platform::socket_fault_hits() > 0; }));
  std::this_thread::sleep_for(milliseconds(450));
  const std::size_t hits = platform::socket_fault_hits();
  const auto window = Clock::now() - tried;
  platform::clear_socket_faults();
  EXPECT_TRUE(sent);
  // One try at the start, then at most one for each pause of 100 ms.
  EXPECT_LE(hits, std::size_t(1 + window / milliseconds(100)));
  EXPECT_EQ(statuses(trader.read_answers(1)), std::vector<int>{200});
}

// A handler that opens files at once (as a watcher's start does), and one that keeps them open
// (as a running watch does): the connections, however many clients open, leave room for both.
TEST_F(HttpServerTest, ConnectionsLeaveTheHandlerRoomAsItsOwnDescriptorsGrow) {
  std::vector<int> kept;
  HttpServerOptions options;
  options.handler = [&kept](const HttpRequest& req, HttpResponse& res) {
    std::vector<int> opened;
    const int wanted = req.path == "/keep" ? 10 : 12;
    for (int i = 0; i < wanted; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) opened.push_back(fd);
    }
    res.status = opened.size() == std::size_t(wanted) ? 200 : 503;
    if (req.path == "/keep" && res.status == 200) {
      kept = opened;
    } else {
      for (const int fd : opened) ::close(fd);
    }
  };
  start(options);
  warm_up();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 60; ++i) idle.push_back(Client::unconnected(port_));
  std::vector<std::unique_ptr<Client>> trader;
  for (int i = 0; i < 3; ++i) trader.push_back(Client::unconnected(port_));
  DescriptorLimit limit(DescriptorLimit::leaving(30));
  // Idle connections, far more than the descriptors left; then a start, a watch that keeps
  // what it opened, more idle connections, and the next start.
  const auto ask = [](Client& client, const std::string& path) {
    if (!client.connect() || !client.send("GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n"))
      return std::vector<int>{};
    return statuses(client.read_answers(1, milliseconds(10000)));
  };
  bool connected = true;
  for (int i = 0; i < 30; ++i) connected = idle[i]->connect() && connected;
  const std::vector<int> first = ask(*trader[0], "/open");
  const std::vector<int> keep = ask(*trader[1], "/keep");
  for (int i = 30; i < 60; ++i) connected = idle[i]->connect() && connected;
  const std::vector<int> next = ask(*trader[2], "/open");
  limit.restore();
  for (const int fd : kept) ::close(fd);
  EXPECT_TRUE(connected);
  EXPECT_EQ(first, std::vector<int>{200});
  EXPECT_EQ(keep, std::vector<int>{200});
  EXPECT_EQ(next, std::vector<int>{200});
}

// Requests that wait for the first worker behind a long one hold at most half the bound: past
// that they are refused with a word of why, and the reads that the second worker answers
// still find room.
TEST_F(HttpServerTest, RequestsWaitingForTheHandlerLeaveRoomForTheReads) {
  HttpServerOptions options;
  options.max_connections = 8;
  options.at_once = [](const HttpRequest& head) { return head.path == "/status"; };
  options.handler = [this](const HttpRequest& req, HttpResponse& res) {
    if (req.path != "/status") {
      std::unique_lock hold(mu_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return !gate_closed_; });
    }
    res.body = req.path;
  };
  close_gate();
  start(options);
  std::vector<std::unique_ptr<Client>> waiting;
  // The whole bound, each with a request for the first worker.
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(waiting.back()->send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
    if (i == 0) ASSERT_TRUE(wait_for(1));
  }
  // The first four hold their place (one in the handler); the other four are refused.
  for (int i = 4; i < 8; ++i) {
    const std::string got = waiting[i]->read_all(milliseconds(5000));
    EXPECT_EQ(statuses(got), std::vector<int>{503}) << i;
    EXPECT_NE(got.find("\r\n\r\nToo many requests are waiting for the console; try again"),
              std::string::npos)
        << got;
    EXPECT_TRUE(waiting[i]->closed()) << i;
  }
  for (int round = 0; round < 3; ++round) {
    Client trader(port_);
    ASSERT_TRUE(trader.send(GET));
    EXPECT_EQ(statuses(trader.read_answers(1, milliseconds(2000))), std::vector<int>{200}) << round;
  }
  open_gate();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(statuses(waiting[i]->read_answers(1)), std::vector<int>{200}) << i;
}

TEST_F(HttpServerTest, AClientThatReadsNothingIsClosedAtTheWriteDeadline) {
  HttpServerOptions options = short_deadlines();
  options.max_body_bytes = 1 << 20;
  options.handler = [](const HttpRequest&, HttpResponse& res) {
    res.body = std::string(16 << 20, 'x');  // more than the socket buffers hold
  };
  start(options);
  Client client(port_);
  const auto asked = Clock::now();
  ASSERT_TRUE(client.send(GET));
  std::this_thread::sleep_for(milliseconds(200));
  // Others are served meanwhile, and the client that takes nothing is dropped before it has
  // taken the whole answer. (The waits are long for a loaded machine; each ends when its event
  // comes.)
  Client other(port_);
  ASSERT_TRUE(other.send(GET));
  EXPECT_EQ(statuses(other.read_answers(1, milliseconds(30000))), std::vector<int>{200});
  while (!server_end_closed(port_, client.local_port()) &&
         Clock::now() - asked < milliseconds(30000))
    std::this_thread::sleep_for(milliseconds(20));
  std::string got = client.read_all(milliseconds(30000));
  EXPECT_TRUE(client.closed());
  EXPECT_LT(got.size(), std::size_t{16} << 20);
}

TEST_F(HttpServerTest, StopEndsListenWithConnectionsOpen) {
  start();
  Client open(port_);
  ASSERT_TRUE(open.send("GET /"));
  server_->stop();
  thread_.join();
  EXPECT_FALSE(server_->is_running());
  open.read_all(milliseconds(500));
  EXPECT_TRUE(open.closed());
}

}  // namespace
}  // namespace orvane::app::web
