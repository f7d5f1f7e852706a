/*
 * Resolves the program's three per-user folders in a fixed order (data, then configuration, then
 * local data), each one the platform's known folder joined with the application identifier and
 * created private. The first failure stops the search and returns that folder's message, so no
 * later folder is looked up or created.
 */
#include "base/app_folders.hpp"

#include "base/private_files.hpp"

namespace kelo::desktop {

namespace {

std::expected<std::filesystem::path, std::string> app_folder(platform::System& system, platform::KnownFolder folder,
                                                             std::string_view name, std::string_view app_id) {
  auto base = system.known_folder(folder);
  if (!base) return std::unexpected("the " + std::string(name) + " folder cannot be found: " + base.error().text);
  std::filesystem::path path = *base / app_id;
  // A non-zero error code means creation failed, and the joined path is named in the message so
  // the user can find it.
  if (std::error_code ec = create_private_folders(path)) {
    return std::unexpected("the " + std::string(name) + " folder " + path.string() + " cannot be created: " + ec.message());
  }
  return path;
}

}  // namespace

std::expected<AppFolders, std::string> find_app_folders(platform::System& system, std::string_view app_id) {
  auto data = app_folder(system, platform::KnownFolder::RoamingData, "data", app_id);
  if (!data) return std::unexpected(data.error());
  auto config = app_folder(system, platform::KnownFolder::Config, "configuration", app_id);
  if (!config) return std::unexpected(config.error());
  auto local = app_folder(system, platform::KnownFolder::LocalData, "local data", app_id);
  if (!local) return std::unexpected(local.error());
  return AppFolders{std::move(*data), std::move(*config), std::move(*local)};
}

}  // namespace kelo::desktop
