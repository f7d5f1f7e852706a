// Search, listing and editing of clips.
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"

namespace kelo::desktop::commands {

void search(CommandCall& call) { call.not_available(); }
void files_exist(CommandCall& call) { call.not_available(); }
void save_combined(CommandCall& call) { call.not_available(); }
void clip_text(CommandCall& call) { call.not_available(); }
void edit_clip(CommandCall& call) { call.not_available(); }
void delete_clip(CommandCall& call) { call.not_available(); }
void toggle_pin(CommandCall& call) { call.not_available(); }
void set_expiry(CommandCall& call) { call.not_available(); }

}  // namespace kelo::desktop::commands
