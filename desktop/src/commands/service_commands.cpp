// Update, usage report and diagnostics commands.
#include "app/app.hpp"
#include "app/log.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"
#include "service/update_check.hpp"
#include "service/update_policy.hpp"

namespace kelo::desktop::commands {

void update_notice(CommandCall& call) { call.resolve(write_update_notice(compute_update_notice(*call.app.updates))); }

void snooze_update_notice(CommandCall& call) {
  call.resolve(write_update_notice(desktop::snooze_update_notice(*call.app.updates)));
}

void check_update(CommandCall& call) {
  const auto found = check_for_update(*call.app.updates);
  if (!found) {
    log_message("update check failed: " + found.error());
    call.reject_text(found.error());
    return;
  }
  call.resolve(*found ? write_update_payload(**found) : "null");
}

void update_status(CommandCall& call) { call.resolve(update_status_json(call.app.state)); }

// Answers only on failure: after an installation the program restarts.
void install_update(CommandCall& call) {
  UpdateEnv& env = *call.app.updates;
  if (auto installed = install_pending_update(env, env.process.executable); !installed) {
    call.reject_text(installed.error());
    return;
  }
  call.reject_text(restart_into_update(env, env.process));
}

void open_download(CommandCall& call) {
  desktop::open_download(*call.app.updates);
  call.resolve_null();
}
void usage_stats(CommandCall& call) { call.not_available(); }
void usage_prompt(CommandCall& call) { call.not_available(); }
void usage_preview(CommandCall& call) { call.not_available(); }
void answer_usage_prompt(CommandCall& call) { call.not_available(); }
void send_usage(CommandCall& call) { call.not_available(); }
void delete_sent_usage(CommandCall& call) { call.not_available(); }
void copy_diagnostics(CommandCall& call) { call.not_available(); }
void open_log_folder(CommandCall& call) { call.not_available(); }

}  // namespace kelo::desktop::commands
