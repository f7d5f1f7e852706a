#pragma once
// Naming the receiver of a paste: the target recorded when the popup opens,
// the window in front at one moment, and the two receivers known by their
// window class (the run dialog and the file manager's address bar).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/core/sources.hpp"
#include "kelo/platform/desktop.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

struct App;

// What the window in front was at one moment.
struct ForegroundTarget {
  std::optional<std::string> id{};    // the executable name, or a class id
  std::optional<std::string> name{};  // the executable's stem; none with a class id
  std::optional<std::string> path{};
  std::uint32_t pid = 0;
  std::string exe{};  // the process's app id, also behind a class id (which launcher)
  std::optional<core::TerminalKind> terminal{};  // as in PasteTarget; none with a class id
  bool operator==(const ForegroundTarget&) const = default;
};

// kRunDialogId, kAddressBarId or none. No state; any thread.
std::optional<std::string_view> classify_window(platform::Desktop& desktop, std::optional<platform::WindowId> window);

// The window typed keys reach now (the keyboard focus's, else the one in
// front); none without one or without its application.
std::optional<ForegroundTarget> read_foreground_target(platform::Desktop& desktop);

// Replaces the recorded paste target with the window typed keys reach now
// (the keyboard focus's, else the one in front; none when it is one of the
// program's own windows). Called before the popup shows.
void record_paste_target(App& app);
// The same for a given window, as if it had been in front (tools and tests).
void record_paste_target(App& app, std::optional<platform::WindowId> window);

}  // namespace kelo::desktop
