#include <benchmark/benchmark.h>

#include "kelo/core/vault.hpp"

using namespace kelo::core;

namespace {

Vault test_vault() {
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  return derive_vault_keys(Key32(key));
}

void BM_Seal(benchmark::State& state) {
  const Vault vault = test_vault();
  const Bytes plain(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(seal_field(vault, FieldKind::ClipText, plain));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Open(benchmark::State& state) {
  const Vault vault = test_vault();
  const Bytes blob = seal_field(vault, FieldKind::ClipText, Bytes(static_cast<std::size_t>(state.range(0)), 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(open_field(vault, FieldKind::ClipText, blob));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_TextContentHash(benchmark::State& state) {
  const Vault vault = test_vault();
  const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(text_content_hash(vault, text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Seal)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_Open)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_TextContentHash)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
