// Logging and configuration: cleaning a message, appending a log line,
// reading "config.json" and checking a navigation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "state/config.hpp"
#include "bench_support.hpp"
#include "base/log.hpp"
#include "base/navigation.hpp"

namespace {

using namespace kelo::desktop;

// A temporary folder for the whole run, removed at exit.
const std::filesystem::path& bench_folder() {
  static const kelo::bench::TempFolder folder;
  return folder.path;
}

void BM_SanitizeLogText(benchmark::State& state) {
  std::string message;
  while (message.size() < static_cast<std::size_t>(state.range(0))) {
    message += "could not read C:\\Users\\bob\\file.txt for bob@example.com\t";
  }
  for (auto _ : state) benchmark::DoNotOptimize(sanitize_log_text(message));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_SanitizeLogText)->Arg(100)->Arg(2000);

void BM_WriteLog(benchmark::State& state) {
  const auto folder = bench_folder() / "log";
  for (auto _ : state) write_log(folder, "update check failed: network");
}
BENCHMARK(BM_WriteLog);

void BM_LoadConfig(benchmark::State& state) {
  const auto file = bench_folder() / "config.json";
  if (!save_config(make_default_config(), file)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(load_config(file));
}
BENCHMARK(BM_LoadConfig);

void BM_IsAppUrl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(is_app_url("kelo://localhost/settings.html#general"));
}
BENCHMARK(BM_IsAppUrl);

}  // namespace
