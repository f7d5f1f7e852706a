// Application lists, paste sources, start at login, quitting, clearing and
// erasing the history.
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "state/app.hpp"
#include "state/file_pruning.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"
#include "state/page_windows.hpp"
#include "state/selection_clearing.hpp"
#include "shell/app_lists.hpp"
#include "shell/erase.hpp"

namespace kelo::desktop::commands {

namespace {

// The order of these keys is the order of the array form read_offer_texts also accepts.
constexpr std::array<std::string_view, 8> kOfferTexts{
    "title", "disk_image", "elsewhere", "move_button", "keep_button", "failed_title", "failed", "ok_button",
};

// The eight texts of the move offer, by key or as an array of eight strings.
std::expected<void, std::string> read_offer_texts(const nlohmann::ordered_json& texts) {
  // The array form only needs exactly eight strings; nothing maps them to keys.
  if (texts.is_array()) {
    if (texts.size() != kOfferTexts.size()) return std::unexpected("expected 8 texts");
    for (const auto& text : texts) {
      if (!text.is_string()) return std::unexpected("expected a string");
    }
    return {};
  }
  // Extra keys in the object are allowed; only the eight listed ones are checked.
  if (!texts.is_object()) return std::unexpected("expected an object of texts");
  for (const std::string_view key : kOfferTexts) {
    const auto member = texts.find(key);
    if (member == texts.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    if (!member->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
  }
  return {};
}

}  // namespace

// Only the exe and stem of each app are passed on; path and pid are dropped.
void running_apps(CommandCall& call) {
  std::vector<AppDescription> apps;
  for (SourceApp& app : list_running_apps(call.app.platform.desktop)) {
    apps.push_back({std::move(app.exe), std::move(app.stem)});
  }
  call.resolve(app_descriptions_json(apps));
}

void describe_apps(CommandCall& call) {
  call.resolve(app_descriptions_json(desktop::describe_apps(call.app.platform.system, call.text_list("bundles"))));
}

void paste_sources(CommandCall& call) {
  // The config lock lasts only for this full expression, so listing running apps below runs
  // without holding it.
  const core::SourceChoices choices = call.app.state.config.lock()->capture.paste_sources;
  const std::vector<SourceApp> running = list_running_apps(call.app.platform.desktop);
  call.resolve(paste_sources_json(list_paste_sources(call.app.platform.system, choices, running)));
}

void quit(CommandCall& call) {
  platform::Shell& shell = call.app.platform.shell;
  // Exit runs on the main thread; if it cannot be posted, _exit ends the process at once, skipping
  // exit handlers. The call resolves only when posting succeeded.
  if (!shell.post_to_main([&shell] { shell.exit(0); })) _exit(0);
  call.resolve_null();
}

void offer_move(CommandCall& call) {
  // The texts are only checked here; a valid set resolves null.
  if (auto read = read_offer_texts(call.record("texts")); !read) return call.reject_arg("texts", read.error());
  call.resolve_null();
}

void get_autostart(CommandCall& call) {
  const auto enabled = call.app.platform.system.autostart_enabled(call.app.context.identifier);
  // A failed query reads as disabled.
  call.resolve_bool(enabled && *enabled);
}

void set_autostart(CommandCall& call) {
  auto done = call.app.platform.system.set_autostart(call.app.context.identifier, call.boolean("enabled"));
  if (!done) return call.reject_text(done.error().text);
  call.resolve_null();
}

void clear_history(CommandCall& call) {
  // Passes the smallest int64 as the bound. Files are pruned and the change is emitted only after
  // the removal succeeded, and the number removed is returned.
  const auto removed = clear_recent_history(call.app, std::numeric_limits<std::int64_t>::min());
  if (!removed) return call.reject_text(removed.error().message());
  prune_files(call.app.state, call.app.platform.clock);
  emit_changed(call.app.platform.shell);
  call.resolve_integer(static_cast<std::int64_t>(*removed));
}

void erase_local_data(CommandCall& call) {
  platform::Platform& platform = call.app.platform;
  // The clipboard is passed by pointer along with state, shell and clock; any error text rejects
  // the call.
  if (auto erased = desktop::erase_local_data(call.app.state, platform.shell, platform.clock, &platform.clipboard);
      !erased) {
    return call.reject_text(erased.error());
  }
  call.resolve_null();
}

}  // namespace kelo::desktop::commands
