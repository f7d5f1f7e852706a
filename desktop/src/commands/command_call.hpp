#pragma once
// One running page command: the program, the checked arguments and the
// one-shot answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "commands/command_args.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

struct App;

class CommandCall {
 public:
  CommandCall(App& app_in, std::string_view command_in, const CommandArgs& args_in, platform::Responder& reply_in)
      : app(app_in), command(command_in), args(args_in), reply(reply_in) {}

  App& app;
  const std::string_view command;
  const CommandArgs& args;
  platform::Responder& reply;

  // Arguments of the command's table entry, already checked by the
  // dispatcher; reading one the entry does not list is an internal fault.
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optional_integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  double number(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::vector<std::int64_t> integer_list(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  const nlohmann::ordered_json& record(std::string_view key) const;
  const nlohmann::ordered_json* optional_record(std::string_view key) const;  // null: absent

  // Answers. Each call answers once.
  void resolve(std::string json) { reply.resolve(std::move(json)); }
  void resolve_null() { reply.resolve("null"); }
  void resolve_bool(bool value) { reply.resolve(value ? "true" : "false"); }
  void resolve_integer(std::int64_t value) { reply.resolve(std::to_string(value)); }
  // Fails with the message text as a JSON string.
  void reject_text(std::string_view message) { reply.reject(json_text(message)); }
  // A record argument its reader refused: the argument error.
  void reject_arg(std::string_view key, std::string_view reason) {
    reject_text(arg_error_text(command, key, reason));
  }
  // The answer of a command whose body has not been built yet.
  void not_available() { reject_text(std::string(command) + " is not available yet"); }
};

}  // namespace kelo::desktop
