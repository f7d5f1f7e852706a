// The program's resident memory over many captures: the whole program (every
// worker, the command bridge, the history on disk) on the simulated desktop,
// 10 000 copies of real text, each followed by the popup's search for the
// newest 300, as the popup searches again after every capture. The web view
// is not part of it (the Linux bridge's own messages are counted by its
// test). Goal: from the 1 000th to the 10 000th capture memory grows by no
// more than about the texts it keeps (ratio near 1, never many times more).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/entry.hpp"
#include "bench_support.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "real_text.hpp"

using namespace kelo;
using kelo::bench::resident_bytes;
using kelo::bench::TempFolder;

namespace {

constexpr std::size_t kCaptures = 10'000;
constexpr std::size_t kSettled = 1'000;  // memory from here on is the row's growth

void BM_ProgramMemoryAfterCaptures(benchmark::State& state) {
  const std::vector<std::string>& texts = bench::real_text_clips();
  for (auto _ : state) {
    TempFolder home;
    platform::sim::SimDesktop sim(platform::sim::SimDesktop::Options{.home = home.path});
    auto context = desktop::build_app_context([](std::string_view) { return std::nullopt; });
    if (!context) return state.SkipWithError("no application context");
    std::unique_ptr<desktop::AppState> app_state;
    auto started = desktop::start_program(sim.platform(), *context, [&](desktop::AppState::Init init) -> desktop::AppState& {
      app_state = std::make_unique<desktop::AppState>(std::move(init));
      return *app_state;
    });
    if (!started) return state.SkipWithError("the program did not start");
    sim.run_pending();
    // Every worker asleep on the clock, so advancing it reaches the watcher.
    if (!sim.clock().wait_for_sleepers((*started)->workers.size())) return state.SkipWithError("workers not asleep");
    const platform::sim::SimApp editor = sim.launch("/usr/bin/gedit");

    double settled_rss = 0, settled_text = 0, text = 0;
    const double start_rss = resident_bytes();
    for (std::size_t i = 0; i < kCaptures; ++i) {
      const std::string& clip = texts[i % texts.size()];
      text += static_cast<double>(clip.size());
      if (!sim.copy(editor, platform::sim::SimClip::of_text(clip + " " + std::to_string(i)))) {
        return state.SkipWithError("copy failed");
      }
      sim.advance(1'000);
      auto search = sim.shell().invoke("popup", "search", R"({"query":""})");
      if (!search.wait() || !search.ok()) return state.SkipWithError("search failed");
      sim.shell().clear_events();  // the simulated shell's own record of events
      if (i + 1 == kSettled) {
        settled_rss = resident_bytes();
        settled_text = text;
      }
    }
    const double end_rss = resident_bytes();
    const std::size_t kept = app_state->history.lock()->clips.size();
    state.counters["captures_kept"] = static_cast<double>(kept);
    state.counters["rss_start_mb"] = start_rss / 1e6;
    state.counters["rss_1000_mb"] = settled_rss / 1e6;
    state.counters["rss_10000_mb"] = end_rss / 1e6;
    state.counters["text_mb"] = text / 1e6;
    state.counters["growth_to_text"] = (end_rss - settled_rss) / (text - settled_text);

    // The workers sleep on the simulated clock: keep it moving until they end.
    for (std::jthread& worker : (*started)->workers) worker.request_stop();
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
      for (std::jthread& worker : (*started)->workers) {
        if (worker.joinable()) worker.join();
      }
      joined = true;
    });
    while (!joined) {
      sim.advance(1'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    joiner.join();
    started->reset();
  }
}
BENCHMARK(BM_ProgramMemoryAfterCaptures)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
