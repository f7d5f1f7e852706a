#pragma once
// The application context: the program's identity, its one window entry, the
// pages' security policy, its icon and the embedded pages. Built once at
// start, before the event loop runs; nothing changes it afterwards.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/pixels.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kProductName = "Kelo";
inline constexpr std::string_view kAppVersion = "1.3.2";
// Names the per-user folders, the single-instance socket and the login entry.
inline constexpr std::string_view kAppIdentifier = "app.kelo.Kelo";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: "
    "appicon: http://appicon.localhost clipimage: http://clipimage.localhost";
// Where the picture schemes are reached under their own names (Linux), their
// http://NAME.localhost forms are the loopback, where any program may listen:
// the pages may not send requests there.
inline constexpr std::string_view kOwnSchemesContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: "
    "appicon: clipimage:";
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

struct AppContext {
  std::string product_name{};
  std::string version{};
  std::string identifier{};
  // The popup's window entry; setup builds the window from it once.
  platform::WebWindowOptions popup{};
  std::string content_security_policy{};
  // The program's icon: the default window icon, the tray icon and the icon
  // served for its own application identifier. Empty when it could not be made.
  platform::Bytes icon_png{};
  std::optional<PixelPicture> icon_pixels{};
  platform::AssetResolver assets{};
};

// Builds the context around the embedded pages. Reads no file and no setting;
// fails only when the version does not parse.
std::expected<AppContext, std::string> build_app_context(platform::AssetResolver assets);

// Builds the context on a thread with an 8 MiB stack and waits for it. The
// error says what failed (the thread could not be made, or the context).
std::expected<AppContext, std::string> build_context_on_thread(platform::AssetResolver assets);

// The program's 32 x 32 icon, drawn in code.
PixelPicture draw_app_icon();

}  // namespace kelo::desktop
