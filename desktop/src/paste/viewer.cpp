/*
 * Shows a live clip's picture in a floating viewer window sized to the popup's screen, or opens it
 * in the system's picture application by writing it as a PNG into a private folder. Both paths
 * start from live_picture, which copies the clip's image facts under the history lock.
 * run_show_viewer stores the picture in the viewer slot before building and showing the window;
 * current_viewer_picture later returns that slot only while its clip is still live. open_image
 * prunes old files, writes a uniquely named temporary file, renames it over the final name and
 * hides the popup once the path opened.
 */
#include "paste/viewer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "state/app.hpp"
#include "base/log.hpp"
#include "base/private_files.hpp"
#include "state/file_pruning.hpp"
#include "clipboard/picture_store.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"
#include "state/page_windows.hpp"

namespace kelo::desktop {

namespace fs = std::filesystem;

namespace {

// Width of the viewer's frame beside and below the picture, in logical pixels.
constexpr double kSideMargin = 128;
constexpr double kVerticalMargin = 172;
// The window is never narrower than this, even for a tiny picture, unless the screen itself is
// narrower.
constexpr double kMinWidth = 440;
// Added to the scaled picture's height for the window's title row.
constexpr double kTitleHeight = 44;

struct PictureFacts {
  core::Hash32 hash{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes = 0;
};

// The picture of a live clip; the clip's not-found message otherwise.
std::expected<PictureFacts, std::string> live_picture(App& app, std::int64_t id) {
  // The lock is held until return, so the clip pointer stays valid while its facts are copied.
  auto history = app.state.history.lock();
  const core::Clip* clip = history->find_clip(id);
  // A clip without an image, or one no longer live now, gives the same not-found message as an
  // unknown id.
  if (!clip || !clip->image || !core::is_live(*clip, app.platform.clock.now_ms())) {
    return std::unexpected(core::CoreError::not_found(id).message());
  }
  const core::ImageInfo& image = *clip->image;
  return PictureFacts{image.hash, image.width, image.height, image.bytes};
}

// The folder exists as a real folder (not a link) readable by the user only.
std::expected<void, std::string> make_private_folder(const fs::path& folder) {
  if (std::error_code ec = create_private_folders(folder)) return std::unexpected(ec.message());
  struct stat info{};
  // lstat does not follow links, so a symlink in the folder's place fails as "not a folder".
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::unexpected(std::string("not a folder"));
  // Masking with 0777 compares only the permission bits; chmod runs only when they differ.
  if ((info.st_mode & 0777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  return {};
}

// Writes the bytes into a new private temporary file, then renames it over `final_path`.
std::expected<void, std::string> write_new_file(const fs::path& temporary, const fs::path& final_path,
                                                std::span<const std::uint8_t> bytes) {
  // O_EXCL with O_NOFOLLOW fails on any existing file or link at the temporary name instead of
  // writing through it.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::error_code ec = write_all(fd, std::as_bytes(bytes));
  // A close error is kept only when the write succeeded, so the first error is the one reported.
  if (::close(fd) != 0 && !ec) ec = std::error_code(errno, std::generic_category());
  // The rename runs only after a full write and close, so final_path holds either its old content
  // or the whole new file.
  if (!ec && ::rename(temporary.c_str(), final_path.c_str()) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    ::unlink(temporary.c_str());
    return std::unexpected(ec.message());
  }
  return {};
}

}  // namespace

// ordered_json keeps insertion order, so the keys come out in exactly this order.
std::string viewer_picture_json(const ViewerPicture& picture) {
  nlohmann::ordered_json out;
  out["id"] = picture.id;
  out["width"] = picture.width;
  out["height"] = picture.height;
  out["bytes"] = picture.bytes;
  out["key"] = picture.key;
  return out.dump();
}

ViewerPlacement place_viewer(const platform::Monitor& monitor, std::uint32_t width, std::uint32_t height) {
  // A zero, negative or non-finite scale counts as 1.
  const double s = std::isfinite(monitor.scale) && monitor.scale > 0 ? monitor.scale : 1.0;
  const platform::Rect& area = monitor.area;
  const double mx = area.x / s;
  const double my = area.y / s;
  const double mw = area.width / s;
  const double mh = area.height / s;
  // A zero dimension counts as one pixel, so the divisions below never divide by zero.
  const double pw = std::max<double>(width, 1) / s;
  const double ph = std::max<double>(height, 1) / s;
  // k shrinks the picture to fit inside the margins and never enlarges it. Scale 2 on 3840x2160
  // gives 1920x1080; a 4000x1000 picture is 2000x500, k = min(1792/2000, 908/500, 1) = 0.896, so
  // the window is 1792x492 at (64, 294).
  const double k = std::min({std::max(mw - kSideMargin, 1.0) / pw, std::max(mh - kVerticalMargin, 1.0) / ph, 1.0});
  double w = std::max(std::round(pw * k), kMinWidth);
  double h = std::round(ph * k) + kTitleHeight;
  // Clamping after kMinWidth keeps the window inside a screen narrower than that minimum.
  w = std::min(w, mw);
  h = std::min(h, mh);
  return ViewerPlacement{{w, h}, {std::round((mw - w) / 2 + mx), std::round((mh - h) / 2 + my)}};
}

platform::Result<void> open_viewer_window(App& app) {
  platform::Shell& shell = app.platform.shell;
  // An existing viewer window is reused, so it is built at most once.
  if (shell.has_window(kViewerLabel)) return {};
  platform::WebWindowOptions options = floating_panel_options(app, kViewerLabel, "viewer.html");
  options.effects = {"liquid-glass", "popover", "acrylic"};
  return shell.build_window(options);
}

std::expected<void, std::string> run_show_viewer(App& app, std::int64_t id) {
  auto facts = live_picture(app, id);
  if (!facts) return std::unexpected(facts.error());
  platform::Shell& shell = app.platform.shell;
  // The viewer is placed on the popup's monitor, so without the popup there is nowhere to put it.
  if (!shell.has_window(kPopupLabel)) return std::unexpected(std::string("the popup is gone"));
  auto monitor = shell.current_monitor(kPopupLabel);
  if (!monitor) return std::unexpected(std::string("no screen"));
  const ViewerPlacement placement = place_viewer(*monitor, facts->width, facts->height);
  const ViewerPicture picture{id, facts->width, facts->height, facts->bytes, core::short_hash_id(facts->hash)};
  *app.state.viewer_slot.lock() = picture;
  if (auto opened = open_viewer_window(app); !opened) return std::unexpected(opened.error().text);
  (void)shell.set_size(kViewerLabel, placement.size);
  (void)shell.set_position(kViewerLabel, placement.position);
  (void)shell.emit_to(kViewerLabel, kViewerEvent, viewer_picture_json(picture));
  (void)shell.show_without_focus(kViewerLabel);
  return {};
}

std::optional<ViewerPicture> current_viewer_picture(App& app) {
  std::optional<ViewerPicture> picture = *app.state.viewer_slot.lock();
  if (!picture) return std::nullopt;
  auto history = app.state.history.lock();
  const core::Clip* clip = history->find_clip(picture->id);
  // A stale slot is not cleared, only hidden while its clip is not live.
  if (!clip || !core::is_live(*clip, app.platform.clock.now_ms())) return std::nullopt;
  return picture;
}

std::expected<void, std::string> open_image(App& app, std::int64_t id) {
  const std::int64_t started_ms = app.platform.clock.now_ms();
  const auto started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  auto facts = live_picture(app, id);
  if (!facts) return std::unexpected(facts.error());

  const fs::path& folder = app.state.opened_pictures_dir;
  const std::string key = core::short_hash_id(facts->hash);
  // The name depends only on the size and hash, so opening the same picture again replaces the
  // same file.
  const fs::path final_path = folder / fmt::format("Kelo {}x{} {}.png", facts->width, facts->height, key);
  auto written = [&]() -> std::expected<void, std::string> {
    auto png = read_image_blob(app.state.images_dir(), app.state.vault, facts->hash);
    if (!png) return std::unexpected(std::string("the picture is missing or unreadable"));
    if (auto made = make_private_folder(folder); !made) return made;
    if (auto listing = list_folder(folder)) prune_old_files(started_ms, *listing);
    // The process id and the nanosecond start make the temporary's name differ between processes
    // and calls; a clock before the epoch counts as 0.
    const fs::path temporary =
        folder / fmt::format(".{}-{}.partial", app.platform.desktop.current_process_id(), std::max<std::int64_t>(started_ns, 0));
    return write_new_file(temporary, final_path, *png);
  }();
  if (!written) return std::unexpected("the picture is missing: " + written.error());

  if (auto opened = app.platform.system.open_path(final_path.string()); !opened) {
    // No picture application, say: the viewer shows the answer, the log keeps it.
    log_message("the picture could not be opened: " + opened.error().text);
    return std::unexpected(opened.error().text);
  }
  // The popup is hidden only after the picture application was started.
  hide_popup(app);
  return {};
}

}  // namespace kelo::desktop
