// What recognising a VTE terminal costs a paste key: whether the process in
// front has loaded VTE, read from its map in /proc. The benchmark loads VTE
// (and with it GTK and their libraries) into itself, so that its map is as
// long as a VTE terminal's (termit's some 660 lines). A process is read the
// first time it is asked about, and answered from memory after; each row is
// set against the link of /proc/PID/exe that every paste key reads anyway.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "loaded_libraries.hpp"
#include "program_file.hpp"
#include "x11_windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kelo::platform::linux_desktop::LoadedLibraries;
using kelo::platform::linux_desktop::named_program_file;
using kelo::platform::linux_desktop::program_needs_library;
using kelo::platform::linux_desktop::real_file_path;

constexpr std::string_view kVte = "libvte-2.91";

bool load_vte() {
  static const bool loaded = dlopen("libvte-2.91.so.0", RTLD_NOW | RTLD_LOCAL) != nullptr;
  return loaded;
}

std::size_t map_lines() {
  std::ifstream map("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(map, line);) ++lines;
  return lines;
}

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Times `look_once` against the link of /proc/PID/exe, read for the same
// process right after it.
template <class Look>
void time_against_link(benchmark::State& state, double goal_us, Look look_once) {
  const auto pid = static_cast<std::uint32_t>(getpid());
  double looks = 0, links = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    look_once();
    const double us = us_since(start);
    looks += us;
    start = Clock::now();
    benchmark::DoNotOptimize(kelo::platform::x11::process_image_path(pid));
    links += us_since(start);
    state.SetIterationTime(us / 1e6);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["look_us"] = looks / n;
  state.counters["exe_link_us"] = links / n;
  state.counters["ratio"] = links > 0 ? looks / links : 0;
  state.SetLabel("goal <= " + std::to_string(static_cast<int>(goal_us)) + " us: " +
                 (looks / n <= goal_us ? "met" : "MISSED"));
}

// `first`: every look is a process's first (a new memory each time).
void look(benchmark::State& state, std::string_view prefix, bool first, double goal_us) {
  if (!load_vte()) {
    state.SkipWithError("libvte-2.91.so.0 cannot be loaded");
    return;
  }
  const auto pid = static_cast<std::uint32_t>(getpid());
  LoadedLibraries kept;
  (void)kept.has(pid, prefix);
  time_against_link(state, goal_us, [&] {
    if (first) {
      LoadedLibraries fresh;
      benchmark::DoNotOptimize(fresh.has(pid, prefix));
    } else {
      benchmark::DoNotOptimize(kept.has(pid, prefix));
    }
  });
  state.counters["map_lines"] = static_cast<double>(map_lines());
}

void BM_FirstLookAtAVteTerminal(benchmark::State& state) { look(state, kVte, true, 1000); }
void BM_FirstLookAtAnotherProgram(benchmark::State& state) { look(state, "libnone-of-these", true, 1000); }
void BM_LaterLook(benchmark::State& state) { look(state, kVte, false, 50); }

// A process whose map is closed to us (another user's) is answered from
// the program it names: found in the system's folders by its name, and its
// headers and dynamic section read (here the shell's).
void BM_FirstLookAtAProgramFile(benchmark::State& state) {
  const std::vector<std::string> arguments{"sh", "-c", ":"};
  time_against_link(state, 1000, [&] {
    const auto program = named_program_file(arguments, "sh");
    benchmark::DoNotOptimize(program && program_needs_library(*program, kVte));
  });
}

// The program a process names through a link, as x-terminal-emulator
// through the alternatives: its real file, both links followed.
void BM_RealFileOfALink(benchmark::State& state) {
  char pattern[] = "/tmp/kelo-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string folder = pattern;
  const std::string alternative = folder + "/alternative", link = folder + "/x-terminal-emulator";
  const auto shell = named_program_file(std::vector<std::string>{"sh"}, "sh");
  if (!shell || symlink(shell->c_str(), alternative.c_str()) != 0 || symlink(alternative.c_str(), link.c_str()) != 0) {
    state.SkipWithError("the links cannot be made");
  } else {
    time_against_link(state, 100, [&] { benchmark::DoNotOptimize(real_file_path(link)); });
  }
  unlink(link.c_str());
  unlink(alternative.c_str());
  rmdir(folder.c_str());
}

BENCHMARK(BM_FirstLookAtAVteTerminal)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_FirstLookAtAnotherProgram)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_LaterLook)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_FirstLookAtAProgramFile)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_RealFileOfALink)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
