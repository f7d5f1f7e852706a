#pragma once
// What several benchmarks share: a temporary folder, a vault with a fixed
// key and the calling thread's processor time.

#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace kelo::bench
