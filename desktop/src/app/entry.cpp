#include "app/entry.hpp"

#include <atomic>

#include "base/log.hpp"
#include "capture/picture_schemes.hpp"
#include "commands/command_access.hpp"
#include "commands/dispatch.hpp"
#include "shell/hotkeys.hpp"
#include "shell/windows.hpp"

namespace kelo::desktop {

namespace {

// What the callbacks registered before setup reach once setup has run.
struct StartSlot {
  std::atomic<App*> app{nullptr};
  OwnAppIcon own_icon{};
};

}  // namespace

std::expected<std::unique_ptr<StartedApp>, int> start_program(platform::Platform platform, const AppContext& context,
                                                              const InstallState& install, StartCause cause) {
  // Lives as long as the callbacks that hold it.
  auto slot = std::make_shared<StartSlot>();
  slot->own_icon = OwnAppIcon{context.identifier, context.icon_pixels};
  platform::Shell& shell = platform.shell;
  platform::Clock& clock = platform.clock;

  shell.register_scheme(std::string(kAppIconScheme), [slot, &clock](const platform::SchemeRequest& request) {
    App* app = slot->app.load();
    return app ? serve_app_icon(app->state, clock, slot->own_icon, request) : platform::SchemeResponse::not_found();
  });
  shell.register_scheme(std::string(kClipImageScheme), [slot, &clock](const platform::SchemeRequest& request) {
    App* app = slot->app.load();
    return app ? serve_clip_image(app->state, clock, request) : platform::SchemeResponse::not_found();
  });

  // A restart was not the user's start: a program the user started
  // meanwhile does not open its Settings for it.
  const bool hand_over = cause == StartCause::User;
  auto first = platform.system.claim_single_instance(
      kAppIdentifier,
      [slot](std::vector<std::string>, std::string) {
        if (App* app = slot->app.load()) on_second_instance(*app);
      },
      hand_over);
  if (!first && first.error().kind == platform::ErrorKind::Busy) {
    // Running on would put a second program on the same history.
    log_message("start-up ended: " + first.error().text);
    platform.system.show_error_box(context.product_name + " can\u2019t start",
                                   context.product_name + " is already running, but it did not answer this start. "
                                   "Quit it first (or end it if it does not respond), then open " +
                                   context.product_name + " again.");
    return std::unexpected(1);
  }
  if (!first) {
    // The data folder's lock still keeps a second program off the history.
    log_message("running without the single-instance check: " + first.error().text);
  } else if (!*first) {
    if (!hand_over) log_message("another Kelo runs: it was not started again");
    return std::unexpected(0);
  }

  shell.set_app_info(std::string(kProductName), std::string(kAppVersion));
  shell.set_assets(context.assets);
  shell.set_command_access(command_access);
  shell.set_command_handler(
      [slot](platform::Invocation invocation, std::shared_ptr<platform::Responder> responder) {
        App* app = slot->app.load();
        return app && handle_invoke(*app, std::move(invocation), std::move(responder));
      });

  shell.set_shortcut_handler([slot](platform::ShortcutId shortcut, platform::ShortcutState state) {
    if (App* app = slot->app.load()) on_global_shortcut(*app, shortcut, state);
  });
  shell.set_window_event_handler([slot](std::string_view label, const platform::WindowEvent& event) {
    App* app = slot->app.load();
    if (!app) return;
    on_popup_window_event(*app, label, event);
    // Settings closed (or its page gone) while recording a hotkey leaves them
    // suspended: register them again.
    if (label == kSettingsLabel && event.kind == platform::WindowEventKind::Destroyed) {
      (void)register_hotkeys(*app, app->state.config.copy());
    }
  });

  shell.set_pages_handler([slot](bool available) {
    if (App* app = slot->app.load()) on_pages_changed(*app, available);
  });
  shell.set_stop_handler([slot] {
    if (App* app = slot->app.load()) on_terminal_stop(*app);
  });

  auto started = setup_app(platform, context, install);
  if (!started) return std::unexpected(1);
  slot->app.store((*started)->app.get());
  return std::move(*started);
}

int run_program(platform::Platform platform, const AppContext& context, StartCause cause) {
  auto started = start_program(platform, context, install_app_state, cause);
  if (!started) return started.error();
  const int code = platform.shell.run();
  // Worker threads still run: nothing they use may be destroyed.
  (void)started->release();
  return code;
}

}  // namespace kelo::desktop
