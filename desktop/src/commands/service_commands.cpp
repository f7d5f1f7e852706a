// Update, usage report and diagnostics commands.
#include "state/app.hpp"
#include "base/log.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"
#include "service/diagnostics.hpp"
#include "service/update_check.hpp"
#include "service/update_policy.hpp"
#include "service/usage_report.hpp"

namespace kelo::desktop::commands {

// The notice is computed from the update state on each call and written as JSON; the snooze
// command below answers with the notice as it stands after snoozing.
void update_notice(CommandCall& call) { call.resolve(write_update_notice(compute_update_notice(*call.app.updates))); }

void snooze_update_notice(CommandCall& call) {
  call.resolve(write_update_notice(desktop::snooze_update_notice(*call.app.updates)));
}

// There are three outcomes: a failure rejects with its text, a check that finds nothing answers
// null, and a found update answers with its payload.
void check_update(CommandCall& call) {
  const auto found = check_for_update(*call.app.updates);
  if (!found) {
    // A build that does not update itself has nothing to report.
    if (found.error() != kUpdatesNotConfigured) log_message("update check failed: " + found.error());
    call.reject_text(found.error());
    return;
  }
  call.resolve(*found ? write_update_payload(**found) : "null");
}

void update_status(CommandCall& call) { call.resolve(update_status_json(call.app.state)); }

// Answers only on failure: after an installation the program restarts.
void install_update(CommandCall& call) {
  UpdateEnv& env = *call.app.updates;
  // Installs using the running process's executable; a failure rejects, and no restart is tried.
  if (auto installed = install_pending_update(env, env.process.executable); !installed) {
    call.reject_text(installed.error());
    return;
  }
  // Whatever restart_into_update returns becomes the rejection text, so an answer here means the
  // restart did not take place.
  call.reject_text(restart_into_update(env, env.process));
}

// Answers once the installation has stopped (or has none to stop).
void cancel_update(CommandCall& call) {
  cancel_install(*call.app.updates);
  call.resolve_null();
}

void open_download(CommandCall& call) {
  desktop::open_download(*call.app.updates);
  call.resolve_null();
}

// The usage commands reject with the error's message; on success they answer with JSON built from
// the stored state and, for the prompt and preview, the clock.
void usage_stats(CommandCall& call) {
  auto stats = usage_stats_json(call.app.state);
  if (!stats) return call.reject_text(stats.error().message());
  call.resolve(std::move(*stats));
}

void usage_prompt(CommandCall& call) {
  auto due = usage_prompt_due(call.app.state, call.app.platform.clock);
  if (!due) return call.reject_text(due.error().message());
  call.resolve_bool(*due);
}

void usage_preview(CommandCall& call) {
  auto days = usage_report_days(call.app.state, call.app.platform.clock);
  if (!days) return call.reject_text(days.error().message());
  call.resolve(usage_days_json(*days));
}

void answer_usage_prompt(CommandCall& call) {
  if (auto answered = desktop::answer_usage_prompt(*call.app.updates, call.boolean("share")); !answered) {
    return call.reject_text(answered.error());
  }
  call.resolve_null();
}

// These two fail with the ApiError object, not a text.
void send_usage(CommandCall& call) {
  const auto sent = send_usage_report(*call.app.updates);
  // The ApiError JSON goes to the responder as it is, without json_text wrapping it as a string.
  if (!sent) return call.reply.reject(api_error_json(sent.error()));
  // The success value is sent as a bare JSON number.
  call.resolve(std::to_string(*sent));
}

void delete_sent_usage(CommandCall& call) {
  const auto deleted = run_delete_sent_usage(*call.app.updates);
  if (!deleted) return call.reply.reject(api_error_json(deleted.error()));
  call.resolve(std::to_string(*deleted));
}

void copy_diagnostics(CommandCall& call) {
  // Both diagnostics commands are given the same log_folder() and always answer null.
  desktop::copy_diagnostics(call.app, log_folder());
  call.resolve_null();
}

void open_log_folder(CommandCall& call) {
  desktop::open_log_folder(call.app.platform.system, log_folder());
  call.resolve_null();
}

}  // namespace kelo::desktop::commands
