/*
 * Finds and decodes application icons on Linux: xdg_data_dirs lists the XDG data folders,
 * find_theme_icon searches their hicolor theme and pixmaps folders for a named icon, and
 * load_icon_file decodes the found file with gdk-pixbuf into the IconImage layout. The same size
 * and regularity check vets a file both when it is searched for and when it is loaded. Loading
 * yields a square of exactly the requested side.
 */
#include "app_icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace kelo::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {

// Larger icon files are not read: no real icon comes near this.
constexpr std::uintmax_t kMaxIconFileBytes = 4u << 20;

// The hicolor size folders that are probed, in ascending order; the search order is built from
// them around the wanted size.
constexpr std::array<std::uint32_t, 10> kThemeSizes{16, 22, 24, 32, 48, 64, 96, 128, 256, 512};

struct PixbufDeleter {
  // Releases the one reference the owning unique_ptr holds.
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};

// Keeps only the absolute parts of a colon-separated list and skips empty and relative ones, so
// "/a::b:/c" yields "/a" and "/c".
std::vector<fs::path> split(const char* list) {
  std::vector<fs::path> out;
  std::string_view text = list;
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    if (!part.empty() && part.front() == '/') out.emplace_back(part);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return out;
}

bool is_icon_file(const fs::path& file) {
  std::error_code ec;
  // A missing file, a file that is not regular, or one whose size cannot be read counts as no
  // icon.
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) <= kMaxIconFileBytes && !ec;
}

}  // namespace

std::vector<fs::path> xdg_data_dirs() {
  std::vector<fs::path> dirs;
  // A relative XDG_DATA_HOME is ignored in favour of ~/.local/share; with neither usable, only the
  // system folders remain.
  if (const char* home_data = std::getenv("XDG_DATA_HOME"); home_data && *home_data == '/') {
    dirs.emplace_back(home_data);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dirs.push_back(fs::path(home) / ".local/share");
  }
  const char* system = std::getenv("XDG_DATA_DIRS");
  for (auto& dir : split(system && *system ? system : "/usr/local/share:/usr/share")) dirs.push_back(std::move(dir));
  return dirs;
}

fs::path find_theme_icon(const std::vector<fs::path>& data_dirs, std::string_view name, std::uint32_t size) {
  // Names with a slash, and the dot entries, are refused so that the name cannot step out of the
  // icon folders.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return {};
  const std::string file_name(name);
  // The wanted size first, then larger ones (they scale down well), then smaller.
  std::vector<std::uint32_t> sizes{size};
  for (const std::uint32_t s : kThemeSizes) {
    if (s > size) sizes.push_back(s);
  }
  // Example: for size 40 the order is 40, 48, 64, 96, 128, 256, 512, 32, 24, 22, 16; a size
  // already in the table appears only once because both comparisons are strict.
  for (auto it = kThemeSizes.rbegin(); it != kThemeSizes.rend(); ++it) {
    if (*it < size) sizes.push_back(*it);
  }
  // Each data folder is searched in full (sized PNGs, then the scalable SVG) before the next one,
  // and the pixmaps folders only after all the themes.
  for (const fs::path& dir : data_dirs) {
    const fs::path apps = dir / "icons" / "hicolor";
    for (const std::uint32_t s : sizes) {
      const fs::path file = apps / (std::to_string(s) + "x" + std::to_string(s)) / "apps" / (file_name + ".png");
      if (is_icon_file(file)) return file;
    }
    const fs::path scalable = apps / "scalable" / "apps" / (file_name + ".svg");
    if (is_icon_file(scalable)) return scalable;
  }
  for (const fs::path& dir : data_dirs) {
    for (const char* extension : {".png", ".svg", ".xpm"}) {
      const fs::path file = dir / "pixmaps" / (file_name + extension);
      if (is_icon_file(file)) return file;
    }
  }
  return {};
}

Result<IconImage> load_icon_file(const fs::path& file, std::uint32_t size) {
  if (size == 0 || size > 1024) return platform_error(ErrorKind::InvalidData, "the icon size is not usable");
  if (!is_icon_file(file)) return platform_error(ErrorKind::NotFound, "the application has no readable icon");
  GError* error = nullptr;
  const int side = static_cast<int>(size);
  std::unique_ptr<GdkPixbuf, PixbufDeleter> loaded(
      gdk_pixbuf_new_from_file_at_scale(file.c_str(), side, side, TRUE, &error));
  if (!loaded) {
    std::string text = error ? error->message : "the icon cannot be read";
    g_clear_error(&error);
    return platform_error(ErrorKind::InvalidData, std::move(text));
  }
  // Centre a non-square icon on a transparent square.
  std::unique_ptr<GdkPixbuf, PixbufDeleter> square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side));
  if (!square) return platform_error(ErrorKind::Failed, "no memory for the icon");
  gdk_pixbuf_fill(square.get(), 0);
  const int width = gdk_pixbuf_get_width(loaded.get());
  const int height = gdk_pixbuf_get_height(loaded.get());
  // The offsets centre the picture; for example, a 48 × 32 picture in a 48 square lands at y 8,
  // with transparent rows above and below.
  gdk_pixbuf_composite(loaded.get(), square.get(), (side - width) / 2, (side - height) / 2, width, height,
                       (side - width) / 2.0, (side - height) / 2.0, 1.0, 1.0, GDK_INTERP_BILINEAR, 255);
  IconImage icon;
  icon.width = size;
  icon.height = size;
  icon.colour_bgra.resize(std::size_t{size} * size * 4);
  // Rows may be padded beyond width × 4, so each row starts at its stride; the square was made
  // with alpha, so every pixel is 4 bytes.
  const int stride = gdk_pixbuf_get_rowstride(square.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(square.get());
  for (std::uint32_t y = 0; y < size; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint8_t* out = &icon.colour_bgra[(std::size_t{y} * size + x) * 4];
      // gdk-pixbuf stores R, G, B, A, and the bytes are reordered into B, G, R, A.
      out[0] = row[x * 4 + 2];
      out[1] = row[x * 4 + 1];
      out[2] = row[x * 4 + 0];
      out[3] = row[x * 4 + 3];
    }
  }
  return icon;
}

}  // namespace kelo::platform::linux_desktop
