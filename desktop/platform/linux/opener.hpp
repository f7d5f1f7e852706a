#pragma once
// Handing files, folders and addresses to the desktop's own applications:
// programs started with an argument vector (never through a shell) and the
// file manager's D-Bus interface.

#include <chrono>
#include <string>
#include <vector>

#include "kelo/platform/error.hpp"

namespace kelo::platform::linux_desktop {

inline constexpr std::chrono::milliseconds kFileManagerTimeout{2000};

// Starts argv[0] (looked up in $PATH) with the other elements as its
// arguments, one element each. The child is reaped on a thread of its own,
// so nothing here waits for it.
Result<void> launch_detached(const std::vector<std::string>& argv);

// Starts argv as above and waits for it to end; Failed unless it exits with 0.
Result<void> run_to_end(const std::vector<std::string>& argv);

// Shows `path` selected in the file manager: the session bus's
// org.freedesktop.FileManager1 ShowItems with the path's file URI (2 s at
// most), else "xdg-open" of the parent folder. Waits for both, so callers
// on the main thread hand it to a thread of its own.
Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace kelo::platform::linux_desktop
