// Copy, paste and the guard window commands.
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"

namespace kelo::desktop::commands {

void copy(CommandCall& call) { call.not_available(); }
void copy_many(CommandCall& call) { call.not_available(); }
void paste(CommandCall& call) { call.not_available(); }
void paste_many(CommandCall& call) { call.not_available(); }
void guard_view(CommandCall& call) { call.not_available(); }
void place_guard(CommandCall& call) { call.not_available(); }
void answer_guard(CommandCall& call) { call.not_available(); }

}  // namespace kelo::desktop::commands
