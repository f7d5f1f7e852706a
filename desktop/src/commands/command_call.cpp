/*
 * Gives a command body typed access to its arguments: every reader forwards to the matching
 * CommandArgs reader and passes its result through checked. The dispatcher has already checked
 * each argument the table entry lists. A failed read here can therefore only come from a body
 * reading a key, or a kind, that its entry does not list, and it ends the program through
 * core::fatal with the key and the command named.
 */
#include "commands/command_call.hpp"

#include "kelo/core/fatal.hpp"

namespace kelo::desktop {

namespace {

// Takes the reader's result by value and moves the value out of it, so each accessor returns the
// value itself rather than the expected wrapper.
template <class T>
T checked(std::expected<T, std::string> value, std::string_view command, std::string_view key) {
  if (!value) core::fatal("unchecked argument " + std::string(key) + " of " + std::string(command));
  return std::move(*value);
}

}  // namespace

std::int64_t CommandCall::integer(std::string_view key) const { return checked(args.integer(key), command, key); }
std::optional<std::int64_t> CommandCall::optional_integer(std::string_view key) const {
  return checked(args.optional_integer(key), command, key);
}
bool CommandCall::boolean(std::string_view key) const { return checked(args.boolean(key), command, key); }
std::optional<bool> CommandCall::optional_boolean(std::string_view key) const {
  return checked(args.optional_boolean(key), command, key);
}
double CommandCall::number(std::string_view key) const { return checked(args.number(key), command, key); }
std::string CommandCall::text(std::string_view key) const { return checked(args.text(key), command, key); }
std::optional<std::string> CommandCall::optional_text(std::string_view key) const {
  return checked(args.optional_text(key), command, key);
}
std::vector<std::int64_t> CommandCall::integer_list(std::string_view key) const {
  return checked(args.integer_list(key), command, key);
}
std::vector<std::string> CommandCall::text_list(std::string_view key) const {
  return checked(args.text_list(key), command, key);
}
// The record reader yields a pointer on success; this accessor dereferences it, while
// optional_record below passes it on as it is, null when the key is absent.
const nlohmann::ordered_json& CommandCall::record(std::string_view key) const {
  return *checked(args.record(key), command, key);
}
const nlohmann::ordered_json* CommandCall::optional_record(std::string_view key) const {
  return checked(args.optional_record(key), command, key);
}

}  // namespace kelo::desktop
