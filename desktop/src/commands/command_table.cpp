/*
 * Builds the single array of command definitions at compile time and provides the lookup by name
 * over it. Each entry pairs a page name with how its body runs, the body declared in
 * command_bodies.hpp, and up to kMaxCommandArgs typed arguments. The dispatcher finds an entry
 * with find_command, checks its args() in the listed order, and then runs the body. The order of
 * entries is both the order command_table exposes and the order find_command scans.
 */
#include "commands/command_table.hpp"

#include <algorithm>

#include "commands/command_bodies.hpp"

namespace kelo::desktop {

namespace {

// Copies the argument list into the fixed slots in order and records its length, so args() covers
// exactly the listed arguments in table order; unused slots keep their default key and kind. No
// entry below lists more than three.
constexpr CommandDef entry(std::string_view name, Runs runs, CommandBody body, std::initializer_list<ArgDef> args = {}) {
  CommandDef def{name, runs, {}, args.size(), body};
  std::size_t i = 0;
  for (const ArgDef& arg : args) def.arg_list[i++] = arg;
  return def;
}

// One-letter aliases keep each entry on one line: M runs on the main thread, T on the task pool,
// and N on the newest-only lane.
constexpr Runs M = Runs::Main;
constexpr Runs T = Runs::Task;
constexpr Runs N = Runs::Newest;
using enum ArgKind;

// There are exactly kCommandCount (67) entries. A new command here needs kCommandCount raised: an
// extra initializer does not compile, while a missing one would leave a default entry with an
// empty name and a null body. Only search runs on the newest-only lane, and the page name "delete"
// maps to delete_clip.
constexpr std::array<CommandDef, kCommandCount> kCommands{{
    entry("search", N, commands::search, {{"query", Text}, {"scope", OptionalRecord}}),
    entry("list_collections", M, commands::list_collections),
    entry("copy", M, commands::copy, {{"id", Integer}, {"opposite", OptionalBool}}),
    entry("copy_many", M, commands::copy_many, {{"ids", IntegerList}}),
    entry("paste", M, commands::paste, {{"id", Integer}, {"confirmed", OptionalBool}, {"opposite", OptionalBool}}),
    entry("paste_many", M, commands::paste_many, {{"ids", IntegerList}, {"confirmed", OptionalBool}}),
    entry("files_exist", M, commands::files_exist, {{"id", Integer}}),
    entry("clip_view", M, commands::clip_view, {{"id", Integer}}),
    entry("save_combined", M, commands::save_combined, {{"ids", IntegerList}}),
    entry("clip_text", M, commands::clip_text, {{"id", Integer}}),
    entry("edit_clip", M, commands::edit_clip, {{"id", Integer}, {"original", Text}, {"text", Text}}),
    entry("delete", M, commands::delete_clip, {{"id", Integer}}),
    entry("toggle_pin", M, commands::toggle_pin, {{"id", Integer}}),
    entry("set_expiry", M, commands::set_expiry, {{"id", Integer}, {"expiry", Record}}),
    entry("create_collection", M, commands::create_collection, {{"name", Text}, {"color", Text}}),
    entry("rename_collection", M, commands::rename_collection, {{"id", Integer}, {"name", Text}}),
    entry("recolor_collection", M, commands::recolor_collection, {{"id", Integer}, {"color", Text}}),
    entry("delete_collection", M, commands::delete_collection, {{"id", Integer}}),
    entry("set_collection", M, commands::set_collection, {{"id", Integer}, {"collection", OptionalInteger}}),
    entry("open_image", M, commands::open_image, {{"id", Integer}}),
    entry("show_viewer", T, commands::show_viewer, {{"id", Integer}}),
    entry("hide_viewer", M, commands::hide_viewer),
    entry("viewer_picture", M, commands::viewer_picture),
    entry("guard_view", M, commands::guard_view),
    entry("place_guard", M, commands::place_guard, {{"height", Number}}),
    entry("answer_guard", M, commands::answer_guard, {{"paste", Bool}}),
    entry("hide", M, commands::hide),
    entry("open_settings", T, commands::open_settings, {{"tab", OptionalText}}),
    entry("set_hotkey", M, commands::set_hotkey, {{"hotkey", Text}}),
    entry("set_skip_hotkey", M, commands::set_skip_hotkey, {{"hotkey", Text}, {"on", Bool}}),
    entry("suspend_hotkey", M, commands::suspend_hotkey),
    entry("resume_hotkey", M, commands::resume_hotkey),
    entry("set_tray_labels", M, commands::set_tray_labels, {{"labels", Record}}),
    entry("set_notice_texts", M, commands::set_notice_texts, {{"texts", Record}}),
    entry("permissions", M, commands::permissions),
    entry("request_permission", M, commands::request_permission, {{"permission", Record}}),
    entry("request_accessibility", M, commands::request_accessibility),
    entry("appearance_env", M, commands::appearance_env),
    entry("history_saved", M, commands::history_saved),
    entry("history_start", M, commands::history_start),
    entry("default_config", M, commands::default_config),
    entry("get_config", M, commands::get_config),
    entry("set_config", M, commands::set_config, {{"config", Record}}),
    entry("running_apps", M, commands::running_apps),
    entry("describe_apps", M, commands::describe_apps, {{"bundles", TextList}}),
    entry("paste_sources", T, commands::paste_sources),
    entry("quit", M, commands::quit),
    entry("offer_move", M, commands::offer_move, {{"texts", Record}}),
    entry("get_autostart", M, commands::get_autostart),
    entry("set_autostart", M, commands::set_autostart, {{"enabled", Bool}}),
    entry("clear_history", M, commands::clear_history),
    entry("erase_local_data", T, commands::erase_local_data),
    entry("update_notice", M, commands::update_notice),
    entry("snooze_update_notice", M, commands::snooze_update_notice),
    entry("check_update", T, commands::check_update),
    entry("update_status", M, commands::update_status),
    entry("install_update", T, commands::install_update),
    entry("cancel_update", T, commands::cancel_update),
    entry("open_download", M, commands::open_download),
    entry("usage_stats", M, commands::usage_stats),
    entry("usage_prompt", M, commands::usage_prompt),
    entry("usage_preview", M, commands::usage_preview),
    entry("answer_usage_prompt", M, commands::answer_usage_prompt, {{"share", Bool}}),
    entry("send_usage", T, commands::send_usage),
    entry("delete_sent_usage", T, commands::delete_sent_usage),
    entry("copy_diagnostics", M, commands::copy_diagnostics),
    entry("open_log_folder", M, commands::open_log_folder),
}};

}  // namespace

// The span covers the static array itself, so it stays valid for the whole run.
std::span<const CommandDef, kCommandCount> command_table() { return kCommands; }

// Scans the entries in order. The returned pointer points into the static array and stays valid; a
// difference in case or spacing gives null.
const CommandDef* find_command(std::string_view name) {
  // Length first: most unknown names end there.
  const auto it = std::ranges::find_if(kCommands, [name](const CommandDef& def) {
    return def.name.size() == name.size() && def.name == name;
  });
  return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace kelo::desktop
