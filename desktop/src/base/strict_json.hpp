#pragma once
// A strict reader for JSON files on disk: exactly one value in UTF-8, no
// byte-order mark, bounded nesting, and repeated object keys either refused or
// kept in order so that a record reader can refuse the ones it knows.
// Also the JSON string of a text, for the answers and events the program writes.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelo::desktop {

inline constexpr std::size_t kMaxJsonDepth = 128;

enum class RepeatedKeys {
  Reject,  // a key repeated in one object makes the text invalid
  Keep,    // every occurrence stays in the object, in order (look-ups see the first)
};

// The parsed value, or a short description of what is wrong. Numbers keep
// their kind: unsigned and signed integers and floating point stay apart.
std::expected<nlohmann::ordered_json, std::string> parse_strict_json(
    std::string_view text, RepeatedKeys repeated = RepeatedKeys::Reject,
    std::size_t max_depth = kMaxJsonDepth);

// The JSON string of a text (invalid UTF-8 replaced).
std::string json_text(std::string_view text);

// The string member `key` of an object, or what is wrong ("missing field
// `key`", "field `key` is not a string").
std::expected<std::string, std::string> string_field(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace kelo::desktop
