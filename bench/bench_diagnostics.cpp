// The diagnostics text on the main thread: two full log files (rotated at
// 512 KiB), and a runaway 10 MiB log of which only the last 2 MiB is read.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/log.hpp"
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

// A log folder per size of "kelo.old.log", written once.
const std::filesystem::path& log_folder_with(std::size_t old_bytes) {
  static const kelo::bench::TempFolder root;
  const std::filesystem::path folder = root.path / std::to_string(old_bytes);
  if (!std::filesystem::exists(folder)) {
    std::filesystem::create_directories(folder);
    write_log_file(folder / std::string(kOldLogFileName), old_bytes);
    write_log_file(folder / std::string(kLogFileName), kLogRotateBytes);
  }
  static std::filesystem::path last;
  last = folder;
  return last;
}

void BM_DiagnosticsText(benchmark::State& state) {
  const std::filesystem::path folder = log_folder_with(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    DiagnosticsInputs inputs{.product_name = "Kelo",
                             .version = "1.3.2",
                             .os = {.display_version = "Debian GNU/Linux 12 (bookworm)", .build = "6.1.0-28-amd64"},
                             .now_ms = 1795168800000,
                             .log_text = read_log_texts(folder)};
    benchmark::DoNotOptimize(diagnostics_text(inputs));
  }
}
BENCHMARK(BM_DiagnosticsText)->Arg(kLogRotateBytes)->Arg(std::size_t{10} << 20)->Unit(benchmark::kMillisecond);

}  // namespace
