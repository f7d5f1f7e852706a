#pragma once
// The clipboard's file-list block (DROPFILES): a 20-byte header followed by
// the names, each ended by a 0 character, and one more 0 character.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelo::desktop {

inline constexpr std::size_t kDropFilesHeaderBytes = 20;

// The block for `paths` with wide (UTF-16LE) names.
std::vector<std::uint8_t> build_dropfiles(const std::vector<std::string>& paths);

// The paths of a block in clipboard order; empty when there are none or the
// block is malformed (shorter than its header, or a name offset that points
// inside the header or past the end).
std::vector<std::string> read_dropfiles(std::span<const std::uint8_t> block);

}  // namespace kelo::desktop
