// What one clipboard change costs under the History lock: the linear scans of
// recording over a large history, with the sealed database write.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/recording.hpp"

namespace {

using namespace kelo::core;

constexpr std::int64_t kStart = 1'798'761'600'000;

struct TempHistory {
  kelo::bench::TempFolder folder;
  std::optional<History> history;  // closed before its folder goes

  explicit TempHistory(std::int64_t clips) {
    auto opened = open_history(folder.path / "kelo.db", kelo::bench::fixed_vault(3), default_settings());
    if (!opened) throw std::runtime_error(opened.error().message());
    history.emplace(std::move(*opened));
    for (std::int64_t i = 0; i < clips; ++i) {
      CaptureInput input;
      input.text = "clip number " + std::to_string(i) + std::string(200, 'x');
      (void)record_capture(*history, std::move(input), kStart + i * 60'000, false);
    }
  }
};

// Copying the oldest clip's text again: a full scan, then the refresh write.
void BM_RecordCaptureBump(benchmark::State& state) {
  TempHistory temp(state.range(0));
  std::int64_t now = kStart + state.range(0) * 60'000;
  for (auto _ : state) {
    CaptureInput input;
    input.text = "clip number 0" + std::string(200, 'x');
    benchmark::DoNotOptimize(record_capture(*temp.history, std::move(input), now += 60'000, false));
  }
}
BENCHMARK(BM_RecordCaptureBump)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A capture that is skipped as too long: the limit is found without counting
// the whole text.
void BM_RecordCaptureTooLong(benchmark::State& state) {
  TempHistory temp(0);
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    state.PauseTiming();
    CaptureInput input;
    input.text = text;
    state.ResumeTiming();
    benchmark::DoNotOptimize(record_capture(*temp.history, std::move(input), kStart, false));
  }
}
BENCHMARK(BM_RecordCaptureTooLong)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
