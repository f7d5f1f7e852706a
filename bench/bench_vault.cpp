/*
 * Times three vault operations on a field of 64 B, 4 KiB and 1 MiB, each with the vault that
 * fixed_vault(7) derives from a key whose bytes are all 7. Every benchmark builds its input once,
 * outside the timed loop, and reports bytes per second from the plaintext size. BM_Open seals a
 * single blob beforehand and opens that same blob on each iteration, so only opening is timed.
 */
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "kelo/core/vault.hpp"

using namespace kelo::core;

namespace {

void BM_Seal(benchmark::State& state) {
  const Vault vault = kelo::bench::fixed_vault(7);
  const Bytes plain(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(seal_field(vault, FieldKind::ClipText, plain));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Open(benchmark::State& state) {
  const Vault vault = kelo::bench::fixed_vault(7);
  const Bytes blob = seal_field(vault, FieldKind::ClipText, Bytes(static_cast<std::size_t>(state.range(0)), 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(open_field(vault, FieldKind::ClipText, blob));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_TextContentHash(benchmark::State& state) {
  const Vault vault = kelo::bench::fixed_vault(7);
  const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(text_content_hash(vault, text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The arguments are byte counts: 4 << 10 is 4096 and 1 << 20 is 1 048 576.
BENCHMARK(BM_Seal)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_Open)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_TextContentHash)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
