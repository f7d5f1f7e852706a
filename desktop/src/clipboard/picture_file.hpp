#pragma once
// The rule that turns a single copied picture file into picture data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::desktop {

// Largest picture file read for a copy.
inline constexpr std::uint64_t kMaxPictureFileBytes = 67'108'864;

// A drive path ("C:\dir") or a rooted path ("/dir") that is neither a
// network path nor holds "." or ".." components.
bool is_local_absolute_path(std::string_view path);

// Per path: whether a local path's metadata can be read (file or folder);
// every other path (network, relative, with "..") counts as present
// without being looked at.
std::vector<bool> file_path_exists(const std::vector<std::string>& paths);
// The paths of a file list that are still there, as file_path_exists
// judges them: what a paste of the list writes.
std::vector<std::string> existing_files(const std::vector<std::string>& paths);

// The file name's extension is one of the picture extensions.
bool has_picture_extension(std::string_view path);

// The contents of the one copied file when it is a local picture file
// holding PNG data: a regular file (links followed), opened without
// blocking so a FIFO or device never stalls the caller.
std::optional<std::vector<std::uint8_t>> read_single_picture_file(std::string_view path);

}  // namespace kelo::desktop
