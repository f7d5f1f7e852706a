#pragma once
// Removal of the files nothing needs any more: icons of applications no clip
// and no ignored-list entry names, pictures and thumbnails of clips that are
// gone, and opened pictures that are gone or an hour old. Pruning is silent:
// a folder that cannot be listed is skipped and a file that cannot be removed
// stays for the next call. Folders inside the pruned folders always stay.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelo/core/history.hpp"
#include "kelo/platform/clock.hpp"

namespace kelo::desktop {

class AppState;

using NameSet = std::unordered_set<std::string>;

// Opened pictures are kept at most this long after their last write.
inline constexpr std::int64_t kOpenedPictureLifetimeMs = 60 * 60 * 1000;

// One entry of a folder listing.
struct FolderEntry {
  std::filesystem::path path;
  // The file name as UTF-8, invalid bytes replaced by U+FFFD.
  std::string name;
  // The entry's own last write (a link's, not its target's), in ms since the
  // Unix epoch; none when it cannot be read.
  std::optional<std::int64_t> modified_ms;
};

// The folder's entries; none when it cannot be listed. Entries that cannot
// be read are left out.
std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// Removes `path` as a file (a folder stays); failures are ignored.
void remove_as_file(const std::filesystem::path& path);

// Removes every file of `folder` whose name is not in `keep`.
void prune_folder_except(const std::filesystem::path& folder, const NameSet& keep);

// Removes every file of the images folder whose picture name (a thumbnail
// counts as its picture) is not in `picture_names`.
void prune_images(const std::filesystem::path& images_dir, const NameSet& picture_names);

// Keeps only ".png" files whose last space-separated word of the stem begins
// one of `keep` (opened pictures carry their picture's 16-hex key there).
// An empty `keep` empties the folder of files.
void prune_opened_pictures(const std::filesystem::path& folder, const NameSet& keep);

// Removes the listed entries last written at least an hour before `now_ms`;
// an entry dated in the future stays.
void prune_old_files(std::int64_t now_ms, const std::vector<FolderEntry>& listing);

// The app ids whose icons are needed: every clip's source bundle (memory-only
// secrets included) and the ignored applications.
NameSet needed_app_ids(const core::History& history, const std::vector<std::string>& ignored_apps);

// The picture file names of every picture clip in memory.
NameSet needed_picture_names(const core::History& history);

// Deletes the icons, pictures, thumbnails and opened pictures nothing needs
// and drops the icon cache entries of applications nothing names. Copies the
// ignored applications under the config lock first, then holds the history
// lock for the whole scan and takes the icon cache lock inside it.
void prune_files(AppState& state, platform::Clock& clock);

}  // namespace kelo::desktop
