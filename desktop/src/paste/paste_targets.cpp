#include "paste/paste_targets.hpp"

#include <array>

#include "state/app.hpp"
#include "clipboard/interpreted_app.hpp"
#include "clipboard/source_app.hpp"
#include "kelo/core/sources.hpp"
#include "state/paste_target.hpp"

namespace kelo::desktop {

namespace {

constexpr std::string_view kDialogClass = "#32770";
constexpr std::string_view kFileManagerClass = "CabinetWClass";
constexpr std::string_view kFileManagerExe = "explorer.exe";
constexpr std::string_view kAddressBandClass = "Address Band Root";
constexpr std::array<std::string_view, 3> kAddressBarPrefixes{"Microsoft.UI.Content.", "Windows.UI.Composition.",
                                                              "Windows.UI.Input.InputSite"};

bool is_address_bar_class(std::string_view name) {
  if (name == kAddressBandClass) return true;
  for (std::string_view prefix : kAddressBarPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Walks from the focused control up to the window, looking for an address bar.
bool address_bar_has_focus(platform::Desktop& desktop, platform::WindowId window) {
  std::optional<platform::WindowId> current = desktop.gui_focus(window);
  // The parent chain of a live window is finite; the bound only guards a cycle.
  for (int depth = 0; current && *current != window && depth < 256; ++depth) {
    if (is_address_bar_class(desktop.window_class(*current))) return true;
    current = desktop.parent(*current);
  }
  return false;
}

// A terminal by its name, else by the VTE library its process has loaded,
// else, for a name no table knows (a renamed copy: "myterm" is still
// XTerm), by its window's class. The class is the client's own say: it only
// makes a terminal of what would otherwise pass as no command target, and
// never overrides what the name or VTE tell.
std::optional<core::TerminalKind> terminal_of(platform::Desktop& desktop, const SourceApp& app,
                                              platform::WindowId window) {
  if (!core::kUseLinuxSupplement) return std::nullopt;
  if (const auto row = core::find_linux_terminal(app.exe)) return row->kind;
  if (desktop.process_uses_library(app.pid, core::kVteLibrary)) return core::kVteTerminal;
  if (core::is_listed_app(app.exe)) return std::nullopt;
  if (const auto by_class = clean_app_id(desktop.window_class(window))) {
    if (const auto row = core::find_linux_terminal(*by_class)) return row->kind;
  }
  return std::nullopt;
}

// The window typed keys reach: while the focus moves, the window manager's
// foreground may still name the window before (or none), and a paste would
// be rated or sent for the wrong receiver.
std::optional<platform::WindowId> key_receiver(platform::Desktop& desktop) {
  if (const std::optional<platform::WindowId> focus = desktop.key_focus_window()) return focus;
  return desktop.foreground_window();
}

}  // namespace

std::optional<std::string_view> classify_window(platform::Desktop& desktop, std::optional<platform::WindowId> window) {
  if (!window) return std::nullopt;
  if constexpr (core::kUseLinuxSupplement) {
    // Linux launchers play the Run dialog's part; X11 shows no address bar
    // focus inside a toolkit's window, so that rule stays Windows-only.
    const std::optional<SourceApp> app = source_app_of_window(desktop, *window);
    if (app && core::is_linux_run_dialog(app->exe)) return kRunDialogId;
  }
  const std::string class_name = desktop.window_class(*window);
  const bool dialog = class_name == kDialogClass;
  if (!dialog && class_name != kFileManagerClass) return std::nullopt;
  const std::optional<SourceApp> app = source_app_of_window(desktop, *window);
  const bool file_manager = app && app->exe == kFileManagerExe;
  if (!dialog && !file_manager) return std::nullopt;
  if (address_bar_has_focus(desktop, *window)) return kAddressBarId;
  if (dialog && file_manager) return kRunDialogId;
  return std::nullopt;
}

std::optional<ForegroundTarget> read_foreground_target(platform::Desktop& desktop) {
  const std::optional<platform::WindowId> front = key_receiver(desktop);
  if (!front) return std::nullopt;
  std::optional<SourceApp> app = source_app_of_window(desktop, *front);
  if (!app) return std::nullopt;
  ForegroundTarget target{.path = std::move(app->path), .pid = app->pid, .exe = app->exe};
  if (const auto class_id = classify_window(desktop, front)) {
    target.id = std::string(*class_id);
  } else {
    target.terminal = terminal_of(desktop, *app, *front);
    target.id = std::move(app->exe);
    target.name = std::move(app->stem);
  }
  return target;
}

void record_paste_target(App& app) {
  // One look at the window: its class, handle and process all describe the
  // same window even when the focus moves meanwhile.
  record_paste_target(app, key_receiver(app.platform.desktop));
}

void record_paste_target(App& app, std::optional<platform::WindowId> front) {
  platform::Desktop& desktop = app.platform.desktop;
  std::optional<PasteTarget> target;
  if (front) {
    std::optional<SourceApp> source = source_app_of_window(desktop, *front);
    if (source && source->pid != desktop.current_process_id()) {
      const auto class_id = classify_window(desktop, front);
      std::optional<core::TerminalKind> terminal;
      if (!class_id) terminal = terminal_of(desktop, *source, *front);
      target = PasteTarget{.id = class_id ? std::string(*class_id) : std::move(source->exe),
                           .name = std::move(source->stem),
                           .window = *front,
                           .pid = source->pid,
                           .terminal = terminal};
    }
  }
  *app.state.paste_target.lock() = std::move(target);
}

}  // namespace kelo::desktop
