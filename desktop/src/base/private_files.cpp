/*
 * Creates and tightens private folders, takes exclusive flock locks, and reads and writes whole
 * files through raw POSIX descriptors, reporting each failure as a std::error_code instead of
 * throwing. Folder creation recurses up to the first existing ancestor before making each missing
 * level downwards. make_folder_private works through one descriptor opened without following links
 * and changes its entries relative to it. FileLock and FileDescriptor each own one descriptor and
 * close it in their destructors; write_all reports a zero-byte write through the WriteError
 * category defined here.
 */
#include "base/private_files.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelo::desktop {

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder; any stat failure reads as
// "not a folder".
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

// Recurses upwards first: for "/a/b" with only "/" present it reaches "/" (a folder, so it stops),
// makes "/a", then "/a/b". The parent != folder test stops at a root whose parent is itself, and a
// bare relative name has an empty parent.
std::error_code create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return {};
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (std::error_code ec = create_private_folders(parent)) return ec;
  }
  // The mode asked for is further reduced by the process umask.
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return {};
  const int err = errno;
  // Another thread or process may have made it meanwhile.
  if (err == EEXIST && is_folder(folder)) return {};
  return {err, std::system_category()};
}

std::error_code make_folder_private(const std::filesystem::path& folder) {
  // Opened without following a link, so the checks and the changes act on
  // one and the same folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A missing folder is not an error: there is nothing to tighten.
  if (dir < 0) {
    if (errno == ENOENT) return {};
    return {errno, std::system_category()};
  }
  std::error_code ec;
  struct stat st {};
  if (::fstat(dir, &st) != 0) {
    ec = {errno, std::system_category()};
  } else if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::fchmod(dir, kPrivateFolderMode) != 0) {
    ec = {errno, std::system_category()};
  }
  if (!ec) {
    std::error_code iter_ec;
    // A listing error ends the loop; ec carries only fstat and chmod failures.
    for (std::filesystem::directory_iterator it(folder, iter_ec), end; !iter_ec && it != end; it.increment(iter_ec)) {
      const std::string name = it->path().filename().string();
      struct stat entry {};
      // Looked up relative to the open descriptor and without following links, so a link is
      // examined itself and then skipped as not regular; an entry that vanished meanwhile is
      // skipped.
      if (::fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(entry.st_mode) || entry.st_uid != ::geteuid() || (entry.st_mode & 077) == 0) continue;
      // Keeps only the owner's bits and drops execute: 0755 becomes 0700 & ~0100 = 0600. Only the
      // first failure is kept, and later files are still tried.
      if (::fchmodat(dir, name.c_str(), entry.st_mode & 0700 & ~S_IXUSR, 0) != 0 && !ec) {
        ec = {errno, std::system_category()};
      }
    }
  }
  ::close(dir);
  return ec;
}

namespace {

// O_CREAT makes a missing file with 0600 (less the umask), O_NOFOLLOW refuses a link in its place.
// An interrupted flock is retried; with LOCK_NB a held lock fails at once, and the descriptor is
// closed before any error returns.
std::expected<int, std::error_code> open_locked(const std::filesystem::path& file, int how) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  while (::flock(fd, how) != 0) {
    if (errno == EINTR) continue;
    const std::error_code ec(errno, std::system_category());
    ::close(fd);
    return std::unexpected(ec);
  }
  return fd;
}

}  // namespace

std::expected<FileLock, std::error_code> FileLock::try_take(const std::filesystem::path& file) {
  auto fd = open_locked(file, LOCK_EX | LOCK_NB);
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

std::expected<FileLock, std::error_code> FileLock::take(const std::filesystem::path& file) {
  auto fd = open_locked(file, LOCK_EX);
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

// A moved-from lock holds -1 and closes nothing.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// An empty path stands for the current folder, so the empty parent_path of a bare file name can be
// passed directly.
std::error_code sync_folder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {errno, std::system_category()};
  std::error_code ec;
  if (::fsync(dir) != 0) ec = {errno, std::system_category()};
  ::close(dir);
  return ec;
}

// A single static instance: error codes compare categories by address, so every WriteError code
// must point at the same object.
const std::error_category& write_error_category() {
  static const WriteErrorCategory category;
  return category;
}

// Found by argument-dependent lookup; with the is_error_code_enum specialisation it lets write_all
// return WriteError::WriteZero as an error_code.
std::error_code make_error_code(WriteError e) { return {static_cast<int>(e), write_error_category()}; }

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// fd_ becomes -1 whatever close returned, so the destructor never closes a second time; the result
// is close's own, 0 or -1 with errno set.
int FileDescriptor::release_close() {
  const int result = ::close(fd_);
  fd_ = -1;
  return result;
}

// write may take fewer bytes than offered: with 10 bytes and a write of 4, the span shrinks to the
// remaining 6 and the loop writes again.
std::error_code write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    // A write that takes nothing would otherwise loop forever.
    if (n == 0) return WriteError::WriteZero;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file,
                                                            std::size_t max_bytes, LastLink link,
                                                            std::string_view starting_with) {
  // Non-blocking: a FIFO or a device put in the file's place must not hang
  // the caller; it is refused below as not a regular file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link == LastLink::Refuse ? O_NOFOLLOW : 0));
  // With LastLink::Refuse, a link in the file's place makes this open fail.
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  std::error_code ec;
  std::string bytes;
  if (::fstat(fd, &st) != 0) {
    ec = {errno, std::system_category()};
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
  } else if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ec = std::make_error_code(std::errc::file_too_large);
  } else {
    // Read to the end, whatever the size said: the file may change meanwhile.
    // The expected first bytes are read alone, so that a file without them
    // costs no more than they do.
    char buffer[65536];
    // Without a required prefix the check is already passed and reading goes straight to 64 KiB
    // chunks.
    bool checked = starting_with.empty();
    if (checked) bytes.reserve(static_cast<std::size_t>(st.st_size));
    for (;;) {
      // Until the prefix is checked, only its remaining bytes are asked for: with a 4-byte prefix
      // and a first read of 3, the next read asks for 1.
      const std::size_t want = checked ? sizeof buffer : starting_with.size() - bytes.size();
      const ssize_t n = ::read(fd, buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ec = {errno, std::system_category()};
        break;
      }
      if (n == 0) break;
      // Catches a file that grew past max_bytes after fstat.
      if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
        ec = std::make_error_code(std::errc::file_too_large);
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (!checked && bytes.size() == starting_with.size()) {
        // On a mismatch reading stops; the starts_with test below then gives
        // illegal_byte_sequence.
        if (bytes != starting_with) break;
        checked = true;
        // The size from fstat is only a hint for the buffer; reading continues to the end of the
        // file either way.
        bytes.reserve(static_cast<std::size_t>(st.st_size));
      }
    }
    // Also refuses a file that ended before the whole prefix was read.
    if (!ec && !bytes.starts_with(starting_with)) ec = std::make_error_code(std::errc::illegal_byte_sequence);
  }
  ::close(fd);
  if (ec) return std::unexpected(ec);
  return bytes;
}

}  // namespace kelo::desktop
