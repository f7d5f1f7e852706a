// Appearance, permission and configuration commands.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/app.hpp"
#include "state/config_values.hpp"
#include "shell/start_actions.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"
#include "kelo/core/settings.hpp"
#include "shell/windows.hpp"

namespace kelo::desktop::commands {

namespace {

constexpr std::array<std::string_view, 2> kRightNames{"paste", "keys"};

// The rights are the desktop's to give; asking changes nothing.
void answer_rights(CommandCall& call) {
  const platform::InputRights rights = call.app.platform.input.rights();
  call.resolve(std::string(R"({"paste":)") + (rights.paste ? "true" : "false") + R"(,"keys":)" +
               (rights.keys ? "true" : "false") + "}");
}

}  // namespace

void permissions(CommandCall& call) { answer_rights(call); }

void request_permission(CommandCall& call) {
  if (auto named = read_unit_variant(call.record("permission"), kRightNames); !named) {
    call.reject_arg("permission", named.error());
    return;
  }
  answer_rights(call);
}

void request_accessibility(CommandCall& call) {
  hide_popup(call.app);
  call.resolve_bool(true);
}

// No desktop this program runs on offers the glass material.
void appearance_env(CommandCall& call) {
  const bool reduce = call.app.platform.system.reduce_transparency();
  call.resolve(std::string(R"({"glass":false,"reduce_transparency":)") + (reduce ? "true" : "false") + "}");
}

void history_saved(CommandCall& call) { call.resolve_bool(call.app.state.history_saved()); }

// What this start did with the history, for Settings to explain: why it
// lives in memory (a kind, or null), the folder an unreadable one was moved
// into (or null), and the data folder.
void history_start(CommandCall& call) {
  AppState& state = call.app.state;
  const HistoryStatus status = state.history_status.copy();
  const std::optional<MemoryReasonKind>& memory = status.memory_reason;
  const std::optional<std::filesystem::path>& aside = status.set_aside;
  call.resolve(R"({"memory_reason":)" + (memory ? json_text(memory_reason_kind_name(*memory)) : "null") +
               R"(,"set_aside":)" + (aside ? json_text(aside->string()) : "null") + R"(,"data_folder":)" +
               json_text(state.data_dir.string()) + "}");
}

// The default record, whose ignored applications are the default password
// managers plus every application offered for ignoring so far.
void default_config(CommandCall& call) {
  Config defaults = make_default_config();
  std::vector<std::string> ignored = core::default_password_manager_ids();
  {
    auto config = call.app.state.config.lock();
    if (config->capture.offered_apps) {
      for (const std::string& app : *config->capture.offered_apps) {
        if (std::find(ignored.begin(), ignored.end(), app) == ignored.end()) ignored.push_back(app);
      }
    }
  }
  defaults.capture.ignored_apps = std::move(ignored);
  write_config_result(call.reply, defaults);
}

void get_config(CommandCall& call) { write_config_result(call.reply, call.app.state.config.copy()); }

// Runs whole on the main thread, so changes apply in the order they arrive.
// The file is written first, under the Config lock; nothing is applied unless
// that write succeeded. The hotkeys have their own commands: the ones in force stay.
void set_config(CommandCall& call) {
  App& app = call.app;
  auto read = read_config_value(call.record("config"));
  if (!read) {
    call.reject_arg("config", read.error());
    return;
  }
  Config next = std::move(*read);
  {
    auto config = app.state.config.lock();
    next.hotkey = config->hotkey;
    next.skip_hotkey = config->skip_hotkey;
    next.skip_hotkey_on = config->skip_hotkey_on;
    if (auto saved = save_config(next, app.state.config_path); !saved) {
      call.reject_text(saved.error().message());
      return;
    }
    *config = next;
  }
  app.state.history.lock()->settings = core::normalize_settings(clone_settings(next.capture));
  app.state.copy_hook_enabled->store(next.fast_append);
  app.state.paste_hook_enabled->store(next.warn_paste && next.warn_paste_keys);
  // Without a tray icon there is nothing to show or hide.
  if (app.state.tray_items.lock()->has_value()) (void)app.platform.shell.set_tray_visible(next.show_tray);
  apply_theme(app, next.theme);
  (void)emit_config(app.platform.shell, next);
  call.resolve_null();
}

}  // namespace kelo::desktop::commands
