#include "base/atomic_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace kelo::desktop {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Steps 3 to 7 on the already derived sibling; the caller cleans up on failure.
std::error_code write_and_replace(const std::filesystem::path& partial,
                                  const std::filesystem::path& target,
                                  std::span<const std::byte> bytes) {
  // O_EXCL also refuses a symbolic link planted at the sibling's name.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, bytes);
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) return ec;
  if (::rename(partial.c_str(), target.c_str()) != 0) return last_error();
  // Until the folder is synced, a power loss may lose the rename itself.
  return sync_folder(target.parent_path());
}

}  // namespace

std::filesystem::path partial_path(const std::filesystem::path& target) {
  std::filesystem::path partial = target;
  partial.replace_extension("partial");
  return partial;
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::span<const std::byte> bytes) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  const std::filesystem::path partial = partial_path(target);
  ::unlink(partial.c_str());  // a leftover of an interrupted run; absence is fine
  if (std::error_code ec = write_and_replace(partial, target, bytes)) {
    ::unlink(partial.c_str());
    return std::unexpected(ec);
  }
  return {};
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes) {
  return write_atomic(target, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace kelo::desktop
