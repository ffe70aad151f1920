// The messenger reader's costs, by the size of the chat pane (10k to 1M characters; the reader
// reads at most the last 200k):
//
// - BM_NormalizeLines: the pane's text (already decoded) split into its distinct, trimmed lines.
// - BM_PaneRead: what one read of a changed pane costs the reader itself, its text already in
//   memory as the messenger gave it: decoding the UTF-16 units, finding the lines, and the
//   watermark's pass over the newest 1000 of them (one new line each time).
// - BM_MessengerPollChanged: one poll of a pane that changed, on the simulated desktop in this
//   process: the length query, the read (the whole text, or the tail across the messenger's
//   memory), the lines and the watermark. "own_ms" leaves out the desktop's side of each call
//   (in a real run another process, the messenger, does that work); what remains includes this
//   process's side of the simulated calls (their JSON and Base64), which a Windows build has not.
// - BM_MessengerPollUnchanged: one poll of a pane that did not change: one length query and two
//   window tests, and no work per line.
// - BM_DaemonPollChanged, BM_DaemonPollUnchanged: the same polls against the simulated desktop
//   daemon that ORVANE_SIMDESK_SOCKET names (bench/pane_read.sh starts one), every call a round
//   trip to another process as in the product; only when the variable is set. "cpu_ms" is this
//   process's CPU time per poll, which the machine's load does not stretch as it does the time;
//   "faults" its page faults per poll. Each changed poll starts from the state the watcher's
//   allocator leaves between its polls, whatever this process did before: the changed pane's
//   new text comes from a child process with its own link to the daemon (in a real run the
//   messenger's), and the memory this process holds free has gone back to the system
//   (malloc_trim), so a poll that frees its large buffers pays for faulting them back in on
//   every poll, as the watcher does, and buffers kept from poll to poll pay nothing. Run one of
//   them per process (bench/pane_read.sh does), so that no earlier benchmark has grown or tuned
//   this process's allocator.
//
// Every figure is per poll; "items" are the pane's characters, so items/s shows whether the cost
// per character stays flat as the pane grows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "simdesk/world.h"
#include "source/reader_velmo.h"
#include "source/richedit.h"
#include "source/win32mem.h"
#include "timed_transport.h"

namespace {

using orvane::base::Json;

// About `chars` characters of chat lines of roughly 40 characters each, every line distinct.
std::string chat(std::size_t chars, int salt) {
  std::string text;
  std::size_t count = 0;
  for (int i = 0; count < chars; ++i) {
    const std::string line = "딜러A (09:15:02): 25-10 45+ 100억 line " + std::to_string(i) + "/" +
                             std::to_string(salt) + "\r\n";
    text += line;
    count += orvane::base::utf8_to_utf16(line).size();
  }
  return text;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int chars : {10000, 50000, 100000, 200000, 250000, 1000000}) b->Arg(chars);
}

void BM_NormalizeLines(benchmark::State& state) {
  const std::string text = chat(static_cast<std::size_t>(state.range(0)), 0);
  for (auto _ : state) benchmark::DoNotOptimize(orvane::source::normalize_lines({text}));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NormalizeLines)->Apply(sizes)->Unit(benchmark::kMillisecond);

struct Desk {
  orvane::platform::FakeClock clock;
  orvane::simdesk::World world{clock};
  orvane::bench::TimedTransport* transport = nullptr;
  std::unique_ptr<orvane::platform::sim::SimPlatform> platform;

  // The desktop in this process, its side of each call timed; or with `daemon`, the daemon's.
  explicit Desk(bool daemon = false) {
    if (daemon) {
      platform = std::make_unique<orvane::platform::sim::SimPlatform>(
          orvane::platform::sim::transport_from_env(), clock);
    } else {
      auto timed = std::make_unique<orvane::bench::TimedTransport>(world.dispatcher);
      transport = timed.get();
      platform = std::make_unique<orvane::platform::sim::SimPlatform>(std::move(timed), clock);
    }
    messenger = call("desktop.open_messenger", Json{{"title", "Bond Desk"}}).at("hwnd");
  }
  // The daemon outlives the benchmark: the next one finds no messenger window of this one.
  ~Desk() { call("desktop.close_window", Json{{"hwnd", messenger}}); }
  Json messenger;
  Json call(const std::string& method, Json args) {
    return orvane::platform::sim::request(platform->transport(), method, std::move(args));
  }
  void say(int n) {
    call("chat.append", Json{{"room", "Bond Desk"},
                             {"sender", "김대리"},
                             {"time", "09:16"},
                             {"text", "25-10 44- " + std::to_string(n)}});
  }
};

// The reader's own work on a read: the pane's units as the messenger wrote them, decoded into
// lines, and the watermark's pass, through a reader whose source is that buffer.
class BufferReader : public orvane::source::BaseSourceReader {
 public:
  std::u16string units;
  orvane::source::SourceWindow find_source_window() override { return orvane::platform::Hwnd{1}; }
  std::vector<orvane::source::SourceLine> get_visible_message_lines() override { return {}; }
  std::string diagnose(std::int64_t) override { return ""; }

 protected:
  const orvane::source::VisibleLines& read_visible_lines(std::uint64_t* stamp) override {
    orvane::source::decode_richedit_units(units, lines_.text());
    lines_.index();
    *stamp = ++stamp_;
    return view_;
  }

 private:
  class View : public orvane::source::VisibleLines {
   public:
    explicit View(const orvane::source::ChatLines& lines) : lines_(lines) {}
    std::size_t size() const override { return lines_.size(); }
    std::string_view watermark_key(std::size_t i) const override { return lines_[i]; }
    orvane::source::SourceLine line(std::size_t i) const override {
      return orvane::source::source_line(std::string(lines_[i]));
    }

   private:
    const orvane::source::ChatLines& lines_;
  };
  orvane::source::ChatLines lines_;
  View view_{lines_};
  std::uint64_t stamp_ = 0;
};

void BM_PaneRead(benchmark::State& state) {
  const std::size_t chars = static_cast<std::size_t>(state.range(0));
  std::u16string pane = orvane::base::utf8_to_utf16(chat(chars, 0));
  BufferReader reader;
  // The last 200000 characters, as the reader reads them.
  const auto tail = [&pane] {
    return pane.substr(pane.size() - std::min<std::size_t>(pane.size(), 200000));
  };
  reader.units = tail();
  reader.get_new_message_lines();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // One new line at the bottom, the oldest gone from the top: the pane keeps its size.
    pane.erase(0, pane.find(u'\n') + 1);
    pane +=
        orvane::base::utf8_to_utf16("김대리 (09:16): 25-10 44- " + std::to_string(++n) + "\r\n");
    reader.units = tail();
    state.ResumeTiming();
    benchmark::DoNotOptimize(reader.get_new_message_lines());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PaneRead)->Apply(sizes)->Unit(benchmark::kMillisecond);

// The chat pane's text, about `chars` characters, and its changes.
class ScrollingChat {
 public:
  explicit ScrollingChat(std::size_t chars) : text_(chat(chars, 0)) {}
  const std::string& text() const { return text_; }
  // One new line at the bottom, the oldest gone from the top: the pane keeps its size but for
  // one character, more or less by turns, so that every poll sees a new length.
  void scroll(int n) {
    const std::size_t cut = text_.find('\n') + 1;
    const std::size_t removed = orvane::base::utf8_to_utf16(text_.substr(0, cut)).size();
    text_.erase(0, cut);
    std::string line = "김대리 (09:16): 25-10 44- " + std::to_string(n);
    const std::size_t want = removed + (n % 2 ? 1 : 0) - 2;  // without the line end
    line += std::string(want - orvane::base::utf8_to_utf16(line).size(), '.');
    text_ += line + "\r\n";
  }

 private:
  std::string text_;
};

Json set_text_args(const ScrollingChat& chat) {
  return Json{{"room", "Bond Desk"}, {"text", chat.text()}};
}

// A desk whose chat pane holds about `chars` characters, and a reader of it, set up.
struct WatchedDesk : Desk {
  explicit WatchedDesk(std::size_t chars, bool daemon = false) : Desk(daemon), pane(chars) {
    call("chat.set_text", set_text_args(pane));
    reader.get_new_message_lines();
  }
  void scroll(int n) {
    pane.scroll(n);
    call("chat.set_text", set_text_args(pane));
  }
  ScrollingChat pane;
  orvane::source::VelmoSourceReader reader{"Bond Desk", "VelmoMessenger.exe", *platform};
};

void BM_MessengerPollChanged(benchmark::State& state) {
  WatchedDesk desk(static_cast<std::size_t>(state.range(0)));
  int n = 0;
  auto total = orvane::bench::TimedTransport::Steady::duration{};
  auto desktop = total;
  for (auto _ : state) {
    state.PauseTiming();
    desk.scroll(++n);
    const auto start = orvane::bench::TimedTransport::Steady::now();
    const auto desktop_before = desk.transport->desktop();
    state.ResumeTiming();
    benchmark::DoNotOptimize(desk.reader.get_new_message_lines());
    state.PauseTiming();
    total += orvane::bench::TimedTransport::Steady::now() - start;
    desktop += desk.transport->desktop() - desktop_before;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["own_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(total - desktop).count() /
                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MessengerPollChanged)->Apply(sizes)->Unit(benchmark::kMillisecond);

void BM_MessengerPollUnchanged(benchmark::State& state) {
  WatchedDesk desk(static_cast<std::size_t>(state.range(0)));
  desk.reader.get_new_message_lines();
  for (auto _ : state) benchmark::DoNotOptimize(desk.reader.get_new_message_lines());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MessengerPollUnchanged)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// This process's CPU time and page faults so far.
struct Usage {
  double cpu_seconds = 0;
  double faults = 0;
  static Usage now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9,
            static_cast<double>(u.ru_minflt + u.ru_majflt)};
  }
  Usage operator-(const Usage& o) const { return {cpu_seconds - o.cpu_seconds, faults - o.faults}; }
  Usage& operator+=(const Usage& o) {
    cpu_seconds += o.cpu_seconds;
    faults += o.faults;
    return *this;
  }
};

void report_usage(benchmark::State& state, const Usage& used) {
  const auto polls = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = benchmark::Counter(1000 * used.cpu_seconds / polls);
  state.counters["faults"] = benchmark::Counter(used.faults / polls);
}

// Changes the daemon's chat pane from a child process, one scroll at a time on request, so that
// the text and its request are made and freed in another process's memory, as the messenger's
// are in a real run.
class PaneChanger {
 public:
  explicit PaneChanger(std::size_t chars) {
    int ask[2], done[2];
    if (pipe(ask) != 0 || pipe(done) != 0) throw std::runtime_error("pipe failed");
    child_ = fork();
    if (child_ < 0) throw std::runtime_error("fork failed");
    if (child_ == 0) {
      close(ask[1]);
      close(done[0]);
      serve(chars, ask[0], done[1]);
    }
    close(ask[0]);
    close(done[1]);
    ask_ = ask[1];
    done_ = done[0];
    change(0);
  }
  ~PaneChanger() {
    close(ask_);
    close(done_);
    int status = 0;
    waitpid(child_, &status, 0);
  }
  PaneChanger(const PaneChanger&) = delete;
  PaneChanger& operator=(const PaneChanger&) = delete;

  // The pane scrolled by line `n` (0: the first text), once the daemon has it.
  void change(int n) {
    char ok = 0;
    if (write(ask_, &n, sizeof n) != sizeof n || read(done_, &ok, 1) != 1 || ok != 1)
      throw std::runtime_error("the pane changer failed");
  }

 private:
  [[noreturn]] static void serve(std::size_t chars, int ask, int done) {
    char ok = 0;
    try {
      auto transport = orvane::platform::sim::transport_from_env();
      ScrollingChat pane(chars);
      for (int n = 0; read(ask, &n, sizeof n) == sizeof n;) {
        if (n > 0) pane.scroll(n);
        orvane::platform::sim::request(*transport, "chat.set_text", set_text_args(pane));
        ok = 1;
        if (write(done, &ok, 1) != 1) break;
      }
    } catch (...) {
      ok = 0;
      [[maybe_unused]] auto written = write(done, &ok, 1);
    }
    _exit(0);
  }

  pid_t child_ = -1;
  int ask_ = -1, done_ = -1;
};

void BM_DaemonPollChanged(benchmark::State& state) {
  const auto chars = static_cast<std::size_t>(state.range(0));
  Desk desk(true);
  PaneChanger changer(chars);
  orvane::source::VelmoSourceReader reader{"Bond Desk", "VelmoMessenger.exe", *desk.platform};
  reader.get_new_message_lines();
  int n = 0;
  Usage used;
  for (auto _ : state) {
    state.PauseTiming();
    changer.change(++n);
    malloc_trim(0);
    const Usage start = Usage::now();
    state.ResumeTiming();
    benchmark::DoNotOptimize(reader.get_new_message_lines());
    state.PauseTiming();
    used += Usage::now() - start;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  report_usage(state, used);
}

void BM_DaemonPollUnchanged(benchmark::State& state) {
  WatchedDesk desk(static_cast<std::size_t>(state.range(0)), true);
  desk.reader.get_new_message_lines();
  const Usage start = Usage::now();
  for (auto _ : state) benchmark::DoNotOptimize(desk.reader.get_new_message_lines());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  report_usage(state, Usage::now() - start);
}

[[maybe_unused]] const bool daemon_benchmarks = [] {
  if (std::getenv("ORVANE_SIMDESK_SOCKET") == nullptr) return false;
  benchmark::RegisterBenchmark("BM_DaemonPollChanged", BM_DaemonPollChanged)
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DaemonPollUnchanged", BM_DaemonPollUnchanged)
      ->Apply(sizes)
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
