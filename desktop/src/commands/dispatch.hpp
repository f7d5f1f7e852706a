#pragma once
// The single entry point of page commands: matches the name against the
// command table, checks the arguments in table order and runs the body on
// the calling (main) thread or as a task.

#include <memory>

#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

struct App;

// True when the name is a command (it then answers through the responder,
// now or later); false when it is not (the shell answers "command NAME not found").
bool dispatch_command(App& app, platform::Invocation invocation, std::shared_ptr<platform::Responder> responder);

// What the shell calls for every permitted page command.
bool handle_invoke(App& app, platform::Invocation invocation, std::shared_ptr<platform::Responder> responder);

}  // namespace kelo::desktop
