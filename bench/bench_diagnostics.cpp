// The diagnostics text on the main thread: two full log files (rotated at
// 512 KiB), and a runaway 10 MiB log of which only the last 2 MiB is read.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/log.hpp"
#include "bench_support.hpp"
#include "service/diagnostics.hpp"

namespace {

using namespace kelo::desktop;

// Log lines of realistic length until the file holds `bytes`.
void write_log_file(const std::filesystem::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary);
  const std::string line =
      "2026-11-20 10:00:00 could not read \"/home/ann/Pictures/a picture.png\" for ann@example.org: denied\n";
  for (std::size_t written = 0; written < bytes; written += line.size()) out << line;
}

void BM_DiagnosticsText(benchmark::State& state) {
  static const kelo::bench::TempFolder folder;
  const auto old_bytes = static_cast<std::size_t>(state.range(0));
  write_log_file(folder.path / std::string(kOldLogFileName), old_bytes);
  write_log_file(folder.path / std::string(kLogFileName), kLogRotateBytes);
  for (auto _ : state) {
    DiagnosticsInputs inputs{.product_name = "Kelo",
                             .version = "1.3.2",
                             .os = {.display_version = "Debian GNU/Linux 12 (bookworm)", .build = "6.1.0-28-amd64"},
                             .now_ms = 1795168800000,
                             .log_text = read_log_texts(folder.path)};
    benchmark::DoNotOptimize(diagnostics_text(inputs));
  }
}
BENCHMARK(BM_DiagnosticsText)->Arg(kLogRotateBytes)->Arg(std::size_t{10} << 20)->Unit(benchmark::kMillisecond);

}  // namespace
