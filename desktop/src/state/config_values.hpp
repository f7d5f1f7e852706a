#pragma once
// Reading a Config and its parts from a command's JSON value, and answering
// the commands that return a Config. The file reader uses the same rules.
// Failures are error texts in the JSON reader's usual wording, e.g.
// "invalid type: floating point `10.0`, expected usize".

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/config.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

inline constexpr std::size_t kConfigFieldCount = 14;
inline constexpr std::size_t kSettingsFieldCount = 17;

// The member number of a key (exact bytes); the field count for any other key.
std::size_t config_field_index(std::string_view key);
std::size_t settings_field_index(std::string_view key);

// An object or an array of the members in declaration order; missing members
// take their defaults, unknown keys are skipped.
std::expected<Config, std::string> read_config_value(const nlohmann::json& value);
// The same over a file's document (repeated keys kept): a repeated member is an error.
std::expected<Config, std::string> read_config_value(const nlohmann::ordered_json& value);

// "system", "light", "dark", or an object with one of those keys and null.
std::expected<Theme, std::string> read_theme_value(const nlohmann::json& value);
std::expected<Theme, std::string> read_theme(std::string_view name);

// A name out of `names` in the same two forms as the theme: gives its index.
std::expected<std::size_t, std::string> read_unit_variant(const nlohmann::ordered_json& value,
                                                          std::span<const std::string_view> names);

// Members left out take the default settings, except `offered_apps` (absent)
// and `paste_sources` (two empty lists).
std::expected<core::Settings, std::string> read_settings_value(const nlohmann::json& value);

// An object with both `added` and `removed`, or an array of exactly those two.
std::expected<core::SourceChoices, std::string> read_source_choices_value(const nlohmann::json& value);

// Answers `get_config` and `default_config`: the compact JSON form of the
// record, or the error text unchanged (as a JSON string).
void write_config_result(platform::Responder& reply, const std::expected<Config, std::string>& result);

// Steps through an array of texts: nothing at the end, the next text, or the
// error "invalid type: ..., expected a string" (the element is passed either way).
std::expected<std::optional<std::string>, std::string> next_json_string(
    nlohmann::json::const_iterator& position, nlohmann::json::const_iterator end);

}  // namespace kelo::desktop
