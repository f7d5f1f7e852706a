// Update, usage report and diagnostics commands.
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"

namespace kelo::desktop::commands {

void update_notice(CommandCall& call) { call.not_available(); }
void snooze_update_notice(CommandCall& call) { call.not_available(); }
void check_update(CommandCall& call) { call.not_available(); }
void update_status(CommandCall& call) { call.not_available(); }
void install_update(CommandCall& call) { call.not_available(); }
void open_download(CommandCall& call) { call.not_available(); }
void usage_stats(CommandCall& call) { call.not_available(); }
void usage_prompt(CommandCall& call) { call.not_available(); }
void usage_preview(CommandCall& call) { call.not_available(); }
void answer_usage_prompt(CommandCall& call) { call.not_available(); }
void send_usage(CommandCall& call) { call.not_available(); }
void delete_sent_usage(CommandCall& call) { call.not_available(); }
void copy_diagnostics(CommandCall& call) { call.not_available(); }
void open_log_folder(CommandCall& call) { call.not_available(); }

}  // namespace kelo::desktop::commands
