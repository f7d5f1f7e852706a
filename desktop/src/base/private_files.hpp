#pragma once
// Files and folders this program creates are readable by the current user
// only: folders 0700, files 0600.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/types.h>

namespace kelo::desktop {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `folder` and every missing parent with mode 0700; folders that
// already exist keep their mode. Empty on success.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Brings an existing folder of the program to 0700 and the regular files
// directly in it to 0600 (older versions left them readable by others).
// Symbolic links and entries of other users are left alone. Empty on
// success or when the folder does not exist.
std::error_code make_folder_private(const std::filesystem::path& folder);

// Flushes a folder's entries (a rename or a new file in it) to the disk.
std::error_code sync_folder(const std::filesystem::path& folder);

// An exclusive lock on a file (made 0600 when missing), held until dropped;
// taking it waits while another process holds it, trying to take it fails
// with `operation_would_block` then.
class FileLock {
 public:
  static std::expected<FileLock, std::error_code> take(const std::filesystem::path& file);
  static std::expected<FileLock, std::error_code> try_take(const std::filesystem::path& file);
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, for a caller that must know whether the close succeeded.
  int release_close();

 private:
  int fd_;
};

// The error of a write that accepted no bytes.
enum class WriteError { WriteZero = 1 };
const std::error_category& write_error_category();
std::error_code make_error_code(WriteError e);

// Writes every byte to `fd`, repeating partial and interrupted writes.
std::error_code write_all(int fd, std::span<const std::byte> bytes);

enum class LastLink { Follow, Refuse };

// The whole content of a regular file of at most `max_bytes` bytes; a larger
// file is refused with "file too large" before anything is read. With
// `LastLink::Refuse` a symbolic link in the file's place is refused too. A
// file that does not begin with `starting_with` is refused with "illegal
// byte sequence" once those first bytes are read, and no more of it.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file,
                                                            std::size_t max_bytes,
                                                            LastLink link = LastLink::Follow,
                                                            std::string_view starting_with = {});

}  // namespace kelo::desktop

template <>
struct std::is_error_code_enum<kelo::desktop::WriteError> : std::true_type {};
