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
//   process's CPU time per poll, which the machine's load does not stretch as it does the time.
//
// Every figure is per poll; "items" are the pane's characters, so items/s shows whether the cost
// per character stays flat as the pane grows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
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

// A desk whose chat pane holds about `chars` characters, and a reader of it, set up.
struct WatchedDesk : Desk {
  explicit WatchedDesk(std::size_t chars, bool daemon = false)
      : Desk(daemon), text(chat(chars, 0)) {
    call("chat.set_text", Json{{"room", "Bond Desk"}, {"text", text}});
    reader.get_new_message_lines();
  }
  // One new line at the bottom, the oldest gone from the top: the pane keeps its size but for
  // one character, more or less by turns, so that every poll sees a new length.
  void scroll(int n) {
    const std::size_t cut = text.find('\n') + 1;
    const std::size_t removed = orvane::base::utf8_to_utf16(text.substr(0, cut)).size();
    text.erase(0, cut);
    std::string line = "김대리 (09:16): 25-10 44- " + std::to_string(n);
    const std::size_t want = removed + (n % 2 ? 1 : 0) - 2;  // without the line end
    line += std::string(want - orvane::base::utf8_to_utf16(line).size(), '.');
    text += line + "\r\n";
    call("chat.set_text", Json{{"room", "Bond Desk"}, {"text", text}});
  }
  std::string text;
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

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_DaemonPollChanged(benchmark::State& state) {
  WatchedDesk desk(static_cast<std::size_t>(state.range(0)), true);
  int n = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desk.scroll(++n);
    const double start = cpu_seconds();
    state.ResumeTiming();
    benchmark::DoNotOptimize(desk.reader.get_new_message_lines());
    state.PauseTiming();
    cpu += cpu_seconds() - start;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["cpu_ms"] =
      benchmark::Counter(1000 * cpu / static_cast<double>(state.iterations()));
}

void BM_DaemonPollUnchanged(benchmark::State& state) {
  WatchedDesk desk(static_cast<std::size_t>(state.range(0)), true);
  desk.reader.get_new_message_lines();
  const double start = cpu_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(desk.reader.get_new_message_lines());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["cpu_ms"] =
      benchmark::Counter(1000 * (cpu_seconds() - start) / static_cast<double>(state.iterations()));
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
