#include "clipboard/source_app.hpp"

#include <limits>

#include "clipboard/interpreted_app.hpp"
#include "kelo/core/sources.hpp"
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

RealFile real_file_of(platform::Desktop& desktop) {
  return [&desktop](std::string_view path) { return desktop.real_file_path(path); };
}

// The app id of a program by its file's name, or for an interpreter by the
// program it runs.
std::optional<std::string> program_id(std::string_view name, std::span<const std::string> arguments,
                                      const std::function<std::string()>& window_class, const RealFile& real_file) {
  if (name.empty()) return std::nullopt;
  std::optional<std::string> id;
  if (is_interpreter(name)) id = interpreted_app_id(name, arguments, window_class, real_file);
  if (!id) id = clean_app_id(name);
  return id;
}

// A process whose executable cannot be read (another user's, a root
// terminal on the user's display; a non-dumpable one) is named by what it
// says of itself: the program its command line names first, by its real
// file (a link such as x-terminal-emulator is the program it stands for;
// the name as given only where a table knows it and not the real file's),
// or for an interpreter the program it runs; else its process name, else
// its window's class. These only name it; its path stays unknown.
std::optional<SourceApp> app_of_unreadable_process(platform::Desktop& desktop, platform::WindowId window,
                                                   std::uint32_t pid) {
  const std::optional<std::string> process_name = desktop.process_name(pid);
  if (!process_name) return std::nullopt;  // ended
  const std::vector<std::string> arguments = desktop.process_arguments(pid);
  const auto window_class = [&] { return desktop.window_class(window); };
  const RealFile real_file = real_file_of(desktop);
  const std::optional<std::string> program = desktop.named_program_path(pid);
  std::optional<std::string> id;
  if (program) id = program_id(exe_name_of_path(*program), arguments, window_class, real_file);
  if (!arguments.empty() && (!id || !core::is_listed_app(*id))) {
    auto as_given = program_id(exe_name_of_path(arguments.front()), arguments, window_class, real_file);
    if (as_given && (!id || core::is_listed_app(*as_given))) id = std::move(as_given);
  }
  if (!id) id = clean_app_id(*process_name);
  if (!id) id = clean_app_id(window_class());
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
                                       [&] { return desktop.window_class(window); }, real_file_of(desktop));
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
