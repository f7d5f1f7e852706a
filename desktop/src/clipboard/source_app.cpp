#include "clipboard/source_app.hpp"

#include <limits>

#include "clipboard/interpreted_app.hpp"
#include "kelo/core/text.hpp"

namespace kelo::desktop {

std::string exe_name_of_path(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return core::to_lower_full(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string stem_of_exe(std::string_view exe) {
  while (exe.ends_with(".exe")) exe.remove_suffix(4);
  return std::string(exe);
}

std::optional<std::string> process_image_path(platform::Desktop& desktop, std::uint32_t pid) {
  return desktop.process_image_path(pid);
}

namespace {

std::uint32_t positive_pid(std::uint32_t pid) {
  return pid <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ? pid : 0;
}

// A process whose executable cannot be read (another user's, a root
// terminal on the user's display; a non-dumpable one) is named by what it
// says of itself: the program its command line names first (or, for an
// interpreter, the program it runs), else its process name, else its
// window's class. These only name it; its path stays unknown.
std::optional<SourceApp> app_of_unreadable_process(platform::Desktop& desktop, platform::WindowId window,
                                                   std::uint32_t pid) {
  const std::optional<std::string> process_name = desktop.process_name(pid);
  if (!process_name) return std::nullopt;  // ended
  std::optional<std::string> id;
  const std::vector<std::string> arguments = desktop.process_arguments(pid);
  if (!arguments.empty()) {
    const std::string first = exe_name_of_path(arguments.front());
    if (is_interpreter(first)) id = interpreted_app_id(first, arguments, [&] { return desktop.window_class(window); });
    if (!id) id = clean_app_id(first);
  }
  if (!id) id = clean_app_id(*process_name);
  if (!id) id = clean_app_id(desktop.window_class(window));
  if (!id) return std::nullopt;
  SourceApp app;
  app.stem = stem_of_exe(*id);
  app.exe = std::move(*id);
  app.pid = positive_pid(pid);
  return app;
}

}  // namespace

std::optional<SourceApp> source_app_of_window(platform::Desktop& desktop, platform::WindowId window) {
  std::uint32_t pid = desktop.window_process_id(window);
  if (pid == 0) return std::nullopt;
  auto path = process_image_path(desktop, pid);
  if (!path) return app_of_unreadable_process(desktop, window, pid);
  std::string exe = exe_name_of_path(*path);
  if (exe == kFrameHostExe) {
    // The hosted application owns the first child window of another process.
    for (const platform::WindowId child : desktop.child_windows(window)) {
      const std::uint32_t child_pid = desktop.window_process_id(child);
      if (child_pid == 0 || child_pid == pid) continue;
      if (auto child_path = process_image_path(desktop, child_pid)) {
        path = std::move(child_path);
        pid = child_pid;
        exe = exe_name_of_path(*path);
      }
      break;
    }
  }
  if (is_interpreter(exe)) {
    // Known by the program it runs; the path stays the interpreter's.
    const auto id = interpreted_app_id(exe, desktop.process_arguments(pid),
                                       [&] { return desktop.window_class(window); });
    if (id) exe = *id;
  }
  SourceApp app;
  app.stem = stem_of_exe(exe);
  app.exe = std::move(exe);
  app.path = std::move(*path);
  app.pid = positive_pid(pid);
  return app;
}

std::optional<SourceApp> lookup_source_app(platform::Desktop& desktop) {
  if (auto owner = desktop.clipboard_owner()) {
    if (auto app = source_app_of_window(desktop, *owner)) return app;
  }
  if (auto foreground = desktop.foreground_window()) return source_app_of_window(desktop, *foreground);
  return std::nullopt;
}

}  // namespace kelo::desktop
