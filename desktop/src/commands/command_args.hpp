#pragma once
// The arguments of one page command: a JSON object read by key with fixed
// conversion rules. The object is parsed once; repeated keys are kept in
// order so that a record reader can still refuse them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelo::desktop {

enum class ArgKind {
  Integer,          // a JSON integer in the signed 64-bit range
  OptionalBool,     // true, false; missing or null: absent
  Bool,             // true or false
  Number,           // any JSON number, as a 64-bit float
  Text,             // a JSON string
  OptionalText,     // a JSON string; missing or null: absent
  OptionalInteger,  // as Integer; missing or null: absent
  IntegerList,      // an array of integers as for Integer
  TextList,         // an array of strings
  Record,           // a JSON object (or the form its reader accepts); read by the body
  OptionalRecord,   // as Record; missing or null: absent
};

// The reason part of an argument error, without key and command.
using ArgResult = std::expected<void, std::string>;

class CommandArgs {
 public:
  // `json`: the call's argument text; none when the call carries a raw body.
  explicit CommandArgs(const std::optional<std::string>& json);

  std::expected<std::int64_t, std::string> integer(std::string_view key) const;
  std::expected<std::optional<std::int64_t>, std::string> optional_integer(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  std::expected<double, std::string> number(std::string_view key) const;
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::vector<std::int64_t>, std::string> integer_list(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  // The member's value as sent (repeated keys kept, in order); its reader
  // decides the form. Null counts as missing.
  std::expected<const nlohmann::ordered_json*, std::string> record(std::string_view key) const;
  std::expected<const nlohmann::ordered_json*, std::string> optional_record(std::string_view key) const;
  // The member's JSON text, for readers that parse text themselves.
  std::expected<std::string, std::string> record_text(std::string_view key) const;

  // Whether the argument can be read as `kind`; the reason when it cannot.
  ArgResult check(std::string_view key, ArgKind kind) const;

 private:
  // The member, null for a missing key; the error when the arguments are unusable.
  std::expected<const nlohmann::ordered_json*, std::string> member(std::string_view key) const;

  nlohmann::ordered_json object_{};
  std::optional<std::string> unusable_{};  // why no argument can be read
};

// "invalid args `KEY` for command `NAME`: REASON"
std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace kelo::desktop
