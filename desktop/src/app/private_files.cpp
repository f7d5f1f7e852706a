/*
 * Creates folders with the private mode, making missing parents first, reads a whole regular file
 * up to a byte limit, and writes a whole buffer to a descriptor, going on after interrupted and
 * partial writes. Failures come back as std::error_code: errno values in the system category, type
 * and size failures from std::errc, and a write of zero bytes in the "write" category.
 */
#include "app/private_files.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelo::desktop {

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class WriteErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "write"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

}  // namespace

// Recurses up to the first folder that exists, then makes each missing level on the way back down
// with kPrivateFolderMode. A folder that already exists is left as it is, its mode included.
// Example: for a/b/c with only a present, it makes a/b, then a/b/c.
std::error_code create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return {};
  const std::filesystem::path parent = folder.parent_path();
  // At a root the parent is the path itself, so this check ends the recursion.
  if (!parent.empty() && parent != folder) {
    if (std::error_code ec = create_private_folders(parent)) return ec;
  }
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return {};
  const int err = errno;
  // Another thread or process may have made it meanwhile.
  if (err == EEXIST && is_folder(folder)) return {};
  return {err, std::system_category()};
}

const std::error_category& write_error_category() {
  static const WriteErrorCategory category;
  return category;
}

std::error_code make_error_code(WriteError e) { return {static_cast<int>(e), write_error_category()}; }

std::error_code write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    // A write that keeps returning zero would loop forever, so it ends here as WriteZero.
    if (n == 0) return WriteError::WriteZero;
    // After a partial write, the rest of the span goes out on the next turn.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file,
                                                            std::size_t max_bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  std::error_code ec;
  std::string bytes;
  if (::fstat(fd, &st) != 0) {
    ec = {errno, std::system_category()};
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ec = std::make_error_code(std::errc::file_too_large);
  } else {
    // Read to the end, whatever the size said: the file may change meanwhile.
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ec = {errno, std::system_category()};
        break;
      }
      if (n == 0) break;
      // Stops before the total would pass max_bytes, so the result never exceeds it.
      if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
        ec = std::make_error_code(std::errc::file_too_large);
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (ec) return std::unexpected(ec);
  return bytes;
}

}  // namespace kelo::desktop
