// Throughput of the quote parser over a realistic chat corpus: a third of the lines are quotes
// for the watched instrument at the watched size, a third quotes for other instruments or other
// sizes, a third plain talk, all with Hangul senders and time prefixes; the "quote_share"
// counter shows the share of lines that parse as quotes (1/3). Then the worst case: single lines of
// about 300,000 characters built to make a backtracking matcher slow (goal: each under 10 ms).
#include "source/quote_parser.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* TARGET = "25-10";

std::vector<std::string> chat_corpus(std::size_t size) {
  const std::vector<std::string> senders = {"딜러A",    "김대리",      "이과장 (KB)", "박차장",
                                            "최부장님", "한국투자 정", "서울 채권팀"};
  const std::vector<std::string> others = {"24-05", "23-11", "26-03", "25-01", "국고 3Y", "KTB10"};
  const std::vector<std::string> markers = {"+", "-", "사자", "팔자", " +", " 팔자"};
  // Tails of a quote of the watched size (the benchmark asks for 100), and of other sizes, which
  // the parser refuses: those lines count as quotes for another instrument or size.
  const std::vector<std::string> tails = {"", " 100억", " (장내)", " *확인", " 100억 (확인)"};
  const std::vector<std::string> other_tails = {"", " 50억", " 100억", " (장내)", " 30억 (확인)"};
  const std::vector<std::string> talk = {
      "네 확인했습니다",       "오늘 장 분위기 어떤가요?", "점심 뭐 드실래요",
      "25-10 물량 좀 있나요?", "ㅇㅋ 감사합니다",          "잠시만요 체크하고 말씀드릴게요",
      "수고하셨습니다~",       "금리 많이 빠졌네요 ㅎㅎ",  "25-10 쪽은 조용하네요"};
  std::mt19937 rng(20261216);
  auto pick = [&rng](const std::vector<std::string>& v) -> const std::string& {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  auto price = [&rng] {
    const int digits = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 3 : 2;
    const int n = std::uniform_int_distribution<int>(0, digits == 3 ? 999 : 99)(rng);
    std::string s = std::to_string(n);
    return std::string(static_cast<std::size_t>(digits) - s.size(), '0') + s;
  };
  std::vector<std::string> lines;
  lines.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    char ts[16];
    std::snprintf(ts, sizeof ts, "(%02d:%02d:%02d)", 9 + static_cast<int>(i / 3600 % 8),
                  static_cast<int>(i / 60 % 60), static_cast<int>(i % 60));
    std::string line = pick(senders) + " " + ts + " : ";
    switch (i % 3) {
      case 0:  // a quote for the watched instrument
        line += std::string(TARGET) + " " + price() + pick(markers) + pick(tails);
        break;
      case 1:  // a quote for another instrument, or for the instrument at another size
        line += (i % 2 ? pick(others) : std::string(TARGET)) + " " + price() + pick(markers) +
                (i % 2 ? pick(other_tails) : std::string(i % 4 == 0 ? " 50억" : " 30억"));
        break;
      default:  // plain talk, sometimes naming the instrument
        line += pick(talk);
        break;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void BM_ParseQuoteLine(benchmark::State& state) {
  const std::vector<std::string> lines = chat_corpus(3000);
  std::size_t i = 0, quotes = 0;
  for (auto _ : state) {
    auto q = orvane::source::parse_quote_line(lines[i], TARGET, 3.0, "ANY", 100);
    quotes += q.has_value();
    benchmark::DoNotOptimize(q);
    if (++i == lines.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["quote_share"] =
      benchmark::Counter(static_cast<double>(quotes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ParseQuoteLine);

// The same corpus, only the lines that are quotes for the target: the cost of the full grammar.
void BM_ParseQuoteLineQuotesOnly(benchmark::State& state) {
  std::vector<std::string> lines;
  for (auto& line : chat_corpus(3000)) {
    if (orvane::source::parse_quote_line(line, TARGET, 3.0)) lines.push_back(std::move(line));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::source::parse_quote_line(lines[i], TARGET, 3.0));
    if (++i == lines.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseQuoteLineQuotesOnly);

// Lines of about 300,000 characters, each naming the target so that the whole grammar runs.
std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

constexpr std::size_t N = 300000;

struct AdversarialLine {
  const char* name;
  std::string line;
};

std::vector<AdversarialLine> adversarial_lines() {
  const std::string half(N / 2, ' ');
  const std::string quote = "(09:15): 25-10 45+";
  return {
      {"blanks_inside_sender", "딜러" + half + "A" + half + quote},
      {"blanks_before_sender", std::string(N, ' ') + "딜러 " + quote},
      {"blanks_after_sender_no_time", "딜러" + std::string(N, ' ') + "25-10 45+"},
      {"ideographic_blanks_in_sender", "딜러" + repeat("\u3000", N / 2) + "A " + quote},
      {"blanks_around_colon", "딜러 (09:15)" + half + ":" + half + "25-10 45+"},
      {"open_parens", "딜러 " + std::string(N, '(') + "09:15): 25-10 45+"},
      {"time_groups_without_colon", "딜러" + repeat(" (09:15)", N / 8) + ": 25-10 45+"},
      {"time_groups_with_colons", "딜러" + repeat(" (09:15):", N / 9) + " 25-10 45+"},
      {"prefixes_cut_by_line_feeds", "딜러" + repeat(" (09:15): x\n", N / 12) + "25-10 45+"},
      {"blanks_after_target", "25-10" + std::string(N, ' ') + "45+"},
      {"blanks_after_marker", "25-10 45+" + std::string(N, ' ') + "50억"},
      {"digits_after_marker", "25-10 45+ " + std::string(N, '5') + " x"},
      {"targets_touching_digits", repeat("25-101", N / 6) + " 25-10 45+"},
  };
}

void BM_ParseAdversarialLine(benchmark::State& state) {
  const AdversarialLine line = adversarial_lines().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(line.name);
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::source::parse_quote_line(line.line, TARGET, 3.0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.line.size()));
}
BENCHMARK(BM_ParseAdversarialLine)->DenseRange(0, 12)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
