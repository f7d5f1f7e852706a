/*
 * Judges file paths and reads a single copied picture file. is_local_absolute_path accepts rooted
 * or drive paths without dot components or network prefixes, and has_picture_extension checks the
 * last name's extension. read_single_picture_file requires both, then reads a regular file up to
 * kMaxPictureFileBytes and keeps it only if it starts with the PNG signature. file_path_exists and
 * existing_files filter a file list by whether each local path can be stat'ed.
 */
#include "clipboard/picture_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "base/private_files.hpp"
#include "clipboard/png_codec.hpp"
#include "kelo/core/text.hpp"

namespace kelo::desktop {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_local_absolute_path(std::string_view path) {
  std::size_t start = 0;
  // "<=" makes the loop visit the final component too, even an empty one. Both separators count,
  // so "C:\a\..\b" is rejected just like "/a/../b".
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  if (path.empty()) return false;
  if (path[0] == '/') {
    // "//server" and "/\server" are network paths.
    if (path.size() > 1 && is_separator(path[1])) return false;  // network path
    const std::string lower = core::ascii_lower(path);
    for (std::string_view net : {std::string_view("/net"), std::string_view("/network")}) {
      // "/net", "/NET/x" and "/network/y" are rejected regardless of case, while "/netbox" passes
      // because the next character is not '/'.
      if (lower == net || (lower.starts_with(net) && lower.size() > net.size() && lower[net.size()] == '/')) {
        return false;
      }
    }
    return true;
  }
  // "C:\dir" and "c:/dir" pass, while "C:" and "C:dir" fail.
  return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

bool has_picture_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A name such as ".png" has its dot at 0 and is rejected. "a.PNG" is lower-cased to "png" and
  // accepted.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = core::ascii_lower(name.substr(dot + 1));
  static constexpr std::array<std::string_view, 10> kExtensions = {
      "png", "jpg", "gif", "tif", "bmp", "jpeg", "heic", "heif", "tiff", "webp"};
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::optional<std::vector<std::uint8_t>> read_single_picture_file(std::string_view path) {
  if (!is_local_absolute_path(path) || !has_picture_extension(path)) return std::nullopt;
  const std::string name(path);
  // An embedded 0 would cut the C string short and name a different path.
  if (name.find('\0') != std::string::npos) return std::nullopt;
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Non-blocking: the file may have been swapped for a FIFO since the stat.
  const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::nullopt;
  // fstat checks the file actually opened, not the path checked before.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  // Read at most one byte past the limit, so an oversized file is told apart.
  std::vector<std::uint8_t> bytes;
  const std::uint64_t cap = kMaxPictureFileBytes + 1;
  // Sizing to st_size + 1 lets a file of its stated size finish with one read, then a read of 0,
  // without growing. A stated size of 1000 gives 1001 bytes. An empty or unknown size starts at
  // 4096.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
      cap, info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) + 1 : 4096)));
  std::size_t filled = 0;
  while (filled < cap) {
    // The buffer doubles but never past cap.
    if (filled == bytes.size()) bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, bytes.size() * 2)));
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  // Filling cap, which is one byte over the limit, marks the file as oversize.
  if (bytes.size() > kMaxPictureFileBytes || !starts_with_png_signature(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace kelo::desktop

namespace kelo::desktop {

std::vector<bool> file_path_exists(const std::vector<std::string>& paths) {
  std::vector<bool> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    if (!is_local_absolute_path(path)) {
      // Network, relative and dotted paths are never looked at and count as present.
      out.push_back(true);
      continue;
    }
    struct stat info{};
    // stat follows links, so a link whose target is gone counts as missing.
    out.push_back(::stat(path.c_str(), &info) == 0);
  }
  return out;
}

std::vector<std::string> existing_files(const std::vector<std::string>& paths) {
  const std::vector<bool> present = file_path_exists(paths);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Keeps the list's order.
    if (present[i]) out.push_back(paths[i]);
  }
  return out;
}

}  // namespace kelo::desktop
