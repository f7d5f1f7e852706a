#pragma once
// The pages compiled into the executable: found by path and decompressed in
// memory, never read from disk.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

// No page file comes near this; a larger stream is refused, not grown into.
inline constexpr std::size_t kMaxAssetBytes = 16 * 1024 * 1024;

// The page file at `path` ("/index.html", "/assets/…"); none for any other
// path. Decoded at its first request and kept for the life of the process.
std::optional<platform::Asset> find_embedded_asset(std::string_view path);

// One brotli stream decoded whole; none when it is damaged, truncated or
// would grow beyond `limit` bytes.
std::optional<platform::Bytes> decode_brotli(std::span<const unsigned char> stream, std::size_t limit = kMaxAssetBytes);

}  // namespace kelo::desktop
