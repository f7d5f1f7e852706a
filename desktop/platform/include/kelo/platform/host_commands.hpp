#pragma once
// The commands every backend's framework answers itself (kHostCommands):
// the product name and version, the window title and window dragging. One
// reading of their arguments and one set of answer texts for all backends.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/platform/error.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::platform {

struct HostReply {
  bool ok = false;
  std::string json{};  // the result, or the error value
};

struct HostActions {
  std::string_view app_name{};
  std::string_view app_version{};
  std::function<Result<void>(std::string_view title)> set_title{};
  std::function<Result<void>()> start_dragging{};
};

inline bool is_host_command(std::string_view command) {
  for (std::string_view host : kHostCommands) {
    if (host == command) return true;
  }
  return false;
}

// The answer to a host command; none for every other command.
inline std::optional<HostReply> answer_host_command(std::string_view command,
                                                    const std::optional<std::string>& args_json,
                                                    const HostActions& actions) {
  const auto text = [](std::string_view value) { return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  const auto done = [&](const Result<void>& result) {
    return result ? HostReply{true, "null"} : HostReply{false, text(result.error().text)};
  };
  if (command == "app_name") return HostReply{true, text(actions.app_name)};
  if (command == "app_version") return HostReply{true, text(actions.app_version)};
  if (command == "start_dragging") return done(actions.start_dragging());
  if (command != "set_title") return std::nullopt;
  const auto bad = [&](std::string_view reason) {
    return HostReply{false, text("invalid args `title` for command `set_title`: " + std::string(reason))};
  };
  if (!args_json) return bad("the call carries no arguments object");
  const nlohmann::json args = nlohmann::json::parse(*args_json, nullptr, false);
  if (!args.is_object()) return bad("the arguments are not an object");
  const auto title = args.find("title");
  if (title == args.end()) return bad("missing required key title");
  if (!title->is_string()) return bad("invalid type: expected a string");
  return done(actions.set_title(title->get_ref<const std::string&>()));
}

}  // namespace kelo::platform
