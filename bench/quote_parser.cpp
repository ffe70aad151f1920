// Throughput of the quote parser over a realistic chat corpus: about a third of the lines are
// quotes for the watched instrument, the rest quotes for other instruments and plain talk, all
// with Hangul senders and time prefixes.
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
  const std::vector<std::string> tails = {"",        " 50억",  " 100억",
                                          " (장내)", " *확인", " 30억 (확인)"};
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
      case 1:  // a quote for another instrument
        line += pick(others) + " " + price() + pick(markers) + pick(tails);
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

}  // namespace
