/*
 * Builds the fixed AppContext. It checks that the version constant parses as a release version,
 * fills in the identity, the popup's window entry and the content security policy chosen by
 * kSchemesOverHttp, draws and PNG-encodes the icon, and keeps the asset resolver.
 * build_context_on_thread runs that build on a pthread with a kContextThreadStackBytes stack and
 * joins it. A BuildSlot on the caller's stack carries the assets in and the result out.
 */
#include "state/app_context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <ranges>

#include "base/navigation.hpp"
#include "clipboard/png_codec.hpp"

namespace kelo::desktop {

namespace {

constexpr std::uint32_t kIconSize = 32;

// "MAJOR.MINOR.PATCH", each a decimal number without a leading zero.
bool is_release_version(std::string_view text) {
  int parts = 0;
  for (const auto part : std::views::split(text, '.')) {
    const std::string_view digits(part.begin(), part.end());
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars into an unsigned value rejects a sign, too large a number, and, through the end
    // check, trailing characters such as the "a" in "2a".
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
    // A lone "0" is allowed; only a longer part may not start with zero.
    if (digits.size() > 1 && digits.front() == '0') return false;
    ++parts;
  }
  return parts == 3;
}

platform::WebWindowOptions popup_entry() {
  platform::WebWindowOptions popup;
  popup.label = "popup";
  popup.page = "index.html";
  popup.title = std::string(kProductName);
  popup.size = {860, 560};
  popup.resizable = false;
  popup.visible = false;
  popup.transparent = true;
  popup.decorations = false;
  popup.shadow = false;
  popup.always_on_top = true;
  popup.focused = true;
  popup.focusable = true;
  popup.all_workspaces = true;
  popup.skip_taskbar = true;
  popup.center = true;
  popup.effects = {"liquid-glass", "popover", "acrylic"};
  // The hotkey may show it while its page is still starting.
  popup.keys_wait_for_page = true;
  return popup;
}

// The result starts as an error, and the thread overwrites it with whatever build_app_context
// returns.
struct BuildSlot {
  platform::AssetResolver assets;
  std::expected<AppContext, std::string> result = std::unexpected(std::string("the context was not built"));
};

// Has the void*(void*) form that pthread_create requires, and moves the assets out of the slot
// into the build.
void* run_context_build_thread(void* slot) {
  auto* build = static_cast<BuildSlot*>(slot);
  build->result = build_app_context(std::move(build->assets));
  return nullptr;
}

}  // namespace

PixelPicture draw_app_icon() {
  // Every byte starts at zero, so each pixel outside the rounded tile stays fully transparent.
  PixelPicture icon{kIconSize, kIconSize, std::vector<std::uint8_t>(kIconSize * kIconSize * 4, 0)};
  auto paint = [&](std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
    // Pixels are four bytes, row after row: (2,1) starts at byte (1*32+2)*4 = 136.
    std::uint8_t* p = &icon.rgba[(y * kIconSize + x) * 4];
    p[0] = static_cast<std::uint8_t>(rgb >> 16);
    p[1] = static_cast<std::uint8_t>(rgb >> 8);
    p[2] = static_cast<std::uint8_t>(rgb);
    p[3] = 255;
  };
  auto inside_rounded = [](int x, int y, int lo, int hi, int radius) {
    // The point is clamped into the inner square [8, 23], then tested against a circle of radius 7
    // around the clamped point. (4,4) lies 32 from (8,8) squared, within 49, so it is inside;
    // (1,1) lies 98 away, so it is outside.
    const int cx = std::clamp(x, lo + radius, hi - radius);
    const int cy = std::clamp(y, lo + radius, hi - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
  for (int y = 0; y < static_cast<int>(kIconSize); ++y) {
    for (int x = 0; x < static_cast<int>(kIconSize); ++x) {
      const auto ux = static_cast<std::uint32_t>(x);
      const auto uy = static_cast<std::uint32_t>(y);
      if (!inside_rounded(x, y, 1, 30, 7)) continue;
      // Later layers paint over earlier ones: tile, then sheet, then clip, then the text lines.
      paint(ux, uy, 0x4f46e5);                                       // the tile
      if (x >= 9 && x <= 22 && y >= 8 && y <= 26) paint(ux, uy, 0xffffff);  // the sheet
      if (x >= 12 && x <= 19 && y >= 5 && y <= 9) paint(ux, uy, 0xc7d2fe);  // the clip
      // Three lines at rows 14, 18 and 22; the last one stops at x = 16, so it is shorter.
      const bool line = (y == 14 || y == 18 || y == 22) && x >= 12 && x <= (y == 22 ? 16 : 19);
      if (line) paint(ux, uy, 0x4f46e5);
    }
  }
  return icon;
}

std::expected<AppContext, std::string> build_app_context(platform::AssetResolver assets) {
  // The only way this build fails.
  if (!is_release_version(kAppVersion)) return std::unexpected("the version " + std::string(kAppVersion) + " does not parse");
  AppContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kAppVersion);
  context.identifier = std::string(kAppIdentifier);
  context.popup = popup_entry();
  context.content_security_policy =
      std::string(kSchemesOverHttp ? kContentSecurityPolicy : kOwnSchemesContentSecurityPolicy);
  PixelPicture icon = draw_app_icon();
  // Without an icon the program runs on; nothing else depends on it.
  if (auto png = encode_png_rgba(icon.width, icon.height, icon.rgba)) {
    context.icon_png = std::move(*png);
    context.icon_pixels = std::move(icon);
  }
  context.assets = std::move(assets);
  return context;
}

std::expected<AppContext, std::string> build_context_on_thread(platform::AssetResolver assets) {
  // The slot lives in this frame, which outlasts the thread because the thread is joined before
  // returning.
  BuildSlot slot{std::move(assets)};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes)) {
    return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
  }
  pthread_t thread;
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
  // The thread is created only when the stack size was accepted.
  if (!error) error = pthread_create(&thread, &attributes, run_context_build_thread, &slot);
  // The attributes are destroyed on both paths, because creation has already used them.
  pthread_attr_destroy(&attributes);
  if (error) return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
  pthread_setname_np(thread, "kelo-context");
  // Blocks until the build is done, so the result is complete when read.
  pthread_join(thread, nullptr);
  return std::move(slot.result);
}

}  // namespace kelo::desktop
