// The first paste-risk ratings of a fresh process: 64 KiB texts of real
// text (real_text.hpp: prose in several languages, code, addresses, shell
// lines) from a watched source, rated one after another as the first
// pastes after the program's start. Goal: each within 5 ms. The row
// `warmed` does what the program does at start (warm_paste_risk on a
// worker, finished before the first paste); the row `cold` rates without
// it, for reference. Each rating runs in a new process (this program run
// again with KELO_BENCH_FIRST_USE set), so no cache of an earlier one helps.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "bench_support.hpp"
#include "kelo/core/paste_risk.hpp"
#include "kelo/core/text.hpp"
#include "real_text.hpp"

using namespace kelo::core;
using namespace kelo::bench;

namespace {

constexpr int kRatings = 12;

// Texts of 64 KiB, each from its own stretch of the real clips.
std::vector<std::string> texts() {
  const std::vector<std::string>& clips = real_text_clips(100'000);
  std::vector<std::string> out;
  std::size_t next = 0;
  for (int i = 0; i < kRatings; ++i) {
    std::string text;
    while (text.size() < kRatedBytes) text += clips[next++ % clips.size()] + "\n";
    text.resize(prefix_bytes(text, count_chars(first_chars(text, kRatedBytes))));
    while (text.size() > kRatedBytes) text.resize(prefix_bytes(text, count_chars(text) - 1));
    out.push_back(std::move(text));
  }
  return out;
}

struct Figures {
  double warm_ms;
  double ratings_ms[kRatings];
};

// The child: warms when asked, then times each rating.
[[maybe_unused]] const bool child_ran = [] {
  const char* mode = std::getenv("KELO_BENCH_FIRST_USE");
  if (mode == nullptr) return false;
  const std::vector<std::string> list = texts();
  Figures figures{};
  if (std::string_view(mode) == "warmed") {
    const auto start = Clock::now();
    std::thread([] { warm_paste_risk(); }).join();
    figures.warm_ms = ms_since(start);
  }
  const SourceChoices choices;
  for (int i = 0; i < kRatings; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(assess_paste(list[static_cast<std::size_t>(i)], "firefox", choices));
    figures.ratings_ms[i] = ms_since(start);
  }
  std::fwrite(&figures, sizeof figures, 1, stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

void BM_FirstRatings64K(benchmark::State& state, const char* mode) {
  (void)texts();  // the real text is gathered before any child needs it
  std::vector<double> first, all;
  double warm = 0;
  for (auto _ : state) {
    const std::string command = std::string("KELO_BENCH_FIRST_USE=") + mode + " /proc/" + std::to_string(getpid()) + "/exe";
    FILE* child = popen(command.c_str(), "r");
    Figures figures{};
    if (child == nullptr || std::fread(&figures, sizeof figures, 1, child) != 1) std::abort();
    if (pclose(child) != 0) std::abort();
    warm = std::max(warm, figures.warm_ms);
    first.push_back(figures.ratings_ms[0]);
    all.insert(all.end(), std::begin(figures.ratings_ms), std::end(figures.ratings_ms));
  }
  const Percentiles p = percentiles(all);
  state.SetLabel(std::string(mode) + ", " + cores_label() + ", goal every rating <= 5 ms: " + (p.max <= 5 ? "met" : "MISSED"));
  state.counters["first_max_ms"] = percentiles(first).max;
  state.counters["rating_p50_ms"] = p.p50;
  state.counters["rating_max_ms"] = p.max;
  state.counters["warm_ms"] = warm;
}
BENCHMARK_CAPTURE(BM_FirstRatings64K, warmed, "warmed")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstRatings64K, cold, "cold")->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
