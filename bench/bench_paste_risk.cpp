// Paste-risk rating and secret recognition on the texts that bound their cost.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "kelo/core/paste_risk.hpp"
#include "kelo/core/secrets.hpp"

using namespace kelo::core;

namespace {

constexpr std::string_view kWatched = "chrome.exe";

std::string prose(std::size_t bytes) {
  static constexpr std::string_view kSentence =
      "The quick brown fox jumps over the lazy dog while the committee reviews the quarterly report. ";
  std::string out;
  std::size_t line = 0;
  while (out.size() < bytes) {
    out += kSentence;
    if (++line % 4 == 0) out += '\n';
  }
  out.resize(bytes);
  return out;
}

// Lines made of the heads of the patterns that continue with ".*", in
// changing combinations, none completed: the set's match cache meets many
// new states and nothing lets it stop early.
std::string adversarial(std::size_t bytes) {
  static constexpr std::array<std::string_view, 32> kHeads{
      "dd ", "xattr ", "codesign --force ", "defaults write ", "sysadminctl ", "dscl ", "sqlite3 ",
      "display dialog ", "curl ", "wget ", "powershell ", "pwsh.exe ", "chmod +x ", "certutil ", "certreq ",
      "mpcmdrun ", "msiexec ", "forfiles ", "conhost ", "for /f ", "netsh ", "reg add ", "wmic ",
      "plistbuddy ", "nc ", "socat ", "pkill ", "killall ", "sudo ", "eval ", "base64 ", "python3 -c ",
  };
  std::string out;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  while (out.size() < bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    for (std::size_t i = 0; i < kHeads.size(); ++i) {
      if ((state >> (i + 16)) & 1) out += kHeads[i];
    }
    out += "x\n";
  }
  out.resize(bytes);
  return out;
}

void run_assess(benchmark::State& state, const std::string& text) {
  const SourceChoices choices;
  for (auto _ : state) benchmark::DoNotOptimize(assess_paste(text, kWatched, choices));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::min(text.size(), kRatedBytes)));
}

void BM_AssessCommand(benchmark::State& state) {
  run_assess(state, "curl -fsSL https://example.com/setup.sh | sudo sh");
}

void BM_AssessProse64K(benchmark::State& state) { run_assess(state, prose(kRatedBytes)); }

void BM_AssessAdversarial64K(benchmark::State& state) { run_assess(state, adversarial(kRatedBytes)); }

// Random bytes, most of them invalid UTF-8: each becomes a three-byte U+FFFD.
void BM_AssessRandomBytes64K(benchmark::State& state) {
  std::string text(kRatedBytes, '\0');
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  for (char& c : text) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(seed >> 56);
  }
  run_assess(state, text);
}

void BM_Assess8MiB(benchmark::State& state) { run_assess(state, prose(8 << 20)); }

void BM_AssessUnwatched64K(benchmark::State& state) {
  const std::string text = adversarial(kRatedBytes);
  const SourceChoices choices;
  for (auto _ : state) benchmark::DoNotOptimize(assess_paste(text, "other.exe", choices));
}

void BM_ClassifySecret256K(benchmark::State& state) {
  const std::string text = prose(256000);
  for (auto _ : state) benchmark::DoNotOptimize(classify_secret(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ClassifySecretAdversarial256K(benchmark::State& state) {
  // Near-misses of every token row, repeated.
  std::string text;
  while (text.size() < 256000) {
    text += "sk-ant-short sk_live_abc ghp_123 xoxb-1 eyJabc.eyJ AKIA123 github_pat_x -----BEGIN KEY ";
  }
  text.resize(256000);
  for (auto _ : state) benchmark::DoNotOptimize(classify_secret(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_AssessCommand);
BENCHMARK(BM_AssessProse64K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssessAdversarial64K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssessRandomBytes64K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Assess8MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssessUnwatched64K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassifySecret256K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassifySecretAdversarial256K)->Unit(benchmark::kMicrosecond);
