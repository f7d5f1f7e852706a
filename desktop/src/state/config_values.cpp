/*
 * Turns JSON values into a Config, its capture Settings, their SourceChoices and a Theme, and
 * words every failure the way the JSON reader does. read_config, read_settings and
 * read_source_choices each start from a base record and give read_members a lambda that takes a
 * member index. read_members maps an object's keys or an array's positions to indexes in
 * kConfigFields, kSettingsFields or kSourceChoicesFields, and the lambda's switch picks the value
 * reader for that index. The value readers check the JSON kind and build their texts through
 * describe and invalid_type, invalid_value or invalid_length. The templates serve both
 * nlohmann::json and ordered_json, and the exported functions at the end wrap them.
 */
#include "state/config_values.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>

namespace kelo::desktop {

namespace {

template <class T>
using Result = std::expected<T, std::string>;

// The member names in declaration order. A name's position is the index that read_config's switch
// and the array form use, so reordering this table without the switch sends values to the wrong
// members.
constexpr std::array<std::string_view, kConfigFieldCount> kConfigFields{
    "hotkey",     "skip_hotkey",      "skip_hotkey_on", "theme",           "paste_on_enter",
    "language",   "check_updates",    "fast_append",    "show_tray",       "strip_formatting",
    "warn_paste", "warn_paste_keys",  "send_usage_weekly", "capture"};

// The same positional rule applies to read_settings' switch; index 16, the last, falls to its
// default case.
constexpr std::array<std::string_view, kSettingsFieldCount> kSettingsFields{
    "max_chars",         "retention_days",  "concealed_ttl_secs",  "secret_ttl_secs",
    "keep_concealed_briefly", "ignore_transient", "ignore_auto_generated", "detect_secrets",
    "ignored_apps",      "offered_apps",    "merge_separator",     "combine_separator",
    "replace_extended",  "replace_window_secs", "record_images",   "record_remote",
    "paste_sources"};

constexpr std::array<std::string_view, 2> kSourceChoicesFields{"added", "removed"};

// Linear search on exact bytes. Returns names.size() for an absent key, which callers test as not
// found.
std::size_t index_of(std::span<const std::string_view> names, std::string_view key) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  return names.size();
}

// fmt prints the shortest form, so 10.0 comes out as "10". With no '.', no exponent and no letter
// of inf or nan, ".0" is appended to give "10.0". "1e+20" and "inf" stay as they are.
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

// What was found, in the words of the error messages.
template <class Json>
std::string describe(const Json& v) {
  using Kind = typename Json::value_t;
  // Example texts: integer `-1`, boolean `true`, floating point `10.0`, and a string shown quoted
  // and escaped by dump with invalid UTF-8 replaced.
  switch (v.type()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return fmt::format("boolean `{}`", v.template get<bool>());
    case Kind::number_integer:
      return fmt::format("integer `{}`", v.template get<std::int64_t>());
    case Kind::number_unsigned:
      return fmt::format("integer `{}`", v.template get<std::uint64_t>());
    case Kind::number_float:
      return fmt::format("floating point `{}`", float_text(v.template get<double>()));
    case Kind::string:
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
    default:
      return "a value";
  }
}

template <class Json>
std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

template <class Json>
std::unexpected<std::string> invalid_value(const Json& found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

std::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
  return std::unexpected(fmt::format("invalid length {}, expected {}", length, expected));
}

template <class T>
Result<void> assign(T& field, Result<T>&& value) {
  // On failure the field keeps its old value and only the error text moves on; the caller then
  // drops the whole record.
  if (!value) return std::unexpected(std::move(value.error()));
  field = std::move(*value);
  return {};
}

// ---- values ----

template <class Json>
Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.template get<std::string>();
}

template <class Json>
Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.template get<bool>();
}

template <class Json>
Result<std::uint64_t> read_usize(const Json& v) {
  using Kind = typename Json::value_t;
  // A non-negative integer may arrive as either kind. -1 gives "invalid value: integer `-1`,
  // expected usize", while 10.0 or "10" gives an invalid type.
  if (v.type() == Kind::number_unsigned) return v.template get<std::uint64_t>();
  if (v.type() == Kind::number_integer) {
    const auto n = v.template get<std::int64_t>();
    if (n < 0) return invalid_value(v, "usize");
    return static_cast<std::uint64_t>(n);
  }
  return invalid_type(v, "usize");
}

template <class Json>
Result<std::int64_t> read_i64(const Json& v) {
  using Kind = typename Json::value_t;
  if (v.type() == Kind::number_integer) return v.template get<std::int64_t>();
  // The parser stores non-negative numbers as unsigned, so this is the usual path for positive
  // values. Values of 2^63 and above do not fit and are an invalid value.
  if (v.type() == Kind::number_unsigned) {
    const auto n = v.template get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value(v, "i64");
    return static_cast<std::int64_t>(n);
  }
  return invalid_type(v, "i64");
}

template <class Json>
Result<std::vector<std::string>> read_strings(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& element : v) {
    auto text = read_string(element);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

template <class Json>
Result<std::optional<std::vector<std::string>>> read_optional_strings(const Json& v) {
  // null becomes an absent list, which differs from an empty one: [] gives an empty vector.
  if (v.is_null()) return std::nullopt;
  auto list = read_strings(v);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::optional(std::move(*list));
}

// What an unknown variant name is checked against, in the reader's words.
std::string expected_names(std::span<const std::string_view> names) {
  // One name gives `a` and two give `a` or `b`. The three theme names give one of `system`,
  // `light`, `dark`.
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text.append(i == 0 ? "" : ", ").append("`").append(names[i]).append("`");
  }
  return text;
}

Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names) {
  const std::size_t index = index_of(names, name);
  if (index == names.size()) {
    return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)));
  }
  return index;
}

template <class Json>
Result<std::size_t> read_unit_variant_json(const Json& v, std::span<const std::string_view> names) {
  // Two forms are accepted: a bare name such as "dark", or an object of exactly one key with a
  // null value, such as {"dark": null}. Both give index 2 for the theme.
  if (v.is_string()) return variant_index(v.template get_ref<const std::string&>(), names);
  if (!v.is_object()) return invalid_type(v, "string or map");
  if (v.size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
  const auto& [name, inner] = *v.template get_ref<const typename Json::object_t&>().begin();
  auto index = variant_index(name, names);
  // An unknown name is reported before the inner value is looked at. {"dark": 1} fails with
  // invalid type: integer `1`, expected unit.
  if (index && !inner.is_null()) return invalid_type(inner, "unit");
  return index;
}

constexpr std::array<std::string_view, 3> kThemeNames{"system", "light", "dark"};

template <class Json>
Result<Theme> read_theme_json(const Json& v) {
  auto index = read_unit_variant_json(v, kThemeNames);
  if (!index) return std::unexpected(std::move(index.error()));
  // The index equals the enum value because kThemeNames follows the declaration order System,
  // Light, Dark.
  return static_cast<Theme>(*index);
}

// ---- records ----

// Feeds each known member of an object, or each element of an array, to
// `read_field(index, value)`; gives which members occurred.
template <class Json, class ReadField>
Result<std::vector<bool>> read_members(const Json& value, std::string_view record,
                                       std::span<const std::string_view> names, ReadField read_field) {
  std::vector<bool> seen(names.size(), false);
  if (value.is_object()) {
    // Object form: unknown keys are skipped silently. A key seen twice is an error even when both
    // values are valid, and this can only happen where the document keeps repeated keys.
    for (const auto& [key, member] : value.template get_ref<const typename Json::object_t&>()) {
      const std::size_t i = index_of(names, key);
      if (i == names.size()) continue;
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", names[i]));
      seen[i] = true;
      if (auto read = read_field(i, member); !read) return std::unexpected(std::move(read.error()));
    }
    return seen;
  }
  // Array form is positional: element i fills member i. Elements are read before the length check,
  // so a bad element is reported ahead of an overlong array. For Config, 15 elements read 14 and
  // then fail with invalid length 15. A short array leaves the rest unseen.
  if (value.is_array()) {
    const auto& elements = value.template get_ref<const typename Json::array_t&>();
    for (std::size_t i = 0; i < elements.size() && i < names.size(); ++i) {
      seen[i] = true;
      if (auto read = read_field(i, elements[i]); !read) return std::unexpected(std::move(read.error()));
    }
    if (elements.size() > names.size()) return invalid_length(elements.size(), "fewer elements in array");
    return seen;
  }
  // Any other kind, for example a string, fails with invalid type and the record name, such as
  // "expected struct Config".
  return invalid_type(value, record);
}

template <class Json>
Result<core::SourceChoices> read_source_choices(const Json& value) {
  // Unlike the other records, both members are required, so a short array is refused before any
  // reading: [["a"]] gives invalid length 1.
  if (value.is_array() && value.size() < 2) {
    return invalid_length(value.size(), "struct SourceChoices with 2 elements");
  }
  core::SourceChoices choices;
  auto seen = read_members(value, "struct SourceChoices", kSourceChoicesFields,
                           [&](std::size_t i, const Json& v) {
                             // Index 0 is added and 1 is removed. No larger index arrives, because
                             // unknown keys are skipped and arrays stop at two elements.
                             return assign(i == 0 ? choices.added : choices.removed, read_strings(v));
                           });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // An object that lacks a key fails with missing field `added` or `removed`, checked in that
  // order.
  for (std::size_t i = 0; i < kSourceChoicesFields.size(); ++i) {
    if (!(*seen)[i]) return std::unexpected(fmt::format("missing field `{}`", kSourceChoicesFields[i]));
  }
  return choices;
}

template <class Json>
Result<core::Settings> read_settings(const Json& value) {
  // The base is the defaults, but with offered_apps absent and paste_sources empty. Those two
  // therefore differ from default_settings when they are left out.
  core::Settings s = core::default_settings();
  s.offered_apps.reset();
  s.paste_sources = {};
  auto field = [&s](std::size_t i, const Json& v) -> Result<void> {
    switch (i) {
      case 0: return assign(s.max_chars, read_usize(v));
      case 1: return assign(s.retention_days, read_i64(v));
      case 2: return assign(s.concealed_ttl_secs, read_i64(v));
      case 3: return assign(s.secret_ttl_secs, read_i64(v));
      case 4: return assign(s.keep_concealed_briefly, read_bool(v));
      case 5: return assign(s.ignore_transient, read_bool(v));
      case 6: return assign(s.ignore_auto_generated, read_bool(v));
      case 7: return assign(s.detect_secrets, read_bool(v));
      case 8: return assign(s.ignored_apps, read_strings(v));
      case 9: return assign(s.offered_apps, read_optional_strings(v));
      case 10: return assign(s.merge_separator, read_string(v));
      case 11: return assign(s.combine_separator, read_string(v));
      case 12: return assign(s.replace_extended, read_bool(v));
      case 13: return assign(s.replace_window_secs, read_i64(v));
      case 14: return assign(s.record_images, read_bool(v));
      case 15: return assign(s.record_remote, read_bool(v));
      default: return assign(s.paste_sources, read_source_choices(v));
    }
  };
  auto seen = read_members(value, "struct Settings", kSettingsFields, field);
  if (!seen) return std::unexpected(std::move(seen.error()));
  return s;
}

template <class Json>
Result<Config> read_config(const Json& value) {
  // When capture is omitted it keeps the full default settings. Only a capture that is present
  // goes through read_settings and its reduced base.
  Config c = make_default_config();
  auto field = [&c](std::size_t i, const Json& v) -> Result<void> {
    switch (i) {
      case 0: return assign(c.hotkey, read_string(v));
      case 1: return assign(c.skip_hotkey, read_string(v));
      case 2: return assign(c.skip_hotkey_on, read_bool(v));
      case 3: return assign(c.theme, read_theme_json(v));
      case 4: return assign(c.paste_on_enter, read_bool(v));
      case 5: return assign(c.language, read_string(v));
      case 6: return assign(c.check_updates, read_bool(v));
      case 7: return assign(c.fast_append, read_bool(v));
      case 8: return assign(c.show_tray, read_bool(v));
      case 9: return assign(c.strip_formatting, read_bool(v));
      case 10: return assign(c.warn_paste, read_bool(v));
      case 11: return assign(c.warn_paste_keys, read_bool(v));
      case 12: return assign(c.send_usage_weekly, read_bool(v));
      default: return assign(c.capture, read_settings(v));
    }
  };
  auto seen = read_members(value, "struct Config", kConfigFields, field);
  if (!seen) return std::unexpected(std::move(seen.error()));
  return c;
}

}  // namespace

std::size_t config_field_index(std::string_view key) { return index_of(kConfigFields, key); }
std::size_t settings_field_index(std::string_view key) { return index_of(kSettingsFields, key); }

std::expected<Config, std::string> read_config_value(const nlohmann::json& value) { return read_config(value); }
std::expected<Config, std::string> read_config_value(const nlohmann::ordered_json& value) {
  return read_config(value);
}

std::expected<Theme, std::string> read_theme_value(const nlohmann::json& value) { return read_theme_json(value); }

// Only the bare name is accepted here; the object form is not.
std::expected<Theme, std::string> read_theme(std::string_view name) {
  auto index = variant_index(name, kThemeNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Theme>(*index);
}

std::expected<std::size_t, std::string> read_unit_variant(const nlohmann::ordered_json& value,
                                                          std::span<const std::string_view> names) {
  return read_unit_variant_json(value, names);
}

std::expected<core::Settings, std::string> read_settings_value(const nlohmann::json& value) {
  return read_settings(value);
}

std::expected<core::SourceChoices, std::string> read_source_choices_value(const nlohmann::json& value) {
  return read_source_choices(value);
}

void write_config_result(platform::Responder& reply, const std::expected<Config, std::string>& result) {
  if (!result) {
    // The error text is sent as a JSON string literal, with quotes and escapes, for example
    // "\"missing field `added`\"". A success sends the compact record.
    reply.reject(nlohmann::json(result.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  std::string out;
  write_config_json(out, *result);
  reply.resolve(std::move(out));
}

std::expected<std::optional<std::string>, std::string> next_json_string(nlohmann::json::const_iterator& position,
                                                                        nlohmann::json::const_iterator end) {
  if (position == end) return std::nullopt;
  const nlohmann::json& element = *position;
  // The position moves on before the type check, so after an error the caller can still continue
  // from the next element.
  ++position;
  if (!element.is_string()) return invalid_type(element, "a string");
  return std::optional(element.get<std::string>());
}

}  // namespace kelo::desktop
