#pragma once
// Failure injection for the simulated desktop. Every simulated operation has
// a name ("clipboard.open", "clipboard.put.HTML Format", "system.unprotect",
// "shell.build_window", ...; see sim_desktop.hpp) and asks `take` before it
// acts; a planned failure makes it fail with the planned error.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/platform/error.hpp"

namespace kelo::platform::sim {

class Faults {
 public:
  // The next `times` calls of the operation fail.
  void fail_next(std::string operation, int times = 1, ErrorKind kind = ErrorKind::Failed,
                 std::string text = {});
  // Every call fails until cleared.
  void fail_always(std::string operation, ErrorKind kind = ErrorKind::Failed, std::string text = {});
  void clear(std::string_view operation);
  void clear_all();

  // Counts the call and gives the planned failure, if any.
  std::optional<PlatformError> take(std::string_view operation);
  // How often the operation was attempted (failed calls included).
  std::size_t calls(std::string_view operation) const;

 private:
  struct Plan {
    int remaining = 0;  // < 0: always
    PlatformError error{};
  };
  mutable std::mutex mutex_;
  std::map<std::string, Plan, std::less<>> plans_{};
  std::map<std::string, std::size_t, std::less<>> calls_{};
};

}  // namespace kelo::platform::sim
