#pragma once
// Shared helpers of the database tests: a temporary folder removed at the
// end, vaults from a fill byte, raw file bytes and open descriptors.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kelo/core/sqlite.hpp"
#include "kelo/core/vault.hpp"

namespace kelo::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline core::Vault vault_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return core::derive_vault_keys(core::Key32(key));
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether "kelo.db", its log or its index holds `needle` anywhere.
inline bool database_files_contain(const std::filesystem::path& db, const std::string& needle) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (file_bytes(db.string() + suffix).find(needle) != std::string::npos) return true;
  }
  return false;
}

// Open descriptors of this process that point into `folder`.
inline int open_files_under(const std::filesystem::path& folder) {
  int count = 0;
  const std::string prefix = std::filesystem::canonical(folder).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with(prefix)) ++count;
  }
  return count;
}

// A raw connection for arranging and inspecting files in tests.
inline core::Connection raw(const std::filesystem::path& path) {
  auto connection = core::Connection::open(path);
  if (!connection) std::abort();
  return std::move(*connection);
}

inline std::int64_t int_of(core::Connection& connection, const std::string& sql) {
  auto value = connection.query_int(sql);
  if (!value || !*value) std::abort();
  return **value;
}

}  // namespace kelo::test
