#pragma once
// The in-memory records of the history.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/compact.hpp"
#include "kelo/core/secret_kind.hpp"

namespace kelo::core {

using Hash32 = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

// The facts of a picture clip.
struct ImageInfo {
  Hash32 hash{};  // keyed hash of the PNG bytes; also the picture's file name
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes = 0;  // size of the PNG

  bool operator==(const ImageInfo&) const = default;
};

// The rich forms that may accompany a text capture or edit.
struct Formatting {
  std::optional<Bytes> html;
  std::optional<Bytes> rtf;

  // Both forms together hold no byte: treated like no formatting.
  bool empty() const;
  bool operator==(const Formatting&) const = default;
};

// One entry of the history. Negative ids mark secrets kept in memory only.
// Kept by the hundred thousand, so rarely set members take little room.
struct Clip {
  std::int64_t id = 0;
  std::string text;
  BoxedVector<std::string> files;
  InternedString source_app;
  InternedString source_bundle;
  Boxed<ImageInfo> image;
  std::int64_t created_at = 0;
  std::int64_t used_at = 0;
  OptionalInt64 collection;
  OptionalInt64 expires_at;
  bool pinned = false;
  bool burn_after_paste = false;
  bool formatted = false;
  std::optional<SecretKind> secret;
  // When the same content was captured again in this run (memory only;
  // none after loading). Clearing recent clips counts it like created_at.
  OptionalInt64 recaptured_at;

  bool is_memory_only() const { return id < 0; }
  bool operator==(const Clip&) const = default;
};

// A user-named group of clips.
struct Collection {
  std::int64_t id = 0;
  std::string name;
  std::string color;
  std::int64_t position = 0;

  bool operator==(const Collection&) const = default;
};

// Deep copy; records are plain values, so this is the copy constructor.
inline Clip clone_clip(const Clip& clip) { return clip; }

// First 16 lower-case hex digits of the hash: the picture key of pages.
std::string short_hash_id(const Hash32& hash);
// 64 lower-case hex digits and ".png": a picture's file name.
std::string hash_hex(const Hash32& hash);
// 64 lower-case hex digits.
std::string to_hex(const std::uint8_t* data, std::size_t size);
// The value of one hex digit (either case), or -1.
int hex_digit_value(char c);
// The 32 bytes that exactly 64 hex digits (either case) encode.
std::optional<Hash32> hash_from_hex(std::string_view hex);

// Debug forms show ids, sizes and flags, never content.
std::ostream& operator<<(std::ostream& out, const Clip& clip);
std::ostream& operator<<(std::ostream& out, const Collection& collection);

}  // namespace kelo::core
