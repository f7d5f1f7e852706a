/*
 * Builds the app-id index from GIO's list of installed applications and reads single .desktop
 * files directly. read_desktop_apps offers each visible entry under several derived ids and keeps
 * the first entry offered for any id. find_desktop_app looks an id up, and read_desktop_file reads
 * entries GIO leaves out.
 */
#include "desktop_apps.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "kelo/core/text.hpp"

namespace kelo::platform::linux_desktop {

namespace {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

// An empty input yields an empty id, which offer skips.
std::string lower_base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return core::to_lower_full(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The program's real file: a bare name is looked up on $PATH, links resolved.
std::string real_program(const char* program) {
  // Gives the absolute path of a bare name found on PATH; canonical then resolves links, and any
  // failure gives an empty string.
  GString_ found(g_find_program_in_path(program));
  if (!found) return {};
  std::error_code ec;
  const auto real = std::filesystem::canonical(found.get(), ec);
  return ec ? std::string() : real.string();
}

// A file icon gives its absolute path and a themed icon its first name; any other kind of icon
// gives none.
std::string icon_of(GAppInfo* info) {
  GIcon* icon = g_app_info_get_icon(info);
  if (!icon) return {};
  if (G_IS_FILE_ICON(icon)) {
    GString_ path(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
    return path ? std::string(path.get()) : std::string();
  }
  if (G_IS_THEMED_ICON(icon)) {
    const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
    return names && names[0] ? std::string(names[0]) : std::string();
  }
  return {};
}

}  // namespace

DesktopAppIndex read_desktop_apps() {
  DesktopAppIndex index;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item; item = item->next) {
    GAppInfo* info = G_APP_INFO(item->data);
    if (!G_IS_DESKTOP_APP_INFO(info) || g_desktop_app_info_get_is_hidden(G_DESKTOP_APP_INFO(info))) continue;
    const char* name = g_app_info_get_name(info);
    if (!name) continue;
    const DesktopAppEntry entry{name, icon_of(info)};
    // try_emplace leaves an id that an earlier entry already took unchanged, so the first offer
    // wins.
    const auto offer = [&](std::string id) {
      if (!id.empty()) index.try_emplace(std::move(id), entry);
    };
    if (const char* exec = g_app_info_get_executable(info); exec && *exec) {
      // Example: Exec "foo" that links to "/opt/foo/foo-bin" offers both "foo" and "foo-bin".
      offer(lower_base_name(exec));
      offer(lower_base_name(real_program(exec)));
    }
    GString_ try_exec(g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(info), "TryExec"));
    if (try_exec) offer(lower_base_name(try_exec.get()));
    if (const char* id = g_app_info_get_id(info)) {
      std::string_view text = id;
      // Drops ".desktop" (8 characters), so "org.example.App.desktop" is offered as
      // "org.example.App".
      if (text.ends_with(".desktop")) text.remove_suffix(8);
      offer(std::string(text));
    }
  }
  // Releases every GAppInfo reference and the list itself.
  g_list_free_full(all, g_object_unref);
  return index;
}

std::optional<DesktopAppEntry> read_desktop_file(const std::filesystem::path& file) {
  // Read as a key file: GIO's own reading drops an entry whose program it
  // cannot find, and a Flatpak's runs through "flatpak", found or not here.
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  // Name is read for the current locale, falling back to the untranslated value; a missing key
  // gives an empty name.
  GString_ name(g_key_file_get_locale_string(keys.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
  GString_ icon(g_key_file_get_string(keys.get(), group, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr));
  DesktopAppEntry entry{name ? name.get() : "", icon ? icon.get() : ""};
  // A theme name written with its file's ending, as GIO reads it too.
  if (!entry.icon.empty() && entry.icon.front() != '/') {
    for (std::string_view ending : {".png", ".svg", ".xpm"}) {
      // Example: "viewer.png" becomes "viewer"; absolute paths keep their ending.
      if (entry.icon.ends_with(ending)) entry.icon.resize(entry.icon.size() - ending.size());
    }
  }
  return entry;
}

std::optional<DesktopAppEntry> find_desktop_app(const DesktopAppIndex& index, std::string_view app_id) {
  // The transparent comparator lets a string_view look up a key without building a string.
  const auto it = index.find(app_id);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace kelo::platform::linux_desktop
