/*
 * Decides, from a fixed table, whether a window may call a command. Each row pairs a command name
 * with a bit mask. The mask has one bit for each entry of kWindowLabels. bit_of turns the calling
 * window's label into its bit, and command_access_by ANDs that bit with the row's mask. A real
 * command that has no row gets mask 0 and is refused everywhere. A name that is no command at all
 * gets All, so the dispatcher can still report that it does not exist. command_labels runs the
 * lookup the other way, listing the labels whose bits are set for one command.
 */
#include "commands/command_access.hpp"

#include <algorithm>
#include <optional>

#include "commands/command_table.hpp"

namespace kelo::desktop {

namespace {

// bit_of gives the label at index i the bit 1 << i. These values therefore match the labels only
// while kWindowLabels lists popup, settings, guard and viewer in that order. All is the four bits
// together.
enum : std::uint8_t { Popup = 1, Settings = 2, Guard = 4, Viewer = 8, All = 15 };

constexpr AccessRow kAccess[] = {
    // Every page.
    {"appearance_env", All}, {"get_config", All}, {"listen", All}, {"unlisten", All},
    // The popup only.
    {"answer_usage_prompt", Popup}, {"clip_text", Popup}, {"clip_view", Popup}, {"copy", Popup}, {"copy_many", Popup},
    {"delete", Popup}, {"edit_clip", Popup}, {"files_exist", Popup}, {"hide", Popup}, {"offer_move", Popup},
    {"open_settings", Popup}, {"paste", Popup}, {"paste_many", Popup}, {"request_accessibility", Popup},
    {"save_combined", Popup}, {"search", Popup}, {"set_collection", Popup}, {"set_expiry", Popup},
    {"set_notice_texts", Popup}, {"set_tray_labels", Popup}, {"show_viewer", Popup}, {"snooze_update_notice", Popup}, {"toggle_pin", Popup},
    {"usage_prompt", Popup},
    // The popup and settings.
    {"create_collection", Popup | Settings}, {"history_saved", Popup | Settings}, {"history_start", Popup | Settings},
    {"list_collections", Popup | Settings}, {"permissions", Popup | Settings}, {"quit", Popup | Settings},
    {"update_notice", Popup | Settings}, {"update_status", Popup | Settings},
    // The popup and the viewer.
    {"hide_viewer", Popup | Viewer}, {"open_image", Popup | Viewer},
    // The viewer only.
    {"viewer_picture", Viewer},
    // The guard only.
    {"answer_guard", Guard}, {"guard_view", Guard}, {"place_guard", Guard},
    // Settings only.
    {"check_update", Settings}, {"clear_history", Settings},
    {"copy_diagnostics", Settings},
    {"default_config", Settings}, {"delete_collection", Settings}, {"delete_sent_usage", Settings},
    {"describe_apps", Settings}, {"erase_local_data", Settings}, {"get_autostart", Settings}, {"install_update", Settings},
    {"cancel_update", Settings},
    {"open_download", Settings}, {"open_log_folder", Settings}, {"paste_sources", Settings},
    {"recolor_collection", Settings}, {"rename_collection", Settings}, {"request_permission", Settings},
    {"resume_hotkey", Settings}, {"running_apps", Settings}, {"send_usage", Settings}, {"set_autostart", Settings},
    {"set_config", Settings}, {"set_hotkey", Settings}, {"set_skip_hotkey", Settings},
    {"suspend_hotkey", Settings}, {"usage_preview", Settings}, {"usage_stats", Settings}, {"app_name", Settings},
    {"app_version", Settings}, {"set_title", Settings}, {"start_dragging", Settings},
};

// This is a linear scan in table order, so if a name appeared twice, its first row would decide.
std::optional<std::uint8_t> find_windows(std::span<const AccessRow> rows, std::string_view command) {
  const auto it = std::ranges::find(rows, command, &AccessRow::command);
  if (it == rows.end()) return std::nullopt;
  return it->windows;
}

bool is_command(std::string_view name) {
  return find_command(name) != nullptr || std::ranges::find(kShellCommands, name) != kShellCommands.end();
}

// An unknown label gets 0. ANDed with any mask, even All, that gives false, so a window outside
// kWindowLabels may call nothing.
std::uint8_t bit_of(std::string_view label) {
  for (std::size_t i = 0; i < kWindowLabels.size(); ++i) {
    if (kWindowLabels[i] == label) return static_cast<std::uint8_t>(1u << i);
  }
  return 0;
}

}  // namespace

std::span<const AccessRow> access_rows() { return kAccess; }

bool command_access_by(std::span<const AccessRow> rows, std::string_view label, std::string_view command) {
  // A command without its row is refused everywhere: forgetting a row must
  // never open a command to every page.
  const std::uint8_t windows = find_windows(rows, command).value_or(is_command(command) ? 0 : All);
  return (windows & bit_of(label)) != 0;
}

bool command_access(std::string_view label, std::string_view command) {
  return command_access_by(kAccess, label, command);
}

std::vector<std::string_view> command_labels(std::string_view command) {
  std::vector<std::string_view> labels;
  // A command without a row yields no labels here. command_access_by, by contrast, treats a name
  // that is no command as All.
  const std::uint8_t windows = find_windows(kAccess, command).value_or(0);
  for (std::size_t i = 0; i < kWindowLabels.size(); ++i) {
    if (windows & (1u << i)) labels.push_back(kWindowLabels[i]);
  }
  return labels;
}

}  // namespace kelo::desktop
