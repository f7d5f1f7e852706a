/*
 * Deletes files in the state folders that no clip, ignored application or opened-picture rule
 * still needs. prune_files first gathers the needed names from the config and the history. Each
 * pruner then lists its folder with list_folder and removes, through remove_as_file, every entry
 * its rule does not keep. prune_old_files finally ages out opened pictures from a fresh listing.
 * The locks are taken in the order config, history, icon cache, and the config lock is released
 * before the history lock is taken.
 */
#include "state/file_pruning.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "state/app_state.hpp"
#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/core/text.hpp"

namespace kelo::desktop {

namespace {

constexpr std::string_view kPngSuffix = ".png";

std::optional<std::int64_t> own_modified_ms(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  // Whole seconds plus the nanosecond part truncated to milliseconds: 5 s and 250,999,999 ns give
  // 5250.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

// The word an opened picture's name carries its picture key in: the part of
// the stem after its last space; none for a name that is not ".png".
std::optional<std::string_view> opened_picture_word(std::string_view name) {
  if (!name.ends_with(kPngSuffix)) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - kPngSuffix.size());
  const std::size_t space = stem.rfind(' ');
  // With no space the whole stem is the word. "abc.png" gives "abc", "x y.png" gives "y", and "x
  // .png" gives an empty word, which every kept name starts with.
  return space == std::string_view::npos ? stem : stem.substr(space + 1);
}

}  // namespace

std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<FolderEntry> entries;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    // A failure part-way ends the listing, but the entries gathered so far are still returned
    // rather than none.
    if (error) break;
    const std::filesystem::path& path = it->path();
    entries.push_back({path, core::to_valid_utf8(path.filename().native()), own_modified_ms(path)});
  }
  return entries;
}

// unlink does not remove directories, so folders stay.
void remove_as_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

void prune_folder_except(const std::filesystem::path& folder, const NameSet& keep) {
  const auto entries = list_folder(folder);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    if (!keep.contains(entry.name)) remove_as_file(entry.path);
  }
}

void prune_images(const std::filesystem::path& images_dir, const NameSet& picture_names) {
  const auto entries = list_folder(images_dir);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    if (!picture_names.contains(picture_name_of_file(entry.name))) remove_as_file(entry.path);
  }
}

void prune_opened_pictures(const std::filesystem::path& folder, const NameSet& keep) {
  const auto entries = list_folder(folder);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    const auto word = opened_picture_word(entry.name);
    bool needed = false;
    if (word) {
      for (const std::string& name : keep) {
        // A prefix test: the file stays if any kept name starts with the word.
        if (name.starts_with(*word)) {
          needed = true;
          break;
        }
      }
    }
    if (!needed) remove_as_file(entry.path);
  }
}

void prune_old_files(std::int64_t now_ms, const std::vector<FolderEntry>& listing) {
  for (const FolderEntry& entry : listing) {
    if (!entry.modified_ms) continue;
    const std::int64_t written = *entry.modified_ms;
    // Example: now 7,200,000 and written 3,600,000 give an age of 3,600,000, exactly the lifetime,
    // so the file is removed. A file written one millisecond later stays.
    if (written > now_ms) continue;
    // Exact in unsigned arithmetic once written <= now.
    const std::uint64_t age = static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(written);
    if (age >= static_cast<std::uint64_t>(kOpenedPictureLifetimeMs)) remove_as_file(entry.path);
  }
}

NameSet needed_app_ids(const core::History& history, const std::vector<std::string>& ignored_apps) {
  NameSet ids(ignored_apps.begin(), ignored_apps.end());
  for (const std::string_view id : core::collect_source_bundles(history.clips)) ids.emplace(id);
  return ids;
}

NameSet needed_picture_names(const core::History& history) {
  NameSet names;
  for (const core::Clip& clip : history.clips) {
    if (clip.image) names.insert(picture_file_name(clip.image->hash));
  }
  return names;
}

void prune_files(AppState& state, platform::Clock& clock) {
  // The temporary lock ends with this statement, so the config lock is released before the history
  // lock is taken.
  const std::vector<std::string> ignored_apps = state.config.lock()->capture.ignored_apps;
  const auto history = state.history.lock();

  const NameSet app_ids = needed_app_ids(*history, ignored_apps);
  NameSet icon_names;
  for (const std::string& app_id : app_ids) icon_names.insert(icon_file_name(state.vault, app_id));
  prune_folder_except(state.icons_dir(), icon_names);
  // Cache entries are compared by their key with app_ids, not with the icon file names.
  std::erase_if(*state.icon_cache.lock(), [&](const auto& entry) { return !app_ids.contains(entry.first); });

  const NameSet picture_names = needed_picture_names(*history);
  prune_images(state.images_dir(), picture_names);
  prune_opened_pictures(state.opened_pictures_dir, picture_names);
  // The folder is listed again after the pruning above, so only files still present are aged.
  if (const auto listing = list_folder(state.opened_pictures_dir)) prune_old_files(clock.now_ms(), *listing);
}

}  // namespace kelo::desktop
