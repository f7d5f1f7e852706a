#pragma once
// The bodies of the page commands, one file per family. A body reads its
// arguments from the call (already checked against its table entry) and
// answers through it exactly once.

namespace kelo::desktop {

class CommandCall;

namespace commands {

// Search, listing and editing of clips (clip_commands.cpp).
void search(CommandCall& call);
void files_exist(CommandCall& call);
void clip_view(CommandCall& call);
void save_combined(CommandCall& call);
void clip_text(CommandCall& call);
void edit_clip(CommandCall& call);
void delete_clip(CommandCall& call);
void toggle_pin(CommandCall& call);
void set_expiry(CommandCall& call);

// Collections (collection_commands.cpp).
void list_collections(CommandCall& call);
void create_collection(CommandCall& call);
void rename_collection(CommandCall& call);
void recolor_collection(CommandCall& call);
void delete_collection(CommandCall& call);
void set_collection(CommandCall& call);

// Copy, paste and the typed-paste guard window (paste_commands.cpp).
void copy(CommandCall& call);
void copy_many(CommandCall& call);
void paste(CommandCall& call);
void paste_many(CommandCall& call);
void guard_view(CommandCall& call);
void place_guard(CommandCall& call);
void answer_guard(CommandCall& call);

// The picture viewer (viewer_commands.cpp).
void open_image(CommandCall& call);
void show_viewer(CommandCall& call);
void hide_viewer(CommandCall& call);
void viewer_picture(CommandCall& call);

// Windows, hotkeys and tray (shell_commands.cpp).
void hide(CommandCall& call);
void open_settings(CommandCall& call);
void set_hotkey(CommandCall& call);
void set_skip_hotkey(CommandCall& call);
void suspend_hotkey(CommandCall& call);
void resume_hotkey(CommandCall& call);
void set_tray_labels(CommandCall& call);
void set_notice_texts(CommandCall& call);

// Appearance, permissions and configuration (config_commands.cpp).
void permissions(CommandCall& call);
void request_permission(CommandCall& call);
void request_accessibility(CommandCall& call);
void appearance_env(CommandCall& call);
void history_saved(CommandCall& call);
void history_start(CommandCall& call);
void default_config(CommandCall& call);
void get_config(CommandCall& call);
void set_config(CommandCall& call);

// Application lists, paste sources, start at login, quitting, clearing and
// erasing (app_commands.cpp).
void running_apps(CommandCall& call);
void describe_apps(CommandCall& call);
void paste_sources(CommandCall& call);
void quit(CommandCall& call);
void offer_move(CommandCall& call);
void get_autostart(CommandCall& call);
void set_autostart(CommandCall& call);
void clear_history(CommandCall& call);
void erase_local_data(CommandCall& call);

// Updates, usage report and diagnostics (service_commands.cpp).
void update_notice(CommandCall& call);
void snooze_update_notice(CommandCall& call);
void check_update(CommandCall& call);
void update_status(CommandCall& call);
void install_update(CommandCall& call);
void cancel_update(CommandCall& call);
void open_download(CommandCall& call);
void usage_stats(CommandCall& call);
void usage_prompt(CommandCall& call);
void usage_preview(CommandCall& call);
void answer_usage_prompt(CommandCall& call);
void send_usage(CommandCall& call);
void delete_sent_usage(CommandCall& call);
void copy_diagnostics(CommandCall& call);
void open_log_folder(CommandCall& call);

}  // namespace commands
}  // namespace kelo::desktop
