#pragma once
// What several benchmarks share: a temporary folder and a vault with a fixed key.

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

}  // namespace kelo::bench
