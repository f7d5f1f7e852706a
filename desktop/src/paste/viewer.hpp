#pragma once
// The picture viewer: a window sized to the picture and centred on the
// popup's monitor, and handing a picture to the default application as a
// plain PNG file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/platform/shell.hpp"
#include "state/page_windows.hpp"
#include "state/viewer_picture.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::string_view kViewerEvent = "kelo://viewer";
inline constexpr std::string_view kViewerClosedEvent = "kelo://viewer-closed";

// {"id","width","height","bytes","key"}
std::string viewer_picture_json(const ViewerPicture& picture);

struct ViewerPlacement {
  platform::LogicalSize size{};
  platform::LogicalPosition position{};
  bool operator==(const ViewerPlacement&) const = default;
};

// The viewer's logical size and position for a picture on a monitor (its
// physical area and scale). A scale that is not a positive finite number
// counts as 1.
ViewerPlacement place_viewer(const platform::Monitor& monitor, std::uint32_t width, std::uint32_t height);

// The viewer window, built hidden when it does not exist yet.
platform::Result<void> open_viewer_window(App& app);

// Fills the slot and shows the viewer above all windows without the focus.
std::expected<void, std::string> run_show_viewer(App& app, std::int64_t id);

// The shown picture while its clip is still live; none otherwise.
std::optional<ViewerPicture> current_viewer_picture(App& app);

// Writes the picture as "Kelo {w}x{h} {key}.png" into the private
// opened-pictures folder and opens it with the default application.
std::expected<void, std::string> open_image(App& app, std::int64_t id);

}  // namespace kelo::desktop
