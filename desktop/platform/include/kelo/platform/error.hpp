#pragma once
// The one error type of the platform layer.

#include <expected>
#include <string>
#include <string_view>

namespace kelo::platform {

enum class ErrorKind {
  NotFound,     // the file, window, process, folder or item does not exist
  Busy,         // another holder has the resource (the clipboard is open elsewhere)
  Denied,       // the system refused the operation
  InvalidData,  // the data is not what the operation accepts (a blob it did not make)
  Unsupported,  // this desktop does not offer the operation
  Io,           // a file or device operation failed
  Failed,       // any other failure
};

struct PlatformError {
  ErrorKind kind = ErrorKind::Failed;
  std::string text{};  // the system's own description, shown in logs and command answers

  bool operator==(const PlatformError&) const = default;
};

template <class T>
using Result = std::expected<T, PlatformError>;

inline std::unexpected<PlatformError> platform_error(ErrorKind kind, std::string text) {
  return std::unexpected(PlatformError{kind, std::move(text)});
}

constexpr std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::Denied: return "denied";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::Io: return "i/o error";
    case ErrorKind::Failed: return "failed";
  }
  return "failed";
}

}  // namespace kelo::platform
