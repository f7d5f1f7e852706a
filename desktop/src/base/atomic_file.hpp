#pragma once
// Whole-file replacement: a reader, or a crash at any moment, finds either the
// complete old file or the complete new one.

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "base/private_files.hpp"

namespace kelo::desktop {

// The sibling that receives the new content: the extension replaced by
// "partial" ("config.json" -> "config.partial"), or ".partial" appended
// when the name has none (".profile" -> ".profile.partial").
std::filesystem::path partial_path(const std::filesystem::path& target);

// Writes `bytes` to the partial sibling (created new, mode 0600), flushes it to
// the device and renames it over `target`. Creates no folders. On failure the
// target is unchanged, the sibling is gone, and the error is the one of the
// first failing step.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::span<const std::byte> bytes);
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes);

}  // namespace kelo::desktop
