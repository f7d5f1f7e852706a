// Application lists and paste sources.
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"

namespace kelo::desktop::commands {

void running_apps(CommandCall& call) { call.not_available(); }
void describe_apps(CommandCall& call) { call.not_available(); }
void paste_sources(CommandCall& call) { call.not_available(); }

}  // namespace kelo::desktop::commands
