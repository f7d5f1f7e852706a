#pragma once
// The fixed table of the pages' commands: name, how it runs, the arguments
// it reads (checked in this order before the body runs) and its body.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "commands/command_args.hpp"

namespace kelo::desktop {

class CommandCall;

enum class Runs {
  Main,    // to its end inside the call, on the main thread
  Task,    // on the task pool; the call returns at once
  Newest,  // on a lane of its own, one call at a time; a call still waiting
           // when a newer one comes is answered with an error instead (App::newest)
};

struct ArgDef {
  std::string_view key{};
  ArgKind kind = ArgKind::Integer;
};

inline constexpr std::size_t kMaxCommandArgs = 3;

using CommandBody = void (*)(CommandCall& call);

struct CommandDef {
  std::string_view name{};
  Runs runs = Runs::Main;
  std::array<ArgDef, kMaxCommandArgs> arg_list{};
  std::size_t arg_count = 0;
  CommandBody body = nullptr;

  std::span<const ArgDef> args() const { return {arg_list.data(), arg_count}; }
};

inline constexpr std::size_t kCommandCount = 67;

// Every command, in the order the pages' reference lists them.
std::span<const CommandDef, kCommandCount> command_table();

// The command named exactly `name` (byte for byte); none for any other text.
const CommandDef* find_command(std::string_view name);

}  // namespace kelo::desktop
