#pragma once
// Sealing of stored user content (XChaCha20-Poly1305) and keyed hashes
// (BLAKE3) under two keys derived from the 32-byte history key.

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/error.hpp"
#include "kelo/core/model.hpp"

namespace kelo::core {

// 32 key bytes that are wiped when dropped and never printed.
class Key32 {
 public:
  Key32() = default;
  explicit Key32(std::span<const std::uint8_t, 32> bytes);
  Key32(const Key32& other) = default;
  Key32& operator=(const Key32& other) = default;
  ~Key32();

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return 32; }
  bool operator==(const Key32& other) const;

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

// The kind of a sealed value; each has its own associated-data context.
enum class FieldKind {
  ClipText,
  ClipFiles,
  ClipHtml,
  ClipRtf,
  ClipSourceApp,
  ClipSourceBundle,
  CollectionName,
  Picture,
  Thumbnail,
  AppIcon,
  KeyCheck,
};

// Contexts of key derivation (not sealing).
enum class DeriveContext { CipherKey, HashKey, FileList };

std::string_view field_context(FieldKind kind);
std::string_view derive_context(DeriveContext context);
// "ClipText", "Picture", ...
std::string_view field_kind_name(FieldKind kind);
std::optional<FieldKind> field_kind_from_name(std::string_view name);

struct Vault {
  Key32 cipher_key;
  Key32 hash_key;
};
std::ostream& operator<<(std::ostream& out, const Vault& vault);

inline constexpr std::uint8_t kSealFormat = 0x01;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSealOverhead = 1 + kNonceBytes + kTagBytes;  // 41

Vault derive_vault_keys(const Key32& history_key);

Bytes seal_field(const Vault& vault, FieldKind kind, std::span<const std::uint8_t> plain);
Bytes seal_field(const Vault& vault, FieldKind kind, std::string_view plain);
std::expected<Bytes, Unreadable> open_field(const Vault& vault, FieldKind kind,
                                            std::span<const std::uint8_t> blob);
// The same, opened straight into a string (not checked for UTF-8).
std::expected<std::string, Unreadable> open_field_string(const Vault& vault, FieldKind kind,
                                                         std::span<const std::uint8_t> blob);

Hash32 keyed_hash(const Vault& vault, std::span<const std::uint8_t> bytes);
Hash32 keyed_hash_of_digest(const Vault& vault, std::span<const std::uint8_t> bytes);

// The content hash of a clip: unique per stored clip, never revealing content.
Hash32 text_content_hash(const Vault& vault, std::string_view text);
Hash32 files_content_hash(const Vault& vault, const std::vector<std::string>& files);
Hash32 clip_content_hash(const Vault& vault, const Clip& clip);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kelo::core
