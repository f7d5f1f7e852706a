/*
 * Turns a Config and its capture settings into ordered JSON whose key order matches the assignment
 * order below, and back again. The same JSON is written compact for the shell event and indented
 * by two spaces for the file. Loading reads at most kMaxConfigFileBytes, parses strictly and
 * passes the document to read_config_value. Any failure on the way yields the whole default
 * config, never a partly read one. Saving goes through write_atomic.
 */
#include "app/config.hpp"

#include "app/atomic_file.hpp"
#include "app/config_values.hpp"
#include "app/private_files.hpp"
#include "app/strict_json.hpp"

namespace kelo::desktop {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 cannot come from a parsed value; if a text ever holds some,
// it is written as U+FFFD rather than failing the save.
std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view theme_name(Theme theme) {
  // Theme::System falls through to "system".
  switch (theme) {
    case Theme::Light:
      return "light";
    case Theme::Dark:
      return "dark";
    case Theme::System:
      break;
  }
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
  // An unset list of offered apps is written as null, not as an empty array.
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

// An indent of -1 gives the JSON on a single line.
void write_config_json(std::string& out, const Config& config) { out += dump(config_to_json(config), -1); }

void write_settings_json(std::string& out, const core::Settings& settings) {
  out += dump(settings_to_json(settings), -1);
}

std::string config_pretty_text(const Config& config) { return dump(config_to_json(config), 2); }

Config load_config(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file, kMaxConfigFileBytes);
  // A file that is missing, unreadable or larger than the limit gives the defaults.
  if (!bytes) return make_default_config();
  // Repeated keys are kept so that the record reader refuses a repeated member
  // and still skips a repeated unknown key.
  auto document = parse_strict_json(*bytes, RepeatedKeys::Keep);
  if (!document) return make_default_config();
  auto config = read_config_value(*document);
  // Values that fail read_config_value also give the defaults, not a partial config.
  if (!config) return make_default_config();
  return std::move(*config);
}

std::expected<void, std::error_code> save_config(const Config& config, const std::filesystem::path& file) {
  // Writes the indented form via write_atomic.
  return write_atomic(file, config_pretty_text(config));
}

platform::Result<void> emit_config(platform::Shell& shell, const Config& config) {
  std::string payload;
  write_config_json(payload, config);
  // Sends the compact JSON under kConfigEvent.
  return shell.emit(kConfigEvent, payload);
}

}  // namespace kelo::desktop
