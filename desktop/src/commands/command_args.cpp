/*
 * Reads a page command's arguments from its JSON text. The constructor parses the text once,
 * strictly, keeping repeated keys. If the text is absent, is not valid JSON, or is not an object,
 * the constructor records why, and every reader then returns that reason. Each typed reader asks
 * member for the first value under its key and then applies its conversion. Required readers
 * report a missing key. Optional readers treat a missing key or null as absent. A wrong type
 * yields a message naming what was found. check runs the reader for one ArgKind and keeps only
 * success or the reason.
 */
#include "commands/command_args.hpp"

#include <limits>

#include "base/strict_json.hpp"

namespace kelo::desktop {

namespace {

using Json = nlohmann::ordered_json;

// Describes a rejected value for error messages. A float is printed, because it may be an integer
// too large for 64 bits. Other kinds are named only by their type, so a string's content is never
// repeated.
std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "found null";
    case Json::value_t::boolean: return "found a boolean";
    case Json::value_t::string: return "found a string";
    case Json::value_t::array: return "found an array";
    case Json::value_t::object: return "found an object";
    case Json::value_t::number_float: return "found the number " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "found an integer";
    default: return "found another value";
  }
}

std::string missing() { return "missing required argument"; }

// nlohmann parses non-negative integers as unsigned, so 42 takes the second branch and -42 the
// first. is_number_integer is also true for unsigned values, which is why the first test excludes
// them. 9223372036854775808 arrives as unsigned and is refused rather than wrapping to a negative
// number.
std::expected<std::int64_t, std::string> as_integer(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected("integer out of the signed 64-bit range");
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_float()) {
    // Integers beyond 64 bits arrive as floats; a fraction is never an integer.
    return std::unexpected("expected an integer in the signed 64-bit range, " + found(value));
  }
  return std::unexpected("expected an integer, " + found(value));
}

}  // namespace

// Example: ("delete", "id", "missing required argument") gives "invalid args `id` for command
// `delete`: missing required argument".
std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

CommandArgs::CommandArgs(const std::optional<std::string>& json) {
  if (!json) {
    unusable_ = "the call carries no argument object";
    return;
  }
  // RepeatedKeys::Keep keeps every occurrence of a key in order, so record readers can still see
  // and refuse duplicates. Nesting depth is limited by kMaxJsonDepth.
  auto parsed = parse_strict_json(*json, RepeatedKeys::Keep, kMaxJsonDepth);
  if (!parsed) {
    unusable_ = "the arguments are not valid JSON: " + parsed.error();
  } else if (!parsed->is_object()) {
    unusable_ = "the arguments are not a JSON object";
  } else {
    object_ = std::move(*parsed);
  }
}

// There are three outcomes: an error when the arguments are unusable, a null pointer for a missing
// key, and a pointer to the value otherwise. Every reader must test both !value and !*value.
std::expected<const Json*, std::string> CommandArgs::member(std::string_view key) const {
  if (unusable_) return std::unexpected(*unusable_);
  // The first occurrence counts, as for every object look-up.
  for (auto it = object_.begin(); it != object_.end(); ++it) {
    if (it.key() == key) return &it.value();
  }
  return nullptr;
}

std::expected<std::int64_t, std::string> CommandArgs::integer(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  // A key that is present with null is not missing here. as_integer then rejects it with "found
  // null", unlike the optional readers, which take null as absent.
  if (!*value) return std::unexpected(missing());
  return as_integer(**value);
}

std::expected<std::optional<std::int64_t>, std::string> CommandArgs::optional_integer(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::nullopt;
  auto n = as_integer(**value);
  if (!n) return std::unexpected(n.error());
  return *n;
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing());
  if (!(*value)->is_boolean()) return std::unexpected("expected a boolean, " + found(**value));
  return (*value)->get<bool>();
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_boolean(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::nullopt;
  if (!(*value)->is_boolean()) return std::unexpected("expected a boolean, " + found(**value));
  return (*value)->get<bool>();
}

std::expected<double, std::string> CommandArgs::number(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing());
  if (!(*value)->is_number()) return std::unexpected("expected a number, " + found(**value));
  // get<double> also accepts JSON integers. Integers above 2^53 lose precision in the conversion.
  return (*value)->get<double>();
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing());
  if (!(*value)->is_string()) return std::unexpected("expected a string, " + found(**value));
  return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::nullopt;
  if (!(*value)->is_string()) return std::unexpected("expected a string, " + found(**value));
  return (*value)->get<std::string>();
}

std::expected<std::vector<std::int64_t>, std::string> CommandArgs::integer_list(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing());
  // The first element that is not an integer fails the whole list. Its reason names the value but
  // not its index.
  if (!(*value)->is_array()) return std::unexpected("expected an array of integers, " + found(**value));
  std::vector<std::int64_t> out;
  out.reserve((*value)->size());
  for (const Json& element : **value) {
    auto n = as_integer(element);
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> CommandArgs::text_list(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing());
  if (!(*value)->is_array()) return std::unexpected("expected an array of strings, " + found(**value));
  std::vector<std::string> out;
  out.reserve((*value)->size());
  for (const Json& element : **value) {
    if (!element.is_string()) return std::unexpected("expected a string, " + found(element));
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::expected<const Json*, std::string> CommandArgs::record(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  // Unlike integer and text, this reader counts null as missing, so a required record cannot be
  // sent as null.
  if (!*value || (*value)->is_null()) return std::unexpected(missing());
  return *value;
}

std::expected<const Json*, std::string> CommandArgs::optional_record(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  // Success with nullptr means missing or null. The caller must test the pointer, as search does
  // before reading a scope.
  if (!*value || (*value)->is_null()) return nullptr;
  return *value;
}

std::expected<std::string, std::string> CommandArgs::record_text(std::string_view key) const {
  auto value = record(key);
  if (!value) return std::unexpected(value.error());
  // The replace handler substitutes invalid UTF-8 rather than throwing, so this call yields either
  // the member's text or the record error.
  return (*value)->dump(-1, ' ', false, Json::error_handler_t::replace);
}

ArgResult CommandArgs::check(std::string_view key, ArgKind kind) const {
  // Discards the converted value; only success or the reader's reason string remains.
  auto fails = [](const auto& result) -> ArgResult {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  switch (kind) {
    case ArgKind::Integer: return fails(integer(key));
    case ArgKind::OptionalBool: return fails(optional_boolean(key));
    case ArgKind::Bool: return fails(boolean(key));
    case ArgKind::Number: return fails(number(key));
    case ArgKind::Text: return fails(text(key));
    case ArgKind::OptionalText: return fails(optional_text(key));
    case ArgKind::OptionalInteger: return fails(optional_integer(key));
    case ArgKind::IntegerList: return fails(integer_list(key));
    case ArgKind::TextList: return fails(text_list(key));
    case ArgKind::Record: return fails(record(key));
    case ArgKind::OptionalRecord: return fails(optional_record(key));
  }
  return {};
}

}  // namespace kelo::desktop
