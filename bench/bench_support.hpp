#pragma once
// What several benchmarks share: a temporary folder, a vault with a fixed
// key, clocks, percentiles, and the references a row is compared with
// (fzf on the same lines).

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/model.hpp"
#include "kelo/core/vault.hpp"

namespace kelo::bench {

// A fresh folder under the system's temporary folder, removed with its content.
struct TempFolder {
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::filesystem::path path;
};

// The vault of a key whose 32 bytes are all `fill`.
inline core::Vault fixed_vault(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return core::derive_vault_keys(core::Key32(key));
}

// This thread's processor time in ms: on a loaded machine wall time also
// counts the waits for a core or the disk.
inline double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of every thread of the process in ms (the search works
// on several): on a loaded machine wall time also counts the waits for a core.
inline double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, ms_since(start));
  }
  return best;
}

struct Percentiles {
  double p50, p99, p999, max;
};

inline Percentiles percentiles(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    return times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))];
  };
  return {at(0.5), at(0.99), at(0.999), times.back()};
}

inline void report(benchmark::State& state, std::string_view name, const Percentiles& p) {
  state.counters[std::string(name) + "_p50_ms"] = p.p50;
  state.counters[std::string(name) + "_p99_ms"] = p.p99;
  state.counters[std::string(name) + "_p999_ms"] = p.p999;
}

// The cores this process may run on (`taskset -c 0` makes it one).
inline int cores_allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

inline std::string cores_label() {
  const int cores = cores_allowed();
  return cores == 1 ? "1 core" : std::to_string(cores) + " cores";
}

// What the matcher reads of each clip, on one line: its text (or fixed
// words) and application.
inline std::string haystack_line(const core::Clip& clip) {
  std::string line = clip.image ? "image picture bild" : clip.files.empty() ? clip.text : "file datei";
  for (const auto& path : clip.files) line += " " + path;
  if (clip.source_app) line += " " + *clip.source_app;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// fzf's own filtering time for `query` over `lines` (one per line), on as
// many cores as this process may use: its process start (measured on empty
// input) is taken off. Negative when fzf is not installed.
inline double fzf_ms(const std::vector<std::string>& lines, const std::string& query) {
  char path[] = "/tmp/kelo-bench-lines-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
  }
  const auto run = [](const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1.0;  // 1: nothing matched
    return ms_since(start);
  };
  std::string quoted = "'";
  for (const char c : query) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const std::string fzf = (cores_allowed() == 1 ? "GOMAXPROCS=1 " : "") + std::string("fzf --filter ") + quoted;
  double startup = 1e300, total = 1e300;
  for (int i = 0; i < 3; ++i) {
    startup = std::min(startup, run(fzf + " </dev/null >/dev/null"));
    total = std::min(total, run(fzf + " <" + path + " >/dev/null"));
  }
  std::remove(path);
  if (startup < 0 || total < 0) return -1;
  return std::max(total - startup, 1e-6);
}

}  // namespace kelo::bench
