// Collection commands.
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"

namespace kelo::desktop::commands {

void list_collections(CommandCall& call) { call.not_available(); }
void create_collection(CommandCall& call) { call.not_available(); }
void rename_collection(CommandCall& call) { call.not_available(); }
void recolor_collection(CommandCall& call) { call.not_available(); }
void delete_collection(CommandCall& call) { call.not_available(); }
void set_collection(CommandCall& call) { call.not_available(); }

}  // namespace kelo::desktop::commands
