// The matcher alone, and against Debian's fzf (`fzf --filter`) on the same
// lines on one core. fzf's process start is measured on empty input and
// taken off its time; reading the lines and writing the matches stay in it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "corpus.hpp"
#include "kelo/core/matcher.hpp"

using namespace kelo::core;

namespace {

constexpr std::size_t kLines = 200000;

const std::vector<std::string>& lines() {
  static const std::vector<std::string> list = [] {
    kelo::bench::Corpus corpus(42);
    std::vector<std::string> out;
    out.reserve(kLines);
    for (std::size_t i = 0; i < kLines; ++i) {
      const bool non_ascii = corpus.chance(0.2);
      std::string line = corpus.line(2 + corpus.below(18), non_ascii);
      std::replace(line.begin(), line.end(), '\n', ' ');  // one line each for fzf
      out.push_back(std::move(line));
    }
    return out;
  }();
  return list;
}

const std::vector<std::string> kPatterns = {"e", "report", "zqxjv", "eaoitn", "src main", "cafe"};

// Matches every line, keeps the matches and sorts them best first, as a
// filtering finder does.
std::size_t filter_lines(Matcher& matcher, const Pattern& pattern) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;
  const auto& list = lines();
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    if (auto s = matcher.score(pattern, list[i])) hits.emplace_back(*s, i);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return hits.size();
}

void BM_Matcher(benchmark::State& state) {
  const std::string& text = kPatterns[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(text);
  Matcher matcher;
  const Pattern pattern = Pattern::parse(text);
  lines();
  std::size_t hits = 0;
  for (auto _ : state) hits = filter_lines(matcher, pattern);
  state.counters["matches"] = static_cast<double>(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines().size()));
}

// fzf ends with 1 when nothing matched.
double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

// One run: both sides timed here (best of five), reported as counters.
void BM_MatcherVsFzf(benchmark::State& state) {
  const std::string& text = kPatterns[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(text);
  char path[] = "/tmp/kelo-bench-lines-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return state.SkipWithError("no temporary file");
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& line : lines()) out << line << '\n';
  }
  const std::string fzf = "GOMAXPROCS=1 taskset -c 0 fzf --filter '" + text + "'";
  const double startup = best_of(5, [&] { return seconds_of(fzf + " </dev/null >/dev/null"); });
  const double total = best_of(5, [&] { return seconds_of(fzf + " <" + path + " >/dev/null"); });
  std::remove(path);
  if (startup < 0 || total < 0) return state.SkipWithError("fzf did not run (apt-get install fzf)");

  Matcher matcher;
  const Pattern pattern = Pattern::parse(text);
  double ours = 0;
  for (auto _ : state) {
    ours = best_of(5, [&] {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(filter_lines(matcher, pattern));
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  const double fzf_work = std::max(total - startup, 1e-9);
  state.counters["kelo_ms"] = ours * 1e3;
  state.counters["fzf_ms"] = fzf_work * 1e3;
  state.counters["fzf_start_ms"] = startup * 1e3;
  state.counters["fzf_over_kelo"] = fzf_work / ours;
}

}  // namespace

BENCHMARK(BM_Matcher)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatcherVsFzf)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);
