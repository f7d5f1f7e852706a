// Verifying a downloaded update (BLAKE2b-512 over the whole package, then
// two Ed25519 checks) for package sizes up to the 128 MiB cap, and reading
// an update policy.
#include <benchmark/benchmark.h>

#include "../desktop/tests/update_signing.hpp"
#include "service/minisign.hpp"
#include "service/update_policy.hpp"

namespace {

// state.range(0) is in MiB, shifted left by 20 into bytes, so Arg(128) verifies a package of 134
// 217 728 bytes. The package is signed once, before the loop, so each iteration times only
// verify_minisign over the same span, with the version "1.4.1" that the signed comment also
// carries.
void BM_VerifyPackage(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string package(size, 'k');
  const kelo::test::TestSigner signer;
  const std::string signature = signer.sign(package, "timestamp:1765000000 file:kelo-linux-x86_64 version:1.4.1");
  const auto key = *kelo::desktop::parse_minisign_public_key(signer.public_key_line());
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  for (auto _ : state) {
    auto result = kelo::desktop::verify_minisign(key, signature, bytes, "1.4.1");
    // A failed verification marks the run as an error, so no timing of a rejected package is
    // reported.
    if (!result) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(result);
  }
  // Iterations times package size gives the throughput shown for each size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_VerifyPackage)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

// Each iteration reads one fixed JSON text, which also holds an "extra" member beyond the policy's
// named fields.
void BM_ReadPolicy(benchmark::State& state) {
  const std::string text =
      R"({"min_version":"1.4.0","required_from":1765000000000,"reason":"A security fix for the paste guard.","extra":{"a":[1,2,3]}})";
  for (auto _ : state) benchmark::DoNotOptimize(kelo::desktop::read_policy(text));
}
BENCHMARK(BM_ReadPolicy);

}  // namespace
