// Picture viewer commands.
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"

namespace kelo::desktop::commands {

void open_image(CommandCall& call) { call.not_available(); }
void show_viewer(CommandCall& call) { call.not_available(); }
void hide_viewer(CommandCall& call) { call.not_available(); }
void viewer_picture(CommandCall& call) { call.not_available(); }

}  // namespace kelo::desktop::commands
