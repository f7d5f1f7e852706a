#pragma once
// The application behind a window: where a copy came from, where a paste
// goes. Windows of the frame host of packaged applications resolve to the
// hosted application, a program run by an interpreter is known by its own
// name (interpreted_app.hpp), and a process whose executable cannot be read
// by the name it gives itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/platform/desktop.hpp"

namespace kelo::desktop {

struct SourceApp {
  std::string stem;       // exe without its ".exe" suffixes: "chrome"
  // The app id: the lower-case file name of the image, "chrome.exe"; for a
  // program run by an interpreter the program's name, "terminator"; for a
  // process whose image cannot be read the name it gives itself.
  std::string exe;
  // The image's full path as the system reports it (the interpreter's);
  // empty where it cannot be read (another user's process).
  std::string path;
  std::uint32_t pid = 0;  // 0 when it does not fit a positive signed 32-bit value

  bool operator==(const SourceApp&) const = default;
};

inline constexpr std::string_view kFrameHostExe = "applicationframehost.exe";

// The lower-cased (full Unicode) file name of a path: the text after the
// last "\" or "/".
std::string exe_name_of_path(std::string_view path);
// The name with every trailing ".exe" removed.
std::string stem_of_exe(std::string_view exe);

std::optional<std::string> process_image_path(platform::Desktop& desktop, std::uint32_t pid);

// Must run on the main thread (window handles are used there).
std::optional<SourceApp> source_app_of_window(platform::Desktop& desktop, platform::WindowId window);

// Where the clipboard's content came from: the clipboard owner's
// application, else the foreground window's. Main thread.
std::optional<SourceApp> lookup_source_app(platform::Desktop& desktop);

}  // namespace kelo::desktop
