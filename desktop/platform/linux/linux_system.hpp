#pragma once
// The platform System on a Linux desktop: XDG folders, key protection through
// the Secret Service, installed applications from .desktop files and program
// folders, the OS version from os-release and uname, and the opener.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelo/platform/system.hpp"
#include "single_instance.hpp"

namespace kelo::platform::linux_desktop {

struct SearchRoots {
  std::vector<std::filesystem::path> desktop_file_dirs;  // folders of .desktop files
  std::vector<std::filesystem::path> program_dirs;       // folders of executables
  std::vector<std::filesystem::path> opt_dirs;           // folders of per-application folders (/opt)
};

// Where applications are looked for, from the XDG variables and $PATH.
SearchRoots default_search_roots();

// Installed applications among the given names (lower-case executable names).
std::vector<InstalledApp> find_apps_in(const SearchRoots& roots, const std::vector<std::string>& exe_names);

// A version part as the diagnostics may show it: control characters become
// spaces and at most 100 characters are kept; none when nothing is left.
std::optional<std::string> clean_os_version_part(std::string_view text);

// "PRETTY_NAME" of an os-release file, cleaned; none without one.
std::optional<std::string> read_os_release(const std::filesystem::path& file);

class LinuxSystem final : public System {
 public:
  Result<std::filesystem::path> known_folder(KnownFolder folder) override;
  using System::protect;
  Result<Bytes> protect(std::span<const std::uint8_t> secret, const ProtectPrompt& prompt) override;
  Result<Bytes> unprotect(std::span<const std::uint8_t> blob) override;
  std::vector<InstalledApp> find_installed_apps(const std::vector<std::string>& exe_names) override;
  std::optional<std::string> app_name(std::string_view app_id) override;
  // The icon of the .desktop entry of the app id; for a .desktop path, that file's.
  Result<IconImage> extract_icon(std::string_view app_id, std::string_view exe_path, std::uint32_t size) override;
  // The distribution's PRETTY_NAME and the kernel release.
  OsVersionParts os_version_parts() override;
  bool reduce_transparency() override;
  Result<bool> autostart_enabled(std::string_view app_id) override;
  Result<void> set_autostart(std::string_view app_id, bool enabled) override;
  Result<void> open_path(std::string_view path_or_url) override;
  Result<void> reveal_path(std::string_view path) override;
  void show_error_box(std::string_view caption, std::string_view message) override;
  // Needs the main poster (set_main_poster) to call the handler on the main loop.
  Result<bool> claim_single_instance(std::string_view app_id, SecondInstanceHandler handler,
                                     bool hand_over) override;

  void set_main_poster(MainPoster post) { post_ = std::move(post); }
  // Shows the box after the line on standard error (the GTK platform's dialog).
  void set_error_box(std::function<void(std::string_view caption, std::string_view message)> box) {
    error_box_ = std::move(box);
  }

 private:
  MainPoster post_;
  std::function<void(std::string_view, std::string_view)> error_box_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace kelo::platform::linux_desktop
