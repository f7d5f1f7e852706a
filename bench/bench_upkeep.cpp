// The sweep's scan of a history where nothing is due, file pruning of a
// full images folder, and the start's look for plain pictures in it, on real
// files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_support.hpp"
#include "state/file_pruning.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/plain_files.hpp"
#include "capture/sweep.hpp"

using namespace kelo::core;
using namespace kelo::desktop;
using kelo::bench::fixed_vault;
using kelo::bench::TempFolder;
using kelo::bench::thread_cpu_ms;

namespace {

Hash32 hash_of(std::int64_t i) {
  Hash32 hash{};
  for (std::size_t b = 0; b < 8; ++b) hash[b] = static_cast<std::uint8_t>(i >> (8 * b));
  return hash;
}

// A history of `count` clips in memory, none due: the sweep's common pass.
void BM_SweepNothingDue(benchmark::State& state) {
  TempFolder temp;
  auto history = open_history(temp.path / "kelo.db", fixed_vault(4), default_settings());
  if (!history) std::abort();
  constexpr std::int64_t kNow = 1'735'689'600'000;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    Clip clip;
    clip.id = i + 1;
    clip.text = "clip " + std::to_string(i);
    clip.used_at = kNow - i;
    if (i % 3 == 0) clip.expires_at = kNow + 60'000;
    history->clips.push_back(std::move(clip));
  }
  for (auto _ : state) {
    auto result = sweep_clips(*history, kNow);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SweepNothingDue)->Arg(1000)->Arg(10000);

// 10 000 of 20 000 or of 100 000 stored clips expire at once: the longest
// time one sweep call holds the History lock, in one call and in batches.
void BM_SweepTenThousandDue(benchmark::State& state) {
  const std::size_t batch = state.range(0) == 0 ? SIZE_MAX : static_cast<std::size_t>(state.range(0));
  const std::int64_t stored = state.range(1);
  const std::int64_t every = stored / 10'000;  // one clip in `every` is due
  double longest_ms = 0;
  double longest_cpu_ms = 0;  // the same without the waits for the disk
  std::size_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder temp;
    constexpr std::int64_t kNow = 1'735'689'600'000;
    {
      auto filling = open_history(temp.path / "kelo.db", fixed_vault(4), default_settings());
      if (!filling) std::abort();
      auto transaction = Transaction::begin(filling->store.connection);
      for (std::int64_t i = 0; i < stored; ++i) {
        Clip clip;
        clip.text = "clip " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 500), 'x');
        clip.used_at = clip.created_at = kNow - i;
        if (i % every == 0) clip.expires_at = kNow - 1;
        if (!insert_clip_row(filling->store, clip, std::nullopt)) std::abort();
      }
      if (!transaction->commit()) std::abort();
    }
    auto history = open_history(temp.path / "kelo.db", fixed_vault(4), default_settings());
    if (!history) std::abort();
    state.ResumeTiming();
    for (bool more = true; more; ++calls) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_ms();
      more = sweep_clips(*history, kNow, batch).more;
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      longest_cpu_ms = std::max(longest_cpu_ms, thread_cpu_ms() - cpu_start);
    }
    if (history->clips.size() != static_cast<std::size_t>(stored - 10'000)) std::abort();
  }
  state.counters["longest_lock_ms"] = longest_ms;
  state.counters["longest_lock_cpu_ms"] = longest_cpu_ms;
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_SweepTenThousandDue)
    ->Args({0, 20'000})
    ->Args({static_cast<std::int64_t>(kSweepBatchRows), 20'000})
    ->Args({static_cast<std::int64_t>(kSweepBatchRows), 100'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Pruning an images folder whose pictures are all needed (nothing removed).
void BM_PruneImagesAllNeeded(benchmark::State& state) {
  TempFolder temp;
  NameSet names;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const Hash32 hash = hash_of(i);
    names.insert(picture_file_name(hash));
    std::ofstream(temp.path / picture_file_name(hash)) << 'x';
    std::ofstream(temp.path / thumbnail_file_name(hash)) << 'x';
  }
  for (auto _ : state) prune_images(temp.path, names);
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_PruneImagesAllNeeded)->Arg(1000);

std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}

// Every start looks for pictures left in plain form by an earlier version:
// here a folder of sealed pictures of 1 MiB each (sparse: the page cache
// serves them), where nothing is plain. Counts the bytes read per start.
void BM_SealPlainFilesAllSealed(benchmark::State& state) {
  TempFolder temp;
  const Vault vault = fixed_vault(3);
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const std::filesystem::path file = temp.path / picture_file_name(hash_of(i));
    std::ofstream(file) << "sealed";
    std::filesystem::resize_file(file, 1 << 20);
  }
  std::uint64_t read = 0;
  for (auto _ : state) {
    const std::uint64_t before = bytes_read_by_process();
    benchmark::DoNotOptimize(seal_plain_files(temp.path, temp.path / "icons", vault, {}));
    read += bytes_read_by_process() - before;
  }
  state.counters["read_per_start"] =
      benchmark::Counter(static_cast<double>(read) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealPlainFilesAllSealed)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
