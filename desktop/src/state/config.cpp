/*
 * Turns the configuration into JSON for saving to disk and for the pages, writes it with
 * write_atomic, and reads it back through a strict parser. A missing file gives the defaults. Any
 * other file that cannot be read is first renamed aside with a millisecond suffix and made
 * private, and then the defaults are used.
 */
#include "state/config.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "state/config_values.hpp"
#include "base/private_files.hpp"
#include "base/strict_json.hpp"

namespace kelo::desktop {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 cannot come from a parsed value; if a text ever holds some,
// it is written as U+FFFD rather than failing the save.
std::string dump(const Json& value, int indent) {
  // An indent of -1 gives the compact text sent to the pages; 2 gives the pretty text saved to
  // disk.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::filesystem::path keep_unreadable_config(const std::filesystem::path& file) {
  const std::string folder = file.parent_path().string();
  // Working through a descriptor for the folder keeps the check and the rename in the same
  // directory; a bare file name uses ".".
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {};
  const std::string name = file.filename().string();
  struct stat st {};
  std::filesystem::path kept;
  // AT_SYMLINK_NOFOLLOW means only a regular file itself is moved, never a symbolic link.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock before the epoch gives a suffix of 0.
    if (ms < 0) ms = 0;
    // Never over an earlier kept file: the next millisecond instead.
    for (int attempt = 0; attempt < 100; ++attempt, ++ms) {
      const std::string aside = name + ".bad-" + std::to_string(ms);
      // RENAME_NOREPLACE fails with EEXIST when the name is taken, and then the next millisecond
      // is tried, up to 100 times. Any other error stops the attempts.
      if (::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) == 0) {
        ::fchmodat(dir, aside.c_str(), kPrivateFileMode, 0);
        kept = file.parent_path() / aside;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  ::close(dir);
  // Empty when nothing was moved.
  return kept;
}

}  // namespace

std::string_view theme_name(Theme theme) {
  switch (theme) {
    case Theme::Light:
      return "light";
    case Theme::Dark:
      return "dark";
    case Theme::System:
      break;
  }
  // System, and any value the switch does not list, is written as "system".
  return "system";
}

Config make_default_config() { return Config{}; }

core::Settings clone_settings(const core::Settings& settings) { return settings; }

nlohmann::ordered_json settings_to_json(const core::Settings& s) {
  Json j = Json::object();
  j["max_chars"] = s.max_chars;
  j["retention_days"] = s.retention_days;
  j["concealed_ttl_secs"] = s.concealed_ttl_secs;
  j["secret_ttl_secs"] = s.secret_ttl_secs;
  j["keep_concealed_briefly"] = s.keep_concealed_briefly;
  j["ignore_transient"] = s.ignore_transient;
  j["ignore_auto_generated"] = s.ignore_auto_generated;
  j["detect_secrets"] = s.detect_secrets;
  j["ignored_apps"] = s.ignored_apps;
  // An absent list is written as null, not as an empty array.
  j["offered_apps"] = s.offered_apps ? Json(*s.offered_apps) : Json(nullptr);
  j["merge_separator"] = s.merge_separator;
  j["combine_separator"] = s.combine_separator;
  j["replace_extended"] = s.replace_extended;
  j["replace_window_secs"] = s.replace_window_secs;
  j["record_images"] = s.record_images;
  j["record_remote"] = s.record_remote;
  Json sources = Json::object();
  sources["added"] = s.paste_sources.added;
  sources["removed"] = s.paste_sources.removed;
  j["paste_sources"] = std::move(sources);
  return j;
}

nlohmann::ordered_json config_to_json(const Config& c) {
  Json j = Json::object();
  j["hotkey"] = c.hotkey;
  j["skip_hotkey"] = c.skip_hotkey;
  j["skip_hotkey_on"] = c.skip_hotkey_on;
  j["theme"] = theme_name(c.theme);
  j["paste_on_enter"] = c.paste_on_enter;
  j["language"] = c.language;
  j["check_updates"] = c.check_updates;
  j["fast_append"] = c.fast_append;
  j["show_tray"] = c.show_tray;
  j["strip_formatting"] = c.strip_formatting;
  j["warn_paste"] = c.warn_paste;
  j["warn_paste_keys"] = c.warn_paste_keys;
  j["send_usage_weekly"] = c.send_usage_weekly;
  j["capture"] = settings_to_json(c.capture);
  return j;
}

// Appends to out rather than replacing it.
void write_config_json(std::string& out, const Config& config) { out += dump(config_to_json(config), -1); }

void write_settings_json(std::string& out, const core::Settings& settings) {
  out += dump(settings_to_json(settings), -1);
}

std::string config_pretty_text(const Config& config) { return dump(config_to_json(config), 2); }

Config load_config(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file, kMaxConfigFileBytes);
  std::optional<Config> config;
  if (bytes) {
    // Repeated keys are kept so that the record reader refuses a repeated
    // member and still skips a repeated unknown key.
    if (auto document = parse_strict_json(*bytes, RepeatedKeys::Keep)) {
      if (auto record = read_config_value(*document)) config = std::move(*record);
    }
  } else if (bytes.error() == std::errc::no_such_file_or_directory) {
    // A missing file is not an error: there is nothing to keep aside.
    return make_default_config();
  }
  // Any other read failure, a parse failure or a rejected record ends up below.
  if (config) return std::move(*config);
  // The next save would overwrite the user's file: it is kept aside first.
  const std::filesystem::path kept = keep_unreadable_config(file);
  // When the rename failed, nothing is logged, and the defaults are returned all the same.
  if (!kept.empty()) {
    log_message("the configuration does not read; the defaults are used and the file is kept as " +
                kept.filename().string());
  }
  return make_default_config();
}

std::expected<void, std::error_code> save_config(const Config& config, const std::filesystem::path& file) {
  return write_atomic(file, config_pretty_text(config));
}

platform::Result<void> emit_config(platform::Shell& shell, const Config& config) {
  std::string payload;
  write_config_json(payload, config);
  // The pages receive the compact form, while the disk receives the pretty one.
  return shell.emit(kConfigEvent, payload);
}

}  // namespace kelo::desktop
