// Window, hotkey, tray, appearance and configuration commands.
#include "app/app.hpp"
#include "app/config_values.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"

namespace kelo::desktop::commands {

void hide(CommandCall& call) { call.not_available(); }
void open_settings(CommandCall& call) { call.not_available(); }
void set_hotkey(CommandCall& call) { call.not_available(); }
void set_skip_hotkey(CommandCall& call) { call.not_available(); }
void suspend_hotkey(CommandCall& call) { call.not_available(); }
void resume_hotkey(CommandCall& call) { call.not_available(); }
void set_tray_labels(CommandCall& call) { call.not_available(); }
void permissions(CommandCall& call) { call.not_available(); }
void request_permission(CommandCall& call) { call.not_available(); }
void request_accessibility(CommandCall& call) { call.not_available(); }
// No desktop this program runs on offers the glass material.
void appearance_env(CommandCall& call) {
  const bool reduce = call.app.platform.system.reduce_transparency();
  call.resolve(std::string(R"({"glass":false,"reduce_transparency":)") + (reduce ? "true" : "false") + "}");
}
void history_saved(CommandCall& call) { call.not_available(); }
void default_config(CommandCall& call) { call.not_available(); }
void get_config(CommandCall& call) { write_config_result(call.reply, call.app.state.config.copy()); }
void set_config(CommandCall& call) { call.not_available(); }

}  // namespace kelo::desktop::commands
