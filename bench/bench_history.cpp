// Opening a stored history, writing one clip row and deleting one (a
// durable delete: the commit syncs the write-ahead log), on real files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "bench_support.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"

using namespace kelo::core;
using kelo::bench::fixed_vault;
using kelo::bench::TempFolder;

namespace {

Clip sample_clip(std::int64_t i) {
  Clip clip;
  clip.text = "clip number " + std::to_string(i) + std::string(static_cast<std::size_t>(40 + i % 200), 'x');
  clip.source_app = "editor";
  clip.source_bundle = "editor.exe";
  clip.created_at = clip.used_at = 1'700'000'000'000 + i;
  return clip;
}

void fill(const std::filesystem::path& path, std::int64_t count) {
  auto history = open_history(path, fixed_vault(3), default_settings());
  if (!history) std::abort();
  auto transaction = Transaction::begin(history->store.connection);
  for (std::int64_t i = 0; i < count; ++i) {
    if (!insert_clip_row(history->store, sample_clip(i), std::nullopt)) std::abort();
  }
  if (!transaction->commit()) std::abort();
}

void BM_OpenHistory(benchmark::State& state) {
  TempFolder folder;
  const auto path = folder.path / "kelo.db";
  fill(path, state.range(0));
  for (auto _ : state) {
    auto history = open_history(path, fixed_vault(3), default_settings());
    if (!history || history->clips.size() != static_cast<std::size_t>(state.range(0))) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_InsertClipRow(benchmark::State& state) {
  TempFolder folder;
  auto history = open_history(folder.path / "kelo.db", fixed_vault(3), default_settings());
  if (!history) std::abort();
  std::int64_t i = 0;
  for (auto _ : state) {
    if (!insert_clip_row(history->store, sample_clip(i++), std::nullopt)) std::abort();
  }
}

void BM_DeleteClipRow(benchmark::State& state) {
  TempFolder folder;
  auto history = open_history(folder.path / "kelo.db", fixed_vault(3), default_settings());
  if (!history) std::abort();
  std::int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto id = insert_clip_row(history->store, sample_clip(i++), std::nullopt);
    if (!id) std::abort();
    state.ResumeTiming();
    if (!delete_clip_rows(history->store, std::span(&*id, 1))) std::abort();
  }
}

// Clearing a stored history of N clips, as the settings page's "Clear
// history" does: every row deleted in one transaction, then the clips
// removed from memory.
void BM_ClearHistory(benchmark::State& state) {
  TempFolder folder;
  const auto filled = folder.path / "filled.db";
  const auto path = folder.path / "kelo.db";
  fill(filled, state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(filled, path, std::filesystem::copy_options::overwrite_existing);
    {
      auto history = open_history(path, fixed_vault(3), default_settings());
      if (!history) std::abort();
      state.ResumeTiming();
      auto removed = clear_recent_clips(*history, std::numeric_limits<std::int64_t>::min());
      if (!removed || *removed != static_cast<std::size_t>(state.range(0))) std::abort();
      state.PauseTiming();
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_OpenHistory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertClipRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteClipRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClearHistory)->Arg(10000)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);
