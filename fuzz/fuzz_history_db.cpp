// libFuzzer target: the history loader fed a damaged "kelo.db". The input is
// a list of byte patches (two bytes of position, one of value) applied to a
// sound history made once at start. Whatever opens must take a new clip and
// open again with the same clips: damage is never made worse by writing.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelo/core/history.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/core/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelo::core;

fs::path g_folder;
std::string g_sound;  // the sound database file

Vault fuzz_vault() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(0x4B);
  return derive_vault_keys(Key32(bytes));
}

void remove_database(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path.string() + suffix).c_str());
}

std::vector<std::string> texts_of(const History& history) {
  std::vector<std::string> texts;
  for (const Clip& clip : history.clips) texts.push_back(clip.text);
  std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is a tmpfs: every run writes and syncs a database.
  char in_memory[] = "/dev/shm/kelo-fuzz-history-XXXXXX";
  char on_disk[] = "/tmp/kelo-fuzz-history-XXXXXX";
  char* pattern = ::mkdtemp(in_memory);
  if (!pattern) pattern = ::mkdtemp(on_disk);
  if (!pattern) std::abort();
  g_folder = pattern;
  const fs::path path = g_folder / "sound.db";
  {
    auto history = open_history(path, fuzz_vault(), default_settings());
    if (!history) std::abort();
    for (int i = 0; i < 30; ++i) {
      CaptureInput input;
      input.text = "clip number " + std::to_string(i) + (i % 3 == 0 ? " with a longer text to fill a page" : "");
      if (i % 5 == 0) input.source_app = "editor";
      if (!record_capture(*history, std::move(input), 1000 + i, false)) std::abort();
    }
  }
  std::ifstream in(path, std::ios::binary);
  g_sound.assign(std::istreambuf_iterator<char>(in), {});
  remove_database(path);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string damaged = g_sound;
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    const std::size_t at = (std::size_t{data[i]} << 8 | data[i + 1]) * 7 % damaged.size();
    damaged[at] = static_cast<char>(data[i + 2]);
  }
  const fs::path path = g_folder / "kelo.db";
  remove_database(path);
  std::ofstream(path, std::ios::binary).write(damaged.data(), static_cast<std::streamsize>(damaged.size()));

  std::vector<std::string> expected;
  {
    auto history = open_history(path, fuzz_vault(), default_settings());
    if (!history) {
      remove_database(path);
      return 0;
    }
    CaptureInput input;
    input.text = "recorded after the damage";
    (void)record_capture(*history, std::move(input), 5000, false);
    expected = texts_of(*history);
  }
  auto again = open_history(path, fuzz_vault(), default_settings());
  if (!again || texts_of(*again) != expected) __builtin_trap();
  remove_database(path);
  return 0;
}
