// The console's HTTP/1.1 server (http.h): one thread reads every connection and writes every
// answer without ever blocking on a client, and a worker runs the handler on whole requests,
// one at a time (a second worker those that must not wait behind a long one). A client that is
// slow, silent or hostile costs a socket and its buffers until its deadline, never a worker, so
// the trader's requests go through beside it.
//
// On Linux this file is the module that `--serve` loads; it uses nothing of the program but the
// message syntax (http_wire) and the sockets of the platform layer, built into it.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/web/http.h"
#include "app/web/http_wire.h"
#include "platform/socket.h"

namespace orvane::app::web {
namespace {

using Clock = std::chrono::steady_clock;
using platform::IoState;
using platform::Socket;
using std::chrono::milliseconds;

constexpr std::size_t READ_CHUNK = 16 * 1024;
// After an answer that closes its connection, what the client still sends (the body of a
// refused request) is read and dropped for a while before the socket is closed: closing with
// unread bytes would reset the connection, and the client could lose the answer.
constexpr milliseconds LINGER{2000};
constexpr std::size_t LINGER_MAX_BYTES = 64u << 20;
// When accepting fails for another reason than a lack of descriptors (memory, the network
// stack), the listener is left alone this long before the next try.
constexpr milliseconds ACCEPT_BACKOFF{100};
// Descriptors the connections leave free, whatever they are, for the handler and the console's
// other threads: the files a request reads and writes, a watcher's launch (its pipe and handles),
// an admin request's socket and certificates. What a running watch holds is counted as the
// rest of the process's use once it holds it (see budget_descriptors).
constexpr std::size_t HANDLER_RESERVE = 16;
// Connections held however few descriptors are left: the trader's page and its status poll.
constexpr std::size_t MIN_CONNECTIONS = 4;
// When accepting fails for lack of descriptors all the same (the system's table is full, or
// another thread took them since they were counted), the connections held are capped this far
// below their number then.
constexpr std::size_t EXHAUSTION_MARGIN = 4;
// A request refused because too many wait for the handler already.
constexpr std::string_view BUSY_TEXT = "Too many requests are waiting for the console; try again";

enum class Phase {
  head,       // reading a request head
  body,       // reading the body of an admitted request
  queued,     // the whole request waits for the worker, or is in the handler
  writing,    // sending an answer
  lingering,  // answered and closing: reading what still comes and dropping it
};

struct Connection {
  Socket socket;
  std::string peer_address;
  int peer_port = 0;
  Phase phase = Phase::head;
  Clock::time_point since;     // when the phase began
  Clock::time_point deadline;  // when the phase must be over
  Clock::time_point moved;     // writing: when the client last took some of its answer
  std::string in;              // read and not yet taken
  std::string out;             // to write
  std::size_t out_sent = 0;
  bool close_after_write = false;
  bool peer_ended = false;  // the client has ended its side
  bool answered = false;    // an answer has been written whole
  RequestHead head;         // of the request in progress
  std::optional<ChunkedBody> chunked;
  std::size_t dropped = 0;  // bytes dropped while lingering
  // While queued: set once the client has gone, for the worker and the handler to see.
  std::shared_ptr<std::atomic<bool>> gone;
  std::size_t lane = 0;  // while queued: the worker its request waits for
};

struct Job {
  std::uint64_t id;
  HttpRequest request;
  bool head_only;
  bool close;
};

// The two workers: the first takes every request but those `at_once` picks for the second.
constexpr std::size_t LANES = 2;

struct Done {
  std::uint64_t id;
  std::string bytes;
  bool close;
};

HttpResponse plain_answer(int status, std::string_view text = {}) {
  HttpResponse response;
  response.status = status;
  response.set_header("Content-Type", "text/plain; charset=utf-8");
  response.body = std::string(text.empty() ? reason_phrase(status) : text);
  return response;
}

class Server final : public HttpServer {
 public:
  explicit Server(const HttpServerOptions& options) : options_(options) {}
  ~Server() override { stop_worker(); }

  bool bind(const std::string& host, int port) override {
    std::string error;
    waker_ = std::make_unique<platform::SocketWaker>(error);
    if (!waker_->socket().valid()) return false;
    listener_ = platform::listen_tcp(host, port, options_.socket_options, error);
    return listener_.valid();
  }

  void listen() override {
    if (!listener_.valid()) return;
    for (std::size_t lane = 0; lane < LANES; ++lane)
      workers_[lane] = std::thread([this, lane] { work(lane); });
    budget_descriptors();
    running_ = true;
    while (!stop_requested_) serve_once();
    listener_.close();
    connections_.clear();
    stop_worker();
    running_ = false;
  }

  void stop() override {
    stop_requested_ = true;
    if (waker_) waker_->wake();
  }

  bool is_running() const override { return running_; }

  int port() const override { return listener_.local_port(); }

 private:
  // ---- the reading and writing thread ----

  void serve_once() {
    std::vector<platform::SocketWait> waits;
    std::vector<std::uint64_t> ids;
    const Clock::time_point before = Clock::now();
    Clock::time_point next = before + milliseconds(1000);
    waits.push_back({.socket = &waker_->socket(), .read = true});
    // At the bound with no connection to displace, new connections wait in the system's queue
    // until one can be let in (once one is seen waiting, the listener is left alone until
    // then); after a failed accept, until the back-off has passed.
    const bool paused = before < accept_paused_until_;
    const bool accepting = !paused && has_room();
    const bool watch_listener = !paused && (accepting || !room_wanted_);
    if (watch_listener) waits.push_back({.socket = &listener_, .read = true});
    if (paused) next = std::min(next, accept_paused_until_);
    const std::size_t first = waits.size();
    for (auto& [id, conn] : connections_) {
      // A queued request's connection is read too, to see its client go (one that breaks
      // meanwhile is closed, not reported again and again); what it sends meanwhile (the next
      // request) waits in the buffer.
      const bool read = conn.phase != Phase::writing && !conn.peer_ended &&
                        conn.in.size() < MAX_HEAD_BYTES + READ_CHUNK;
      const bool write = conn.out_sent < conn.out.size();
      waits.push_back({.socket = &conn.socket, .read = read, .write = write});
      ids.push_back(id);
      if (conn.phase != Phase::queued) next = std::min(next, conn.deadline);
    }
    const auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count();
    platform::wait_for_sockets(waits, static_cast<int>(std::max<long long>(wait, 0) + 1));
    if (stop_requested_) return;

    if (waits[0].readable || waits[0].broken) {
      waker_->clear();
      take_answers();
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto found = connections_.find(ids[i]);
      if (found == connections_.end()) continue;
      Connection& conn = found->second;
      const platform::SocketWait& ready = waits[first + i];
      bool open = !ready.broken;
      if (open && ready.writable) open = write_some(conn);
      if (open && ready.readable && ready.read) open = read_some(conn);
      if (open && conn.phase == Phase::queued && conn.peer_ended) open = false;
      if (open) open = advance(ids[i], conn);
      if (!open) {
        // Nobody waits for the answer of a request still in hand: one not yet taken by its
        // worker is dropped, one in the handler marked.
        if (conn.phase == Phase::queued) {
          if (conn.gone) *conn.gone = true;
          drop_job(ids[i], conn.lane);
        }
        connections_.erase(found);
      }
    }
    // After the connections have had their turn: a new one whose head has come is then no
    // longer one that waits for it.
    if (watch_listener) {
      const bool pending = waits[1].readable || waits[1].broken;
      if (pending && accepting)
        accept_all();
      else
        room_wanted_ = pending;
    }
    const Clock::time_point now = Clock::now();
    std::erase_if(connections_, [now](const auto& item) {
      return item.second.phase != Phase::queued && now >= item.second.deadline;
    });
  }

  void accept_all() {
    // Connections let in by this call have not had their turn yet: none displaces another.
    const std::uint64_t first_new = next_id_;
    bool displaced_for_descriptors = false;
    room_wanted_ = false;
    budget_descriptors();
    for (;;) {
      if (!has_room(first_new)) {
        // One left waiting is let in once a connection can be displaced.
        room_wanted_ = connection_pending();
        return;
      }
      platform::Accepted got = platform::accept_tcp(listener_);
      switch (got.state) {
        case platform::AcceptState::none_pending:
          return;
        case platform::AcceptState::dropped:
          continue;
        case platform::AcceptState::no_descriptors:
          // Said whether or not a connection is pending. One that is stays queued: make room
          // for it among the connections held; once that has freed nothing usable (the
          // descriptors are held elsewhere), no more are displaced until an accept succeeds,
          // and accepting waits as after any other failure.
          if (!connection_pending()) return;
          if (displaced_for_descriptors) displacing_frees_nothing_ = true;
          if (displacing_frees_nothing_ || !make_room_for_descriptors(first_new)) {
            pause_accepting();
            return;
          }
          displaced_for_descriptors = true;
          continue;
        case platform::AcceptState::failed:
          pause_accepting();
          return;
        case platform::AcceptState::accepted:
          break;
      }
      displaced_for_descriptors = displacing_frees_nothing_ = false;
      if (connections_.size() >= bound()) displace(victim(first_new));
      Connection conn;
      conn.socket = std::move(got.socket);
      conn.peer_address = std::move(got.peer_address);
      conn.peer_port = got.peer_port;
      enter(conn, Phase::head, options_.head_timeout_ms);
      connections_.emplace(next_id_++, std::move(conn));
    }
  }

  bool connection_pending() const {
    std::vector<platform::SocketWait> wait{{.socket = &listener_, .read = true}};
    platform::wait_for_sockets(wait, 0);
    return wait[0].readable;
  }

  std::size_t bound() const {
    return std::min({options_.max_connections, budget_bound_, descriptor_bound_});
  }

  // The connections the process's descriptors allow: its limit less what the rest of the
  // process holds now (the handler's files, a running watch's handles, the other threads'
  // sockets) and the reserve for what they may yet open, and never fewer than MIN_CONNECTIONS.
  // Counted before connections are let in, so the bound follows the rest of the process's use
  // up and down; connections over a lowered bound are displaced at once, as far as they can be.
  void budget_descriptors() {
    const platform::DescriptorUse use = platform::descriptor_use();
    if (use.limit == 0) return;  // no limit to keep to
    // The listener, the waker and the connections are the server's own.
    const std::size_t own = connections_.size() + 2;
    const std::size_t rest = use.open > own ? use.open - own : 0;
    const std::size_t taken = rest + 2 + HANDLER_RESERVE;
    budget_bound_ = std::max(use.limit > taken ? use.limit - taken : 0, MIN_CONNECTIONS);
    while (connections_.size() > bound()) {
      auto it = victim(UINT64_MAX);
      if (it == connections_.end()) break;
      displace(it);
    }
  }

  // Whether a new connection can be let in: below the bound, or with one to displace (of
  // those older than `first_new`).
  bool has_room(std::uint64_t first_new = UINT64_MAX) const {
    return connections_.size() < bound() || victim(first_new) != connections_.end();
  }

  void pause_accepting() { accept_paused_until_ = Clock::now() + ACCEPT_BACKOFF; }

  // The process has no descriptor for a new connection, though the budget left room for it.
  // When the connections hold more than a few, they are what uses the descriptors up: from now
  // on at most their number less a margin are held (the handler and the console's other threads
  // still need files), and connections are displaced down to one under that; otherwise one is
  // displaced to let the new one in. False when there was none to displace.
  bool make_room_for_descriptors(std::uint64_t first_new) {
    const std::size_t held = connections_.size();
    if (held > EXHAUSTION_MARGIN)
      descriptor_bound_ = std::min(descriptor_bound_, held - EXHAUSTION_MARGIN);
    bool displaced = false;
    do {
      auto it = victim(first_new);
      if (it == connections_.end()) break;
      displace(it);
      displaced = true;
    } while (connections_.size() >= bound());
    return displaced;
  }

  // The connection that matters least, to make room for a new one: one closing anyway; else,
  // of those making no progress (waiting for their request head, or with an answer the client
  // does not take), the one that has waited longest; else the one that has waited longest for
  // its body (a body means its head has passed the guard). Never one whose request waits for
  // the handler, nor one let in at or after `first_new`: end() when there is none.
  std::map<std::uint64_t, Connection>::const_iterator victim(std::uint64_t first_new) const {
    auto rank = [](const Connection& conn) {
      switch (conn.phase) {
        case Phase::lingering:
          return 0;
        case Phase::head:
          return 1;
        case Phase::writing:
          return conn.out_sent < conn.out.size() ? 1 : 3;
        case Phase::body:
          return 2;
        case Phase::queued:
          break;
      }
      return 3;
    };
    // Since when the connection has made no progress.
    auto idle_since = [](const Connection& conn) {
      return conn.phase == Phase::writing ? conn.moved : conn.since;
    };
    auto best = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end() && it->first < first_new; ++it) {
      const int r = rank(it->second);
      if (r == 3) continue;
      if (best == connections_.end() || r < rank(best->second) ||
          (r == rank(best->second) && idle_since(it->second) < idle_since(best->second)))
        best = it;
    }
    return best;
  }

  void displace(std::map<std::uint64_t, Connection>::const_iterator it) {
    if (it != connections_.end()) connections_.erase(it);
  }

  static void enter(Connection& conn, Phase phase, int timeout_ms) {
    conn.phase = phase;
    conn.since = Clock::now();
    conn.deadline = conn.since + milliseconds(timeout_ms);
    conn.moved = conn.since;
  }

  // Reads what has come, up to what the phase may hold. False when the connection is done.
  bool read_some(Connection& conn) {
    char buffer[READ_CHUNK];
    for (;;) {
      const platform::IoResult got = conn.socket.receive(buffer, sizeof buffer);
      if (got.state == IoState::would_block) return true;
      if (got.state == IoState::failed) return false;
      if (got.state == IoState::closed) {
        conn.peer_ended = true;
        return conn.phase != Phase::lingering;
      }
      if (conn.phase == Phase::lingering) {
        conn.dropped += got.bytes;
        if (conn.dropped > LINGER_MAX_BYTES) return false;
        continue;
      }
      conn.in.append(buffer, got.bytes);
      if (conn.in.size() >= MAX_HEAD_BYTES + READ_CHUNK) return true;
    }
  }

  // Writes what it can of the pending bytes. False when the connection is done.
  bool write_some(Connection& conn) {
    while (conn.out_sent < conn.out.size()) {
      const platform::IoResult put =
          conn.socket.send(conn.out.data() + conn.out_sent, conn.out.size() - conn.out_sent);
      if (put.state == IoState::would_block) return true;
      if (put.state != IoState::moved) return false;
      conn.out_sent += put.bytes;
      conn.moved = Clock::now();
    }
    conn.out.clear();
    conn.out_sent = 0;
    if (conn.phase != Phase::writing) return true;  // an interim "100 Continue"
    if (conn.close_after_write) {
      conn.socket.shutdown_send();
      conn.in.clear();
      enter(conn, Phase::lingering, static_cast<int>(LINGER.count()));
      return !conn.peer_ended;
    }
    conn.answered = true;
    enter(conn, Phase::head, options_.head_timeout_ms);
    return true;
  }

  // Takes what the buffered bytes allow in the current phase. False when the connection is
  // done.
  bool advance(std::uint64_t id, Connection& conn) {
    if (conn.phase == Phase::head) {
      // While a new connection waits for room, one that has had its answer does not start on
      // its next request (a client that pipelines would otherwise always have one in hand):
      // it waits as one to displace.
      if (room_wanted_ && conn.answered) return true;
      return take_head(id, conn);
    }
    if (conn.phase == Phase::body) return take_body(id, conn);
    return true;
  }

  bool take_head(std::uint64_t id, Connection& conn) {
    if (conn.in.empty()) return !conn.peer_ended;
    HeadResult result = read_request_head(conn.in);
    if (result.outcome == HeadResult::incomplete) return !conn.peer_ended;
    if (result.outcome == HeadResult::refused) {
      HttpRequest line;
      line.target = conn.in.substr(0, std::min(conn.in.find('\r'), std::size_t{200}));
      return refuse(conn, line, plain_answer(result.status));
    }
    conn.in.erase(0, result.length);
    conn.head = std::move(result.head);
    HttpRequest& request = conn.head.request;
    request.remote_addr = conn.peer_address;
    request.remote_port = conn.peer_port;
    if (options_.guard) {
      if (std::optional<HttpResponse> refusal = options_.guard(request))
        return refuse(conn, request, std::move(*refusal));
    }
    switch (conn.head.framing) {
      case BodyFraming::none:
        return queue(id, conn);
      case BodyFraming::sized:
        if (conn.head.content_length > options_.max_body_bytes)
          return refuse(conn, request, plain_answer(413));
        break;
      case BodyFraming::chunked:
        conn.chunked.emplace(options_.max_body_bytes);
        break;
    }
    enter(conn, Phase::body, options_.body_timeout_ms);
    if (conn.head.expect_continue) put(conn, "HTTP/1.1 100 Continue\r\n\r\n");
    return take_body(id, conn);
  }

  bool take_body(std::uint64_t id, Connection& conn) {
    std::string& body = conn.head.request.body;
    if (conn.head.framing == BodyFraming::sized) {
      const std::size_t take = std::min(conn.in.size(), conn.head.content_length - body.size());
      body.append(conn.in, 0, take);
      conn.in.erase(0, take);
      if (body.size() == conn.head.content_length) return queue(id, conn);
      return !conn.peer_ended;
    }
    std::size_t used = 0;
    const ChunkedBody::Outcome outcome = conn.chunked->feed(conn.in, used, body);
    conn.in.erase(0, used);
    switch (outcome) {
      case ChunkedBody::Outcome::done:
        conn.chunked.reset();
        return queue(id, conn);
      case ChunkedBody::Outcome::more:
        return !conn.peer_ended;
      case ChunkedBody::Outcome::too_large:
        return refuse(conn, conn.head.request, plain_answer(413));
      case ChunkedBody::Outcome::refused:
        break;
    }
    return refuse(conn, conn.head.request, plain_answer(400));
  }

  // Queues `bytes` behind what is still unsent (an interim "100 Continue").
  static void put(Connection& conn, std::string bytes) {
    conn.out.erase(0, conn.out_sent);
    conn.out_sent = 0;
    if (conn.out.empty())
      conn.out = std::move(bytes);  // an answer is taken as it is, not copied
    else
      conn.out += bytes;
  }

  // Answers on this thread and closes the connection after the answer.
  bool refuse(Connection& conn, const HttpRequest& request, HttpResponse answer) {
    HttpRequest logged = request;
    logged.body.clear();
    logged.remote_addr = conn.peer_address;
    logged.remote_port = conn.peer_port;
    if (options_.logger) options_.logger(logged, answer);
    conn.in.clear();
    put(conn, write_answer(answer, request.method == "HEAD", true));
    conn.close_after_write = true;
    enter(conn, Phase::writing, options_.write_timeout_ms);
    return write_some(conn);
  }

  // How many connections may hold a request for the first worker (waiting or in it): half the
  // bound, so that the other half always has room for the requests of the second (the page's
  // reads), whatever waits for a long request.
  std::size_t waiting_bound() const { return std::max<std::size_t>(bound() / 2, 1); }

  std::size_t waiting_for(std::size_t lane) const {
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(), [lane](const auto& item) {
          return item.second.phase == Phase::queued && item.second.lane == lane;
        }));
  }

  bool queue(std::uint64_t id, Connection& conn) {
    const std::size_t lane = options_.at_once && options_.at_once(conn.head.request) ? 1 : 0;
    if (lane == 0 && waiting_for(0) >= waiting_bound())
      return refuse(conn, conn.head.request, plain_answer(503, BUSY_TEXT));
    conn.phase = Phase::queued;
    conn.lane = lane;
    conn.gone = std::make_shared<std::atomic<bool>>(false);
    Job job;
    job.id = id;
    job.head_only = conn.head.request.method == "HEAD";
    job.close = !conn.head.keep_alive;
    job.request = std::move(conn.head.request);
    job.request.gone = conn.gone;
    {
      std::lock_guard hold(jobs_mutex_);
      jobs_[lane].push_back(std::move(job));
    }
    jobs_ready_.notify_all();
    return true;
  }

  // Takes connection `id`'s request off its worker's queue, if it still waits there.
  void drop_job(std::uint64_t id, std::size_t lane) {
    std::lock_guard hold(jobs_mutex_);
    std::erase_if(jobs_[lane], [id](const Job& job) { return job.id == id; });
  }

  void take_answers() {
    std::vector<Done> done;
    {
      std::lock_guard hold(jobs_mutex_);
      done.swap(answers_);
    }
    for (Done& answer : done) {
      auto found = connections_.find(answer.id);
      if (found == connections_.end()) continue;
      Connection& conn = found->second;
      put(conn, std::move(answer.bytes));
      conn.close_after_write = answer.close;
      enter(conn, Phase::writing, options_.write_timeout_ms);
      // What does not fit now is written when the socket says it has room; until then, the
      // connection counts as one whose client takes nothing.
      if (!write_some(conn) || !advance(answer.id, conn)) connections_.erase(found);
    }
  }

  // ---- the worker ----

  void work(std::size_t lane) {
    std::deque<Job>& jobs = jobs_[lane];
    for (;;) {
      Job job;
      {
        std::unique_lock hold(jobs_mutex_);
        jobs_ready_.wait(hold, [&] { return worker_stop_ || !jobs.empty(); });
        if (worker_stop_) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Its client gave up while it waited: it is not acted on behind the client's back.
      if (job.request.client_gone()) continue;
      HttpResponse response;
      options_.handler(job.request, response);
      if (options_.logger) {
        job.request.body.clear();
        options_.logger(job.request, response);
      }
      Done done{job.id, write_answer(response, job.head_only, job.close), job.close};
      {
        std::lock_guard hold(jobs_mutex_);
        answers_.push_back(std::move(done));
      }
      waker_->wake();
    }
  }

  void stop_worker() {
    {
      std::lock_guard hold(jobs_mutex_);
      worker_stop_ = true;
      for (std::deque<Job>& jobs : jobs_) jobs.clear();
    }
    jobs_ready_.notify_all();
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
  }

  HttpServerOptions options_;
  std::unique_ptr<platform::SocketWaker> waker_;
  Socket listener_;
  std::map<std::uint64_t, Connection> connections_;
  std::uint64_t next_id_ = 1;
  // How many connections the process's descriptors allow: as budgeted, and once it has run out
  // of them all the same.
  std::size_t budget_bound_ = static_cast<std::size_t>(-1);
  std::size_t descriptor_bound_ = static_cast<std::size_t>(-1);
  Clock::time_point accept_paused_until_;
  // Displacing a connection left accepting without a descriptor still.
  bool displacing_frees_nothing_ = false;
  // A new connection waits for room at the bound.
  bool room_wanted_ = false;
  std::atomic<bool> stop_requested_ = false;
  std::atomic<bool> running_ = false;

  std::array<std::thread, LANES> workers_;
  std::mutex jobs_mutex_;
  std::condition_variable jobs_ready_;
  std::array<std::deque<Job>, LANES> jobs_;
  std::vector<Done> answers_;
  bool worker_stop_ = false;
};

}  // namespace
}  // namespace orvane::app::web

#if defined(__GNUC__) && !defined(_WIN32)
#define ORVANE_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define ORVANE_MODULE_EXPORT
#endif

extern "C" ORVANE_MODULE_EXPORT orvane::app::web::HttpServer* orvane_http_server_open(
    const orvane::app::web::HttpServerOptions* options) {
  return new orvane::app::web::Server(*options);
}
